"""A private, headless Sway desktop for tests, with swaybar's tray.

SwayDesktop starts the services every private desktop has (tests/support/desktop_session.py), then
Sway 1.7 on its headless back end (one 1280x800 output, no GPU: pixman renders) with one bar at
the top whose tray is swaybar's own StatusNotifier watcher and host. swaybar draws no menu of its
own: a right click on an icon asks the item for its menu (ContextMenu), as users of Sway before
1.10 meet it.

Sway refuses to run as root; when the tests run as root, Sway and its bar run as "nobody", with a
runtime folder and home of that user's, and reach the desktop's session bus (which lets any user
in). Programs under test still run as the caller and reach Sway by the absolute WAYLAND_DISPLAY.

    SwayDesktop(log_dir, tray=True, hands=PROGRAM).start() ... .stop()

tray=False starts the session without its tray: the bar waits until start_tray(), as a bar started
late does. stop_tray() ends the bar (its watcher and host go with it) and start_tray() starts a new
one, as a restarted bar.

hands: clockwarden-sway-virtual-input. A headless Sway has no input device; the program is the
seat's pointer and keyboard for the run: move_to(), click(), key(). picture() takes a PNG of the
output with grim; windows() reads Sway's tree.

Used by the Sway end-to-end run (tests/e2e/clockwarden_sway_e2e.py).
"""

import glob
import json
import os
import pwd
import subprocess
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "kde"))
import desktop_session  # noqa: E402
from desktop_session import DesktopError, end_process, wait_until  # noqa: E402
from fake_input import FakeInput  # noqa: E402

MARKER = "CLOCKWARDEN_SWAY_DESKTOP"
OUTPUT_SIZE = (1280, 800)
# swaybar's height with its default font, and where the last tray icon sits: the tray is the bar's
# rightmost block.
BAR_HEIGHT = 24
USER = "nobody"

# No Xwayland: the programs under test are Wayland clients, and other tests' X servers hold the
# first displays. The bar shows no status line, only its tray.
CONFIG = """output HEADLESS-1 resolution {width}x{height} position 0 0
xwayland disable
default_border normal
focus_follows_mouse no
bar {{
    id tray
    position top
    swaybar_command {bar}
}}
"""

# The bar waits for the tray to be allowed, so that the session can start without one.
BAR = """#!/bin/sh
while [ ! -e "{allowed}" ]; do sleep 0.05; done
exec swaybar "$@"
"""


class SwayDesktop(desktop_session.PrivateDesktop):
    MARKER = MARKER
    ROOT_PREFIX = "clockwarden-sway-"
    DESKTOP_ENVIRONMENT = {"XDG_CURRENT_DESKTOP": "sway", "XDG_SESSION_DESKTOP": "sway"}
    COMMAND_ENVIRONMENT = (MARKER,)
    STOPPED_FIRST = ("sway",)
    LOGS = desktop_session.PrivateDesktop.LOGS + ("sway",)

    def __init__(self, log_dir=None, tray=True, hands=None):
        self.tray = tray
        self.hands_program = hands
        super().__init__(log_dir)

    def _reset(self):
        self.hands = None
        self.sway = None
        self.swaysock = None

    def _as_user(self):
        """The command prefix that runs a program as the desktop's user (root may not run Sway)."""
        if os.getuid() != 0:
            return []
        return ["setpriv", f"--reuid={USER}", f"--regid={pwd.getpwnam(USER).pw_gid}",
                "--clear-groups"]

    def _own(self, path, mode):
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        if os.getuid() == 0:
            user = pwd.getpwnam(USER)
            os.chown(path, user.pw_uid, user.pw_gid)

    def _allowed(self):
        return os.path.join(self.root, "tray-allowed")

    def _start_desktop(self):
        started = time.monotonic()
        runtime = os.path.join(self.root, "sway-runtime")
        home = os.path.join(self.root, "sway-home")
        self._own(runtime, 0o700)
        self._own(home, 0o700)
        bar = os.path.join(self.root, "swaybar")
        with open(bar, "w") as file:
            file.write(BAR.format(allowed=self._allowed()))
        os.chmod(bar, 0o755)
        config = os.path.join(self.root, "sway.config")
        with open(config, "w") as file:
            file.write(CONFIG.format(width=OUTPUT_SIZE[0], height=OUTPUT_SIZE[1], bar=bar))
        os.chmod(config, 0o644)
        if self.tray:
            open(self._allowed(), "w").close()
        env = dict(self.env, XDG_RUNTIME_DIR=runtime, HOME=home, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        env.pop("WAYLAND_DISPLAY", None)
        self.sway = self._spawn("sway", self._as_user() + ["sway", "-c", config], env=env)

        def sway_up():
            if self.sway.poll() is not None:
                raise DesktopError(f"sway ended with status {self.sway.returncode}")
            sockets = glob.glob(os.path.join(runtime, "wayland-*[0-9]"))
            ipc = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
            return (sockets[0], ipc[0]) if sockets and ipc else None
        socket, self.swaysock = wait_until(sway_up, 60, "sway")
        # Absolute: the programs under test keep the runtime folder of their own user.
        self.env["WAYLAND_DISPLAY"] = socket
        self.env["SWAYSOCK"] = self.swaysock
        self.timings["sway"] = time.monotonic() - started
        if self.tray:
            self._wait_for_tray()
        if self.hands_program:
            self.hands = FakeInput(self.hands_program, self.env, stderr=self._log("hands"))

    def _wait_for_tray(self):
        wait_until(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                   "swaybar's tray")

    def _before_stop(self):
        if self.hands is not None:
            self.hands.close()

    # The tray

    def start_tray(self):
        """Starts the bar's tray: the bar the session was waiting for, or a new one after
        stop_tray() (Sway starts bars anew on reload)."""
        if os.path.exists(self._allowed()):
            self.swaymsg("reload")
        else:
            open(self._allowed(), "w").close()
        self._wait_for_tray()

    def stop_tray(self):
        """Ends the bar, and its tray's watcher and host with it."""
        for pid in self.bar_pids():
            end_process(pid)
        wait_until(lambda: not self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                   "swaybar's tray to go")

    def bar_pids(self):
        return [pid for pid in self.marked_pids()
                if desktop_session.command_line(pid).startswith("swaybar")]

    def tray_items(self):
        """The items registered with the bar's watcher; none while the bar does not answer
        within a few seconds (a bar still starting), so that callers can ask again."""
        if not self.bus.name_has_owner("org.kde.StatusNotifierWatcher"):
            return []
        try:
            watcher = self.bus.get_object("org.kde.StatusNotifierWatcher",
                                          "/StatusNotifierWatcher", introspect=False)
            return [str(item) for item in watcher.Get(
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                dbus_interface="org.freedesktop.DBus.Properties", timeout=5)]
        except dbus.DBusException:
            return []

    def last_tray_icon(self):
        """Where the tray's rightmost icon is: the bar's right end (the bar shows nothing else)."""
        return OUTPUT_SIZE[0] - BAR_HEIGHT // 2, BAR_HEIGHT // 2

    def last_tray_icon_box(self):
        """The square of the output the rightmost icon is drawn in, as (x, y, width, height)."""
        return OUTPUT_SIZE[0] - BAR_HEIGHT, 0, BAR_HEIGHT, BAR_HEIGHT

    # Sway itself

    def swaymsg(self, *command, kind=None):
        arguments = ["swaymsg", "-s", self.swaysock] + (["-t", kind] if kind else []) + \
            list(command)
        return subprocess.run(arguments, capture_output=True, text=True, timeout=30,
                              check=True).stdout

    def windows(self):
        """Every window in Sway's tree, tiled or floating, as (app id, title, rect, focused,
        type, content): type "con" for a tiled window, "floating_con" for a floating one; content
        the (x, y) of the window's own surface on the output, inside border and title."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                rect = node["rect"]
                inner = node.get("window_rect") or {"x": 0, "y": 0}
                found.append((node.get("app_id"), node.get("name"),
                              (rect["x"], rect["y"], rect["width"], rect["height"]),
                              node.get("focused", False), node.get("type"),
                              (rect["x"] + inner["x"], rect["y"] + inner["y"])))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg(kind="get_tree")))
        return found

    # Input, as a user's

    def _hands(self):
        if self.hands is None:
            raise DesktopError("the desktop was started without its input program")
        return self.hands

    def move_pointer(self, dx, dy):
        self._hands().move(dx, dy)

    def move_to(self, x, y):
        self._hands().move_to(x, y)

    def click(self, x, y, button="left"):
        self.move_to(x, y)
        self._hands().send(f"click {button}")

    def key(self, name):
        """Presses and releases a key (Return, Escape, Tab, Down, ...) on the seat's keyboard,
        which goes to the window Sway has focused."""
        self._hands().tap(name)

    # Pictures of the screen

    def picture(self, path):
        env = dict(self.env, XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        subprocess.run(["grim", path], env=env, check=True, timeout=60)
        return path


"""A private, headless GNOME Shell Wayland desktop for tests.

GnomeDesktop starts the services every private desktop has (tests/support/desktop_session.py:
the private system bus with logind's stand-in, a session bus that activates the installed
services, PipeWire, WirePlumber and an unlocked gnome-keyring), then `gnome-shell --headless
--wayland` with one or more virtual monitors. It holds one remote-desktop session of Mutter's for
the whole run (a session per command gives the seat a keyboard only briefly), linked to a screen
cast of every monitor: the streams place the pointer and take pictures of the screen. stop() ends
every process by PID: those it started and those the buses activated, which all carry the marker
variable CLOCKWARDEN_GNOME_DESKTOP in their environment.

Used by tests/support/gnome/with-gnome-session and by the GNOME Wayland end-to-end run.
"""

import os
import re
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop_session  # noqa: E402
from desktop_session import DesktopError, unwind_fully_on_malloc, wait_until  # noqa: E402,F401

MARKER = "CLOCKWARDEN_GNOME_DESKTOP"
MONITOR_SIZE = (1280, 800)
# The first monitor's top bar, and the amber of its "Stop Screen Sharing" button.
TOP_BAR_HEIGHT = 32
SHARING_INDICATOR = "#CD9309"
# How long the first calls to a shell that is still starting may take to be answered. A shell
# that has not answered by then has hung while starting (seen rarely on two busy cores, with no
# answer even after 120 s): start() then starts a new desktop.
STARTING_CALL_TIMEOUT_S = 60
# Linux input event codes for NotifyPointerButton.
BUTTON_LEFT = 0x110
KEYSYMS = {"Tab": 0xff09, "Return": 0xff0d, "Escape": 0xff1b, "space": 0x20, "BackSpace": 0xff08,
           "Home": 0xff50, "Down": 0xff54, "Up": 0xff52, "Shift_L": 0xffe1, "Control_L": 0xffe3, "ISO_Left_Tab": 0xfe20}


def marked_pids(marker_value):
    """Processes whose environment carries the marker with this desktop's value."""
    return desktop_session.marked_pids(MARKER, marker_value)


class GnomeDesktop(desktop_session.PrivateDesktop):
    MARKER = MARKER
    ROOT_PREFIX = "clockwarden-gnome-"
    DESKTOP_ENVIRONMENT = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": "gnome",
                           "GSETTINGS_BACKEND": "dconf"}
    # The shell first: the session's clients follow it.
    STOPPED_FIRST = ("gnome-shell",)
    START_ATTEMPTS = 2

    def __init__(self, monitors=1, xwayland=False, log_dir=None):
        self.monitors = monitors
        self.xwayland = xwayland
        super().__init__(log_dir)

    def _reset(self):
        self.remote = None
        self.remote_bus = None
        self.streams = []  # (connector, stream path, PipeWire node) per monitor
        self.dialog = None

    # The portal's dialog, answered as a user would

    def share_dialog(self):
        if self.dialog is None:
            self.dialog = ShareDialog(self)
        return self.dialog

    def wait_for_share_dialog(self):
        self.share_dialog().wait()

    def confirm_share_dialog(self):
        self.share_dialog().confirm()

    def cancel_share_dialog(self):
        self.share_dialog().cancel()

    def share_dialog_shown(self):
        return self.share_dialog().frame() is not None

    def _start_desktop(self):
        env = self.env
        # The top-left corner would open the overview under the pointer, and banners (such as the
        # shell's own "Screen Lock disabled") would cover windows.
        for schema, key in (("org.gnome.desktop.interface", "enable-hot-corners"),
                            ("org.gnome.desktop.notifications", "show-banners")):
            subprocess.run(["gsettings", "set", schema, key, "false"], env=self.env, check=True,
                           timeout=20)
        command = ["gnome-shell", "--headless", "--wayland", "--wayland-display", "wayland-0"]
        if not self.xwayland:
            command.append("--no-x11")
        elif os.path.isdir("/tmp/.X11-unix") and os.stat("/tmp/.X11-unix").st_mode & 0o022 != 0o022:
            # An X server started as root may leave the socket folder 1755; Xwayland insists on
            # the standard 1777.
            os.chmod("/tmp/.X11-unix", 0o1777)
        for _ in range(self.monitors):
            command += ["--virtual-monitor", "%dx%d" % MONITOR_SIZE]
        self.shell = self._spawn("gnome-shell", command)

        def shell_up():
            if self.shell.poll() is not None:
                raise DesktopError(f"gnome-shell ended with status {self.shell.returncode}")
            return all(self.bus.name_has_owner(name) for name in (
                "org.gnome.Shell", "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast",
                "org.gnome.Mutter.IdleMonitor", "org.freedesktop.secrets"))
        wait_until(shell_up, 60, "gnome-shell")
        if self.xwayland:
            # Mutter hands DISPLAY to the activation environment once Xwayland is set up.
            display = wait_until(self._xwayland_display, 20, "Xwayland's display")
            env["DISPLAY"] = display
        self._open_remote_desktop()
        # The top-left corner opens the overview: the pointer rests in the middle.
        self.point_at(MONITOR_SIZE[0] // 2, MONITOR_SIZE[1] // 2)
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")

        closed_since = []

        def overview_closed():
            # The shell starts in the overview, and its start-up animation may open it again
            # after an early close: it must stay closed for a while.
            if shell.Get("org.gnome.Shell", "OverviewActive",
                         dbus_interface=dbus.PROPERTIES_IFACE):
                closed_since.clear()
                shell.Set("org.gnome.Shell", "OverviewActive", False,
                          dbus_interface=dbus.PROPERTIES_IFACE)
                time.sleep(0.5)
                return False
            closed_since.append(time.monotonic())
            return closed_since[-1] - closed_since[0] >= 2
        wait_until(overview_closed, 40, "the overview to close")

    def _xwayland_display(self):
        for entry in os.listdir("/tmp/.X11-unix") if os.path.isdir("/tmp/.X11-unix") else []:
            number = entry[1:]
            for pid in self.marked_pids():
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as file:
                        arguments = file.read().split(b"\0")
                except OSError:
                    continue
                if arguments and arguments[0].endswith(b"Xwayland") \
                        and (":" + number).encode() in arguments:
                    return ":" + number
        return None

    def _open_remote_desktop(self, bus=None):
        """The run's one remote-desktop session with a screen cast of every monitor, on `bus`
        (the desktop's own connection unless given), which must stay open as long as it."""
        bus = bus or self.bus
        remote = bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                "/org/gnome/Mutter/RemoteDesktop")
        # A shell that is still starting on two busy cores has been seen to take longer than
        # D-Bus's default 25 s to answer the first call.
        path = remote.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop",
                                    timeout=STARTING_CALL_TIMEOUT_S)
        self.remote = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                     "org.gnome.Mutter.RemoteDesktop.Session")
        session_id = self.remote.get_dbus_method(
            "Get", dbus.PROPERTIES_IFACE)("org.gnome.Mutter.RemoteDesktop.Session", "SessionId")
        screencast = bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast")
        cast_path = screencast.CreateSession({"remote-desktop-session-id": session_id},
                                             dbus_interface="org.gnome.Mutter.ScreenCast",
                                             timeout=STARTING_CALL_TIMEOUT_S)
        cast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", cast_path),
                              "org.gnome.Mutter.ScreenCast.Session")
        nodes = {}
        for connector in self.connectors():
            # cursor-mode 0: no pointer in the pictures, which are compared with each other.
            stream = cast.RecordMonitor(connector, {"cursor-mode": dbus.UInt32(0)})
            self.streams.append([connector, stream, None])
            bus.add_signal_receiver(
                lambda node, path=stream: nodes.__setitem__(str(path), int(node)),
                "PipeWireStreamAdded", "org.gnome.Mutter.ScreenCast.Stream", None, stream)
        self.remote.Start(timeout=STARTING_CALL_TIMEOUT_S)
        wait_until(lambda: len(nodes) == len(self.streams), 20, "the monitors' screen casts")
        for entry in self.streams:
            entry[2] = nodes[str(entry[1])]

    def connectors(self):
        config = self.bus.get_object("org.gnome.Mutter.DisplayConfig",
                                     "/org/gnome/Mutter/DisplayConfig")
        _, monitors, logical, _ = config.GetCurrentState(
            dbus_interface="org.gnome.Mutter.DisplayConfig")
        # Left to right, as the logical monitors lie.
        placed = sorted((int(entry[0]), str(entry[5][0][0])) for entry in logical)
        return [connector for _, connector in placed] or [str(m[0][0]) for m in monitors]

    # Input, as a user's

    def key(self, name, pressed=None):
        keysym = KEYSYMS.get(name) if len(name) > 1 else ord(name)
        if keysym is None:
            raise DesktopError(f"no keysym for {name!r}")
        for state in ([pressed] if pressed is not None else [True, False]):
            self.remote.NotifyKeyboardKeysym(dbus.UInt32(keysym), state)
            time.sleep(0.02)

    def type_text(self, text):
        for character in text:
            self.key(character)

    def move_pointer(self, dx, dy):
        self.remote.NotifyPointerMotionRelative(float(dx), float(dy))

    def point_at(self, x, y, monitor=0):
        self.remote.NotifyPointerMotionAbsolute(self.streams[monitor][1], float(x), float(y))

    def click(self, x=None, y=None, monitor=0):
        if x is not None:
            self.point_at(x, y, monitor)
            time.sleep(0.1)
        self.remote.NotifyPointerButton(BUTTON_LEFT, True)
        time.sleep(0.05)
        self.remote.NotifyPointerButton(BUTTON_LEFT, False)

    def idle_ms(self):
        monitor = self.bus.get_object("org.gnome.Mutter.IdleMonitor",
                                      "/org/gnome/Mutter/IdleMonitor/Core")
        return int(monitor.GetIdletime(dbus_interface="org.gnome.Mutter.IdleMonitor"))

    # Screen shares

    def own_screen_casts(self):
        return len(self.streams)

    def end_screen_sharing(self):
        """Clicks the top bar's "Stop Screen Sharing" (its amber box on the first monitor), as a
        user would. The button ends every share the shell knows of, the desktop's own
        remote-desktop session (its hands and eyes) with them: that one is opened again."""
        picture = self.picture(os.path.join(self.root, "top-bar.png"), 0)
        box = subprocess.run(
            ["convert", picture, "-crop", f"{MONITOR_SIZE[0]}x{TOP_BAR_HEIGHT}+0+0", "+repage",
             "-alpha", "off", "-fuzz", "4%", "-fill", "black", "+opaque", SHARING_INDICATOR,
             "-fill", "white", "-opaque", SHARING_INDICATOR, "-format", "%@", "info:"],
            capture_output=True, text=True, check=True, timeout=30).stdout.strip()
        found = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
        if not found or int(found.group(1)) < 10:
            raise DesktopError(f"no screen-sharing indicator in the top bar ({box!r})")
        width, height, x, y = map(int, found.groups())
        self.point_at(x + width // 2, y + height // 2)
        time.sleep(0.2)
        # The press stops every share at once, the session that carries the release too.
        self.remote.NotifyPointerButton(BUTTON_LEFT, True)
        try:
            self.remote.NotifyPointerButton(BUTTON_LEFT, False)
        except dbus.DBusException:
            pass
        old = self.remote
        wait_until(lambda: not self._session_alive(old), 10, "the shares to end")
        self._reopen_remote_desktop()

    def start_pipewire(self):
        """Starts PipeWire again; the desktop's own remote-desktop session, whose casts went with
        the old daemon, is opened again."""
        super().start_pipewire()
        old = self.remote
        if self._session_alive(old):
            try:
                old.Stop()
            except dbus.DBusException:
                pass
        wait_until(lambda: not self._session_alive(old), 10,
                   "the desktop's own remote-desktop session to end")
        self._reopen_remote_desktop()

    def _reopen_remote_desktop(self):
        self.remote = None
        self.streams = []
        # On a connection of its own: this one is inside DesktopControl's call and dispatches no
        # signal (the streams' PipeWireStreamAdded) until it returns.
        if self.remote_bus is not None:
            self.remote_bus.close()
        self.remote_bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        self._open_remote_desktop(self.remote_bus)
        self.point_at(MONITOR_SIZE[0] // 2, MONITOR_SIZE[1] // 2)

    @staticmethod
    def _session_alive(remote):
        try:
            remote.get_dbus_method("Get", dbus.PROPERTIES_IFACE)(
                "org.gnome.Mutter.RemoteDesktop.Session", "SessionId")
            return True
        except dbus.DBusException:
            return False

    # Pictures of the screen

    def picture(self, path, monitor=0):
        """A PNG of one monitor as the screen cast sees it. Mutter hands the cast a frame when it
        paints: the pointer is nudged each second while the frame is awaited."""
        node = self.streams[monitor][2]
        reader = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}",
                                   "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!",
                                   "filesink", f"location={path}"], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        try:
            while True:
                try:
                    output = reader.communicate(timeout=1)[0]
                    break
                except subprocess.TimeoutExpired:
                    if time.monotonic() > deadline:
                        raise DesktopError(f"no frame of monitor {monitor} in 30 s")
                    self.nudge_pointer()
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
        if reader.returncode != 0:
            raise DesktopError(f"gst-launch-1.0 failed ({reader.returncode}): "
                               f"{output.decode(errors='replace')}")
        return path

    # Stopping

    def _before_stop(self):
        if self.remote is not None:
            try:
                self.remote.Stop()
            except dbus.DBusException:
                pass
        if self.remote_bus is not None:
            self.remote_bus.close()


class ShareDialog:
    """The portal's "Screen Share" dialog, read through AT-SPI and answered with the keyboard."""

    def __init__(self, desktop):
        self.desktop = desktop
        # libatspi reads the accessibility bus's address from the session bus it finds in the
        # environment.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi

    def frame(self):
        root = self.atspi.get_desktop(0)
        for index in range(root.get_child_count()):
            app = root.get_child_at_index(index)
            if app is None or app.get_name() != "xdg-desktop-portal-gnome":
                continue
            # Nothing here runs the events that would keep a cache fresh.
            app.set_cache_mask(self.atspi.Cache.NONE)
            for child in range(app.get_child_count()):
                frame = app.get_child_at_index(child)
                if frame is not None and frame.get_name() == "Screen Share":
                    return frame
        return None

    def _walk(self, node):
        yield node
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                yield from self._walk(child)

    def _states(self, node):
        return {state.value_nick for state in node.get_state_set().get_states()}

    def _find(self, role, name=None):
        frame = self.frame()
        if frame is None:
            return []
        return [node for node in self._walk(frame) if node.get_role_name() == role
                and (name is None or node.get_name() == name
                     or node.get_name().endswith(" " + name))]

    def _focused(self):
        frame = self.frame()
        if frame is None:
            return None
        for node in self._walk(frame):
            if "focused" in self._states(node) and node.get_role_name() != "frame":
                return node
        return None

    def _tab_to(self, wanted, what):
        """Tabs until wanted(node) holds for the focused node. Keys go out only once the dialog
        holds the focus, and one lost as it maps is made up by the next round."""
        wait_until(self._focused, 15, "the Screen Share dialog to take the focus", step=0.1)
        for _ in range(20):
            focused = self._focused()
            if focused is not None and wanted(focused):
                return focused
            self.desktop.key("Tab")
            time.sleep(0.3)
        raise DesktopError(f"the focus never reached {what} in the Screen Share dialog")

    def wait(self, timeout=30):
        return wait_until(self.frame, timeout, "the Screen Share dialog", step=0.1)

    def monitors(self):
        return self._find("list item")

    def _with_control(self, key):
        self.desktop.key("Control_L", True)
        self.desktop.key(key)
        self.desktop.key("Control_L", False)
        time.sleep(0.15)

    def confirm(self, timeout=30):
        """Selects every monitor and presses Share."""
        self.wait(timeout)
        count = len(wait_until(self.monitors, 10, "the monitors in the dialog"))
        # The focus entering the list selects its first row; Control moves the focus without
        # changing the selection, and Control+space adds the focused row.
        self._tab_to(lambda node: node.get_role_name() == "list item", "the monitor list")
        for number in range(1, count):
            self._with_control("Down")
            item = self.monitors()[number]
            for _ in range(3):
                if "selected" in self._states(item):
                    break
                self._with_control("space")
        selected = [item for item in self.monitors() if "selected" in self._states(item)]
        if len(selected) != count:
            raise DesktopError(f"{len(selected)} of {count} monitors could be selected")
        share = self._find("push button", "Share")
        if not share or "sensitive" not in self._states(share[0]):
            raise DesktopError("Share stays insensitive after selecting the monitors")
        self._tab_to(lambda node: node.get_role_name() == "push button"
                     and node.get_name().endswith("Share"), "Share")
        self.desktop.key("Return")
        wait_until(lambda: self.frame() is None, 10, "the dialog to close")

    def cancel(self, timeout=30):
        self.wait(timeout)
        self._tab_to(lambda node: node.get_role_name() == "push button"
                     and node.get_name().endswith("Cancel"), "Cancel")
        self.desktop.key("Return")
        wait_until(lambda: self.frame() is None, 10, "the dialog to close")

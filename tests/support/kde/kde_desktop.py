"""A private, headless KDE Plasma (KWin) Wayland desktop for tests.

KdeDesktop starts the services every private desktop has (tests/support/desktop_session.py: a
private system bus with logind's stand-in, a session bus that activates the installed services,
PipeWire, WirePlumber and an unlocked gnome-keyring), then KWin alone: `kwin_wayland --virtual`
with one or more 1280x800 outputs side by side and its lock screen on, so that
org.freedesktop.ScreenSaver is KWin's, as on a real Plasma session, and a tray host
(tests/support/sni_watcher.py), as Plasma's panel is. The portal (xdg-desktop-portal
with its KDE back end) is started once KWin is up, as Plasma starts it at login. stop() ends every
process by PID: those it started and those the buses or KWin started, which all carry
CLOCKWARDEN_KDE_DESKTOP in their environment.

Debian's /usr/bin/kwin_wayland carries the file capability cap_sys_resource, which may lie outside
the bounding set of a container (exec then fails with EPERM): KWin runs from a plain copy, which
has none. startplasma-wayland asks for DRM, so KWin is started by hand. KWin runs without
Xwayland: the program under test is a Wayland client.

    KdeDesktop(outputs, log_dir, kwin_frames=LIBRARY, fake_input=PROGRAM).start() ... .stop()

kwin_frames: libclockwarden-kwin-frames.so, preloaded into KWin alone (frames/kwin-frames-preload.cpp
says how). KWin 5.27's virtual outputs are never presented, so their screen casts negotiate and
send no frame, and a program that waits for a first frame (this one does) waits for ever; with
the library KWin sends a cast a frame after each paint, as it does on real hardware.
set_frames_held(True) holds them back (a program then sees a KWin that sends none) until
set_frames_held(False).

fake_input: clockwarden-kwin-fake-input. KWin hands its fake-input protocol only to a program that
a desktop file in its XDG_DATA_DIRS names (X-KDE-Wayland-Interfaces): the build writes that file
into share/applications beside the program, and the session's XDG_DATA_DIRS gets that share
folder ahead of /usr/share. The desktop holds one such program for the whole run: key(),
type_text(), move_pointer(), point_at() and click() act through it as a user's hands, and
confirm_share_dialog() and cancel_share_dialog() answer the portal's "Screen Sharing" dialog with
them (share_dialog.py).

picture() takes a PNG of an output through KWin's own screenshot interface (org.kde.KWin.ScreenShot2),
which this KWin serves to any client of the private bus.

Used by tests/support/kde/with-kde-session, the KWin tools' test and the KDE end-to-end run.
"""

import os
import shutil
import subprocess
import sys
import threading
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import desktop_session  # noqa: E402
import fake_input  # noqa: E402
import kwin_windows  # noqa: E402
import share_dialog  # noqa: E402
from desktop_session import DesktopError, wait_until  # noqa: E402,F401

MARKER = "CLOCKWARDEN_KDE_DESKTOP"
OUTPUT_SIZE = (1280, 800)
KWIN = "/usr/bin/kwin_wayland"
FRAMES_BANNER = "clockwarden-kwin-frames: screen casts get a frame after each paint"
FAKE_INPUT_DESKTOP_FILE = "clockwarden-kwin-fake-input.desktop"
# QImage::Format values KWin hands raw pictures in, as ImageMagick reads their bytes on a
# little-endian machine.
RAW_FORMATS = {4: "bgra", 5: "bgra", 6: "bgra", 16: "rgba", 17: "rgba", 18: "rgba"}


def fake_input_share(program):
    """The share folder the build wrote beside the fake-input program, holding its desktop file."""
    share = os.path.join(os.path.dirname(os.path.abspath(program)), "share")
    if not os.path.exists(os.path.join(share, "applications", FAKE_INPUT_DESKTOP_FILE)):
        raise DesktopError(f"no {FAKE_INPUT_DESKTOP_FILE} in {share}/applications: build the "
                           "clockwarden-kwin-fake-input target")
    return share


class KdeDesktop(desktop_session.PrivateDesktop):
    MARKER = MARKER
    ROOT_PREFIX = "clockwarden-kde-"
    DESKTOP_ENVIRONMENT = {
        "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
        "KDE_SESSION_VERSION": "5",
        # The session's own Qt 5 programs (the portal's back end among them) have no X server
        # to fall back on.
        "QT_QPA_PLATFORM": "wayland",
    }
    COMMAND_ENVIRONMENT = ("KDE_FULL_SESSION", "KDE_SESSION_VERSION", MARKER)
    # KWin first: its clients follow it.
    STOPPED_FIRST = ("kwin",)
    LOGS = desktop_session.PrivateDesktop.LOGS + ("fake-input",)

    def __init__(self, outputs=1, log_dir=None, kwin_frames=None, fake_input=None):
        self.outputs = outputs
        self.kwin_frames = os.path.abspath(kwin_frames) if kwin_frames else None
        self.fake_input = fake_input
        self.fake_input_share = fake_input_share(fake_input) if fake_input else None
        super().__init__(log_dir)

    def _reset(self):
        self.hands = None
        self.kwin = None
        self.windows_bus = None

    def _desktop_environment(self):
        env = dict(self.DESKTOP_ENVIRONMENT)
        if self.fake_input_share:
            env["XDG_DATA_DIRS"] = f"{self.fake_input_share}:/usr/local/share:/usr/share"
        return env

    def _hold_file(self):
        return os.path.join(self.root, "frames-held")

    def started_text(self):
        return (f"{self.timings['start']:.1f} s (KWin up after {self.timings['kwin']:.1f} s, the "
                f"portal after {self.timings['portal']:.1f} s)")

    def _start_desktop(self):
        started = time.monotonic()
        kwin = os.path.join(self.root, "kwin_wayland")
        # A plain copy: copying drops the file capability.
        shutil.copyfile(KWIN, kwin)
        os.chmod(kwin, 0o755)
        command = [kwin, "--virtual", "--width", str(OUTPUT_SIZE[0]), "--height",
                   str(OUTPUT_SIZE[1]), "--output-count", str(self.outputs), "--socket",
                   self.env["WAYLAND_DISPLAY"]]
        # Pictures of the screen for the tests' drivers, which no desktop file names.
        env = dict(self.env, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
        if self.kwin_frames:
            # KWin alone: the library takes itself out of LD_PRELOAD for KWin's children.
            env.update(LD_PRELOAD=self.kwin_frames, CLOCKWARDEN_KWIN_FRAMES_HOLD=self._hold_file())
        self.kwin = self._spawn("kwin", command, env=env)

        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], self.env["WAYLAND_DISPLAY"])

        def kwin_up():
            if self.kwin.poll() is not None:
                raise DesktopError(f"kwin_wayland ended with status {self.kwin.returncode}"
                                   + (" (70: the frames library does not fit this KWin)"
                                      if self.kwin.returncode == 70 else ""))
            return os.path.exists(socket) and all(self.bus.name_has_owner(name) for name in (
                "org.kde.KWin", "org.freedesktop.ScreenSaver", "org.freedesktop.secrets"))
        wait_until(kwin_up, 60, "kwin_wayland")
        self.timings["kwin"] = time.monotonic() - started
        if self.kwin_frames and FRAMES_BANNER not in self.log("kwin"):
            raise DesktopError(f"KWin did not load {self.kwin_frames}")

        if self.fake_input:
            self.hands = fake_input.FakeInput(self.fake_input, self.env,
                                              stderr=self._log("fake-input"))
        # Plasma's panel hosts the tray: items register with it, the portal's sharing indicator
        # among them (an item registers its name on the bus only where a tray is).
        self._spawn("tray-host", ["/usr/bin/python3",
                                  os.path.join(HERE, "..", "sni_watcher.py"), self.tray_record()])
        wait_until(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 20,
                   "the tray host")
        # KWin's scripts answer on a connection of their own: one that is inside a call of its
        # own (DesktopControl's) dispatches nothing more until it returns.
        self.windows_bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])

        # Plasma starts the portal at login; started on a program's first question instead, it
        # may take longer to answer than the program waits.
        portal = self.bus.get_object("org.freedesktop.portal.Desktop",
                                     "/org/freedesktop/portal/desktop")
        portal.Get("org.freedesktop.portal.ScreenCast", "version",
                   dbus_interface=dbus.PROPERTIES_IFACE, timeout=60)
        self.timings["portal"] = time.monotonic() - started

    def tray_record(self):
        """The file where the tray host notes each item that registers, a line each."""
        return os.path.join(self.root, "tray-items")

    def log(self, name):
        path = os.path.join(self.log_dir, name + ".log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as file:
            return file.read()

    def _before_stop(self):
        if self.hands is not None:
            self.hands.close()
        if self.windows_bus is not None:
            self.windows_bus.close()

    # Frames

    def set_frames_held(self, held):
        if not self.kwin_frames:
            raise DesktopError("KWin runs without the frames library: it sends no frames to hold")
        if held:
            open(self._hold_file(), "w").close()
        elif os.path.exists(self._hold_file()):
            os.remove(self._hold_file())

    # Input, as a user's

    def _hands(self):
        if self.hands is None:
            raise DesktopError("the desktop was started without its fake-input program")
        return self.hands

    def key(self, name, pressed=None):
        if pressed is None:
            self._hands().tap(name)
        else:
            self._hands().send(f"key {name} {'press' if pressed else 'release'}")

    def type_text(self, text):
        self._hands().type_text(text)

    def move_pointer(self, dx, dy):
        self._hands().move(dx, dy)

    def point_at(self, x, y, monitor=0):
        """Puts the pointer at x, y of the output (outputs lie side by side)."""
        self._hands().move_to(x + monitor * OUTPUT_SIZE[0], y)

    def click(self, x=None, y=None, monitor=0):
        if x is not None:
            self.point_at(x, y, monitor)
        self._hands().click()

    # The portal's dialog, answered as a user would

    def windows(self):
        """KWin's windows, the pointer's place and the number of outputs (kwin_windows.py)."""
        return kwin_windows.windows(self.windows_bus)

    def wait_for_share_dialog(self):
        """Waits for the dialog; with frames, until its preview of the output is drawn too (so
        the frames may be held from then on without leaving the preview blank)."""
        if self.kwin_frames:
            share_dialog.wait_ready(self.windows_bus, self.picture, self.nudge_pointer)
        else:
            share_dialog.wait_active(self.windows_bus)

    def confirm_share_dialog(self, hold_frames=False):
        """With hold_frames, the casts get no frame from the click on Share on: held earlier, the
        dialog's own preview may lose its picture (its stream starts over on a loaded machine) and
        the portal's back end crashes as the dialog closes without one."""
        self.wait_for_share_dialog()
        share_dialog.confirm(self.windows_bus, self._hands(),
                             (lambda: self.set_frames_held(True)) if hold_frames else None)

    def cancel_share_dialog(self):
        share_dialog.escape(self.windows_bus, self._hands())

    def share_dialog_shown(self):
        return share_dialog.find(self.windows_bus) is not None

    # The portal's sharing indicator

    def sharing_indicators(self):
        """The KDE portal's sharing indicators: one StatusNotifierItem of xdg-desktop-portal-kde
        per shared session, as (bus name, its menu's object path)."""
        found = []
        bus = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        with open(self.tray_record()) as record:
            items = [line.split() for line in record if line.strip()]
        # Each item registers from a connection of its own; those of ended shares are gone.
        for name, path in items:
            try:
                pid = int(bus.GetConnectionUnixProcessID(name))
                if "xdg-desktop-portal-kde" not in desktop_session.command_line(pid):
                    continue
                menu = self.bus.get_object(name, path).Get(
                    "org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
            except dbus.DBusException:
                continue
            found.append((name, str(menu)))
        return found

    def end_screen_sharing(self):
        """Clicks "End" in the menu of every sharing indicator of the KDE portal, as a user
        does in Plasma's panel (here over D-Bus: the panel's own tray is not run)."""
        indicators = self.sharing_indicators()
        if not indicators:
            raise DesktopError("the KDE portal shows no sharing indicator")
        for name, path in indicators:
            menu = dbus.Interface(self.bus.get_object(name, path), "com.canonical.dbusmenu")
            _, layout = menu.GetLayout(0, -1, [])
            entries = {str(child[1].get("label", "")).replace("&", ""): int(child[0])
                       for child in layout[2]}
            end = next((number for label, number in entries.items() if label == "End"), None)
            if end is None:
                raise DesktopError(f"no \"End\" in the sharing indicator's menu {sorted(entries)}")
            menu.Event(end, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))

    # Pictures of the screen

    def picture(self, path, monitor=0, timeout=30):
        """A PNG of one output, as KWin paints it."""
        screenshot = dbus.Interface(self.bus.get_object("org.kde.KWin",
                                                        "/org/kde/KWin/ScreenShot2"),
                                    "org.kde.KWin.ScreenShot2")
        read, write = os.pipe()
        data = []
        # KWin writes the picture after its answer, from a thread of its own: read it meanwhile,
        # to the end, which comes when KWin closes its copy of the pipe.
        reader = threading.Thread(target=lambda: data.append(os.fdopen(read, "rb").read()),
                                  daemon=True)
        reader.start()
        try:
            # The message holds a copy of the descriptor; ours goes once it is sent.
            results = screenshot.CaptureArea(monitor * OUTPUT_SIZE[0], 0,
                                             dbus.UInt32(OUTPUT_SIZE[0]),
                                             dbus.UInt32(OUTPUT_SIZE[1]), {},
                                             dbus.types.UnixFd(write), timeout=timeout)
        finally:
            os.close(write)
        reader.join(timeout)
        if reader.is_alive() or not data:
            raise DesktopError(f"KWin's screenshot sent no picture within {timeout} s")
        width, height, stride = (int(results[key]) for key in ("width", "height", "stride"))
        layout = RAW_FORMATS.get(int(results["format"]))
        if layout is None or stride != width * 4 or len(data[0]) < stride * height:
            raise DesktopError(f"KWin's screenshot came as {dict(results)} with "
                               f"{len(data[0])} bytes")
        # Only a hang guard: on a loaded machine encoding a screen's PNG took over 30 s.
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8",
                        f"{layout}:-", "-alpha", "off", f"png:{path}"],
                       input=data[0][:stride * height], check=True, timeout=300,
                       capture_output=True)
        return path

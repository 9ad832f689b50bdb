"""A private, headless KDE Plasma (KWin) Wayland desktop for tests.

KdeDesktop starts the services every private desktop has (tests/support/desktop_session.py: a
private system bus with logind's stand-in, a session bus that activates the installed services,
PipeWire, WirePlumber and an unlocked gnome-keyring), then KWin alone: `kwin_wayland --virtual`
with one or more 1280x800 outputs and its lock screen on, so that org.freedesktop.ScreenSaver is
KWin's, as on a real Plasma session. The portal (xdg-desktop-portal with its KDE back end) is
started once KWin is up, as Plasma starts it at login. stop() ends every process by PID: those it started and those the
buses or KWin started, which all carry CLOCKWARDEN_KDE_DESKTOP in their environment.

Debian's /usr/bin/kwin_wayland carries the file capability cap_sys_resource, which may lie outside
the bounding set of a container (exec then fails with EPERM): KWin runs from a plain copy, which
has none. startplasma-wayland asks for DRM, so KWin is started by hand.

KWin hands its restricted interfaces (fake input, window management, screen casts) only to a
program whose desktop file names them in X-KDE-Wayland-Interfaces; the portal's back end has one
in /usr/share/applications. allow_client() writes one for a test's own program. KWin runs without Xwayland: the program under
test is a Wayland client.

Used by tests/support/kde/with-kde-session.
"""

import os
import shutil
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop_session  # noqa: E402
from desktop_session import DesktopError, wait_until  # noqa: E402,F401

MARKER = "CLOCKWARDEN_KDE_DESKTOP"
OUTPUT_SIZE = (1280, 800)
KWIN = "/usr/bin/kwin_wayland"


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
    # KWin first: its clients follow it.
    STOPPED_FIRST = ("kwin",)

    def __init__(self, outputs=1, log_dir=None, clients=()):
        self.outputs = outputs
        self.clients = list(clients)
        super().__init__(log_dir)

    def allow_client(self, program, interfaces=("org_kde_kwin_fake_input",)):
        """Lets the program bind KWin's restricted interfaces, through a desktop file naming it.
        Called for the clients given to the constructor, before KWin starts."""
        folder = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(folder, exist_ok=True)
        name = "clockwarden-test-" + os.path.basename(program) + ".desktop"
        with open(os.path.join(folder, name), "w") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Clockwarden test helper\n"
                       f"Exec={os.path.realpath(program)}\nNoDisplay=true\n"
                       f"X-KDE-Wayland-Interfaces={','.join(interfaces)}\n")

    def _start_desktop(self):
        started = time.monotonic()
        for program in self.clients:
            self.allow_client(program)
        kwin = os.path.join(self.root, "kwin_wayland")
        # A plain copy: copying drops the file capability.
        shutil.copyfile(KWIN, kwin)
        os.chmod(kwin, 0o755)
        command = [kwin, "--virtual", "--width", str(OUTPUT_SIZE[0]), "--height",
                   str(OUTPUT_SIZE[1]), "--output-count", str(self.outputs), "--socket",
                   self.env["WAYLAND_DISPLAY"]]
        self.kwin = self._spawn("kwin", command)

        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], self.env["WAYLAND_DISPLAY"])

        def kwin_up():
            if self.kwin.poll() is not None:
                raise DesktopError(f"kwin_wayland ended with status {self.kwin.returncode}")
            return os.path.exists(socket) and all(self.bus.name_has_owner(name) for name in (
                "org.kde.KWin", "org.freedesktop.ScreenSaver", "org.freedesktop.secrets"))
        wait_until(kwin_up, 60, "kwin_wayland")
        self.timings["kwin"] = time.monotonic() - started

        # Plasma starts the portal at login; started on a program's first question instead, it
        # may take longer to answer than the program waits.
        portal = self.bus.get_object("org.freedesktop.portal.Desktop",
                                     "/org/freedesktop/portal/desktop")
        portal.Get("org.freedesktop.portal.ScreenCast", "version",
                   dbus_interface=dbus.PROPERTIES_IFACE, timeout=60)
        self.timings["portal"] = time.monotonic() - started

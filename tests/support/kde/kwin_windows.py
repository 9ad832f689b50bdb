#!/usr/bin/python3
"""Window geometry on a KWin session, asked of KWin itself through a KWin script.

    kwin_windows.py        prints the answer as JSON (on the session bus of the environment)

KWin 5.27 lists its windows on D-Bus to no one, but its scripts see them: windows() loads a small
script with org.kde.kwin.Scripting.loadScript, runs it and unloads it. The script reads
workspace.clientList(), workspace.cursorPos and workspace.numScreens and hands them back with
callDBus to an object of this helper's own connection (or the script's error, which is raised as
KWinWindowsError). The answer:

    {"cursor": {"x", "y"}, "screens": N,
     "windows": [{"caption", "resourceClass", "resourceName", "pid", "active",
                  "frame": {"x", "y", "width", "height"},      with KWin's decoration
                  "buffer": {"x", "y", "width", "height"}}]}   its surface: on a window that
                                                               KWin decorates, its own area

in global logical coordinates, windows in KWin's stacking order of clientList().

Used by the KWin tests' drivers: windows(bus) with a dbus-python connection that runs on the GLib
main loop (dbus.mainloop.glib) and is not inside a call of its own, whose dispatch would hold the
script's answer back.
"""

import itertools
import json
import os
import sys
import tempfile
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_session import DesktopError  # noqa: E402

SCRIPTING = "org.kde.kwin.Scripting"
REPLY_INTERFACE = "org.clockwarden.KWinWindows"
_counter = itertools.count(1)

SCRIPT = """
function box(rect) {
    return {x: rect.x, y: rect.y, width: rect.width, height: rect.height};
}
try {
    var windows = [];
    var clients = workspace.clientList();
    for (var i = 0; i < clients.length; ++i) {
        var c = clients[i];
        windows.push({caption: c.caption, resourceClass: String(c.resourceClass),
                      resourceName: String(c.resourceName), pid: c.pid, active: c.active,
                      frame: box(c.frameGeometry), buffer: box(c.bufferGeometry)});
    }
    callDBus("%(service)s", "%(path)s", "%(interface)s", "Report",
             JSON.stringify({cursor: {x: workspace.cursorPos.x, y: workspace.cursorPos.y},
                             screens: workspace.numScreens, windows: windows}));
} catch (error) {
    callDBus("%(service)s", "%(path)s", "%(interface)s", "Fail", String(error));
}
"""


class KWinWindowsError(DesktopError):
    pass


class _Reply(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.answer = None
        self.error = None

    @dbus.service.method(REPLY_INTERFACE, in_signature="s", out_signature="")
    def Report(self, text):
        self.answer = json.loads(str(text))

    @dbus.service.method(REPLY_INTERFACE, in_signature="s", out_signature="")
    def Fail(self, text):
        self.error = str(text)


def windows(bus, timeout=20):
    """KWin's windows, the pointer's place and the number of screens (see the module's text)."""
    number = next(_counter)
    path = f"/org/clockwarden/KWinWindows/{os.getpid()}/{number}"
    plugin = f"clockwarden-windows-{os.getpid()}-{number}"
    reply = _Reply(bus, path)
    scripting = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting"), SCRIPTING)
    with tempfile.NamedTemporaryFile("w", suffix=".js", prefix="clockwarden-windows-") as file:
        file.write(SCRIPT % {"service": bus.get_unique_name(), "path": path,
                             "interface": REPLY_INTERFACE})
        file.flush()
        try:
            # loadScript is overloaded: name the signature of the one with a plugin name.
            script_id = scripting.get_dbus_method("loadScript")(file.name, plugin,
                                                                 signature="ss")
            if script_id < 0:
                raise KWinWindowsError(f"KWin did not load the script ({script_id})")
            bus.get_object("org.kde.KWin", f"/{script_id}").run(
                dbus_interface="org.kde.kwin.Script")
            deadline = time.monotonic() + timeout
            context = GLib.MainContext.default()
            while reply.answer is None:
                if reply.error is not None:
                    raise KWinWindowsError(f"KWin's script failed: {reply.error}")
                if time.monotonic() > deadline:
                    raise KWinWindowsError(f"KWin's script did not answer within {timeout} s")
                if not context.iteration(False):
                    time.sleep(0.01)
        finally:
            scripting.unloadScript(plugin)
            reply.remove_from_connection()
    return reply.answer


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        answer = windows(dbus.SessionBus())
    except (KWinWindowsError, dbus.DBusException) as error:
        print(f"kwin_windows.py: {error}", file=sys.stderr)
        return 1
    print(json.dumps(answer, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())

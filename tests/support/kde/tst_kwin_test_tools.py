#!/usr/bin/python3
"""The KWin test tools against a real headless KWin 5.27, its portal and PipeWire.

Two private sessions, one after the other, each with its own system bus (python3-dbusmock's
logind), session bus (which activates xdg-desktop-portal with its KDE back end), PipeWire,
WirePlumber and a plain copy of kwin_wayland --virtual 1280x800:
  1. KWin as Debian ships it. The fake-input client moves KWin's pointer by what it is told; a
     ScreenCast portal session granted through the "Screen Sharing" dialog (a click on the
     output's card, a click on Share) gives a stream that negotiates its format and sends no
     frame, even while the pointer moves.
  2. KWin with the frames library preloaded. Escape closes the dialog as a refusal (keys reach
     it); a grant by the same two clicks gives a stream that sends a first frame, then frames
     while the pointer moves; a later Start with the restore token needs no dialog.
The figures (session start, grant, first frame, frames a second, restore) go to standard output.

    tst_kwin_test_tools.py --fake-input PROGRAM --kwin-frames LIBRARY --data-dir DIR

DIR is the data folder holding the fake-input client's desktop file, put in the sessions'
XDG_DATA_DIRS. Every process of a session is stopped by PID at its end.
"""

import argparse
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import dbus
import dbus.mainloop.glib
import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gnome"))
import fake_input  # noqa: E402
import kwin_windows  # noqa: E402
import share_dialog  # noqa: E402
from gnome_desktop import DesktopError, GnomeDesktop, alive, wait_until  # noqa: E402

KWIN = "/usr/bin/kwin_wayland"
OUTPUT_SIZE = (1280, 800)
PRELOAD_BANNER = "clockwarden-kwin-frames: screen casts get a frame after each paint"
PORTAL = "org.freedesktop.portal.Desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
# How long a stream without the library is watched for a frame that must not come, while the
# pointer moves: KWin paints up to 60 times a second then, and with the library the first frame
# comes within a fraction of a second.
SILENCE_S = 3
MOTION_S = 2
# Handle tokens, unique over the run's connection.
_tokens = itertools.count(1)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def descendants(roots):
    """The processes below the given ones, found through /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as file:
                    parent = int(file.read().rsplit(") ", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found = []
    waiting = list(roots)
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


class KWinSession:
    """A private KWin session, minimal: the buses, PipeWire, WirePlumber and KWin."""

    def __init__(self, data_dir, preload=None):
        self.root = tempfile.mkdtemp(prefix="clockwarden-kwin-tools-")
        self.processes = []
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_", "PIPEWIRE_",
                                           "ASAN_", "LSAN_", "UBSAN_"))
                    and key not in ("DISPLAY", "XAUTHORITY", "HOME", "LD_PRELOAD")}
        self.env.update({
            "HOME": home, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            # KWin finds the fake-input client's desktop file here, the portal's in /usr/share.
            "XDG_DATA_DIRS": f"{data_dir}:/usr/local/share:/usr/share",
            "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE",
            "XDG_SESSION_DESKTOP": "KDE", "WAYLAND_DISPLAY": "wayland-0",
            # The portal's back end is a Qt 5 program with no X server to fall back on.
            "QT_QPA_PLATFORM": "wayland",
        })
        self.preload = preload
        self.bus = None

    def _spawn(self, name, command, env=None, **kwargs):
        log = open(os.path.join(self.root, name + ".log"), "w")
        process = subprocess.Popen(command, env=env or self.env, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def _bus(self, kind, service_dirs):
        # The GNOME desktop's start of a private bus, which needs only the root and _spawn.
        return GnomeDesktop._bus_daemon(self, kind, service_dirs)

    def log(self, name):
        with open(os.path.join(self.root, name + ".log"), errors="replace") as file:
            return file.read()

    def __enter__(self):
        started = time.monotonic()
        try:
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self._bus("system", False)
            self._spawn("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system",
                                   "--template", "logind"])
            # Services the bus activates (the portal and its back end) inherit its environment.
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self._bus("session", True)
            self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
            system = dbus.bus.BusConnection(self.env["DBUS_SYSTEM_BUS_ADDRESS"])
            wait_until(lambda: system.name_has_owner("org.freedesktop.login1"), 20, "logind")
            runtime = self.env["XDG_RUNTIME_DIR"]
            self._spawn("pipewire", ["pipewire"])
            wait_until(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 20,
                       "pipewire")
            self._spawn("wireplumber", ["wireplumber"])
            # Debian's binary carries a file capability that exec may refuse; a copy has none.
            kwin = os.path.join(self.root, "kwin_wayland")
            shutil.copyfile(KWIN, kwin)
            os.chmod(kwin, 0o755)
            env = dict(self.env, **({"LD_PRELOAD": self.preload} if self.preload else {}))
            self.kwin = self._spawn("kwin", [kwin, "--virtual", "--width", str(OUTPUT_SIZE[0]),
                                             "--height", str(OUTPUT_SIZE[1])], env=env)

            def kwin_up():
                if self.kwin.poll() is not None:
                    raise DesktopError(f"kwin_wayland ended with status {self.kwin.returncode}")
                return os.path.exists(os.path.join(runtime, "wayland-0")) \
                    and self.bus.name_has_owner("org.kde.KWin")
            wait_until(kwin_up, 60, "kwin_wayland")
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        self.started_in = time.monotonic() - started
        return self

    def __exit__(self, *exception):
        # KWin first (its clients follow it), the buses last; then what the buses started.
        pids = [process.pid for _, process in self.processes]
        below = descendants(pids)
        order = [p for p in self.processes if p[0] == "kwin"] + \
            [p for p in reversed(self.processes) if p[0] != "kwin" and not p[0].endswith("-bus")] \
            + [p for p in self.processes if p[0].endswith("-bus")]
        for _, process in order:
            GnomeDesktop._end(process.pid, process)
        for pid in below:
            GnomeDesktop._end(pid)
        left = [pid for pid in below if alive(pid)]
        if exception[0] is not None:
            # The portal and its back end write to the session bus's log.
            for name in ("kwin", "session-bus"):
                sys.stderr.write(f"--- {name}.log\n"
                                 + "".join(self.log(name).splitlines(True)[-20:]))
        shutil.rmtree(self.root, ignore_errors=True)
        if left:
            raise Failure(f"processes left behind: {left}")


class ScreenCast:
    """One ScreenCast portal session, step by step, as a program holds it."""

    def __init__(self, bus):
        self.bus = bus
        self.portal = dbus.Interface(bus.get_object(PORTAL, "/org/freedesktop/portal/desktop"),
                                     SCREENCAST)
        self.sender = bus.get_unique_name()[1:].replace(".", "_")
        self.session = None
        self.start_sent = None

    def _request(self, method, *arguments, options, answer=None):
        """Calls a portal method and returns a function that waits for its Response."""
        token = f"tools{next(_tokens)}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        response = {}
        # Subscribed before the call, so that no Response is missed.
        receiver = self.bus.add_signal_receiver(
            lambda code, results: response.update(code=int(code), results=results),
            "Response", "org.freedesktop.portal.Request", PORTAL, path)
        options["handle_token"] = token
        getattr(self.portal, method)(*arguments, options, reply_handler=lambda _: None,
                                     error_handler=lambda error: response.update(error=error))

        def wait(timeout=60):
            try:
                wait_until(lambda: response, timeout, f"the answer to {method}")
            finally:
                receiver.remove()
            if "error" in response:
                raise Failure(f"{method}: {response['error']}")
            return response["code"], response["results"]
        return wait

    def start(self, restore_token=None):
        """Creates the session and selects the output; returns a function that waits for the
        answer to Start: (code, results)."""
        code, results = self._request("CreateSession", options={
            "session_handle_token": f"tools{next(_tokens)}"})()
        check(code == 0, f"CreateSession answered {code}")
        self.session = dbus.ObjectPath(results["session_handle"])
        options = {"types": dbus.UInt32(1), "multiple": True, "cursor_mode": dbus.UInt32(1),
                   "persist_mode": dbus.UInt32(2)}
        if restore_token:
            options["restore_token"] = restore_token
        code, _ = self._request("SelectSources", self.session, options=options)()
        check(code == 0, f"SelectSources answered {code}")
        self.start_sent = time.monotonic()
        return self._request("Start", self.session, "", options={})

    def remote(self):
        return self.portal.OpenPipeWireRemote(self.session, {}).take()

    def close(self):
        """Closes the session; one the portal ended already (after a refused Start) is gone."""
        if self.session:
            try:
                self.bus.get_object(PORTAL, self.session).Close(
                    dbus_interface="org.freedesktop.portal.Session")
            except dbus.DBusException as error:
                if error.get_dbus_name() not in ("org.freedesktop.DBus.Error.UnknownObject",
                                                 "org.freedesktop.DBus.Error.UnknownMethod"):
                    raise


class FrameCounter:
    """A consumer of one portal stream through GStreamer: whether the stream agreed on a format
    and when its frames came."""

    def __init__(self, fd, node):
        self.fd = fd
        self.times = []
        self.started = time.monotonic()
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc fd={fd} path={node} always-copy=true ! video/x-raw ! "
            "fakesink name=sink signal-handoffs=true sync=false")
        self.sink = self.pipeline.get_by_name("sink")
        self.lock = threading.Lock()
        self.sink.connect("handoff", self._frame)
        self.pipeline.set_state(Gst.State.PLAYING)

    def _frame(self, *_):
        with self.lock:
            self.times.append(time.monotonic())

    def negotiated(self):
        return self.sink.get_static_pad("sink").get_current_caps() is not None

    def frames(self, since=0.0):
        with self.lock:
            return [t for t in self.times if t >= since]

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)
        # pipewiresrc connects over a duplicate of the descriptor.
        os.close(self.fd)


def pointer_follows(session, hands):
    """Relative motion through the fake-input client moves KWin's pointer by just that."""
    before = kwin_windows.windows(session.bus)["cursor"]
    hands.move(-37, 21)
    after = kwin_windows.windows(session.bus)["cursor"]
    check((after["x"] - before["x"], after["y"] - before["y"]) == (-37, 21),
          f"the pointer went from {before} to {after} on a motion of (-37, 21)")


def grant(session, hands, figures):
    """A ScreenCast session granted through the dialog; returns it with its stream's node."""
    cast = ScreenCast(session.bus)
    started = time.monotonic()
    answer = cast.start()
    share_dialog.confirm(session.bus, hands)
    code, results = answer()
    figures["grant, from CreateSession to Start's answer, two clicks included"] = \
        time.monotonic() - started
    check(code == 0, f"Start answered {code} after Share")
    streams = results.get("streams", [])
    check(len(streams) == 1, f"Start gave {len(streams)} streams")
    check(results.get("restore_token"), "Start gave no restore token")
    return cast, int(streams[0][0]), str(results["restore_token"])


def move_for(hands, seconds):
    deadline = time.monotonic() + seconds
    step = 1
    while time.monotonic() < deadline:
        hands.move(step, 0)
        step = -step
        time.sleep(0.02)


def without_library(args):
    with KWinSession(args.data_dir) as session:
        hands = fake_input.FakeInput(args.fake_input, session.env)
        try:
            pointer_follows(session, hands)
            try:
                cast, node, _ = grant(session, hands, {})
            except Failure:
                # Seen once in about twenty runs, only here: the portal's back end crashes as
                # its dialog closes, its previews of the output having had no frame. The
                # frontend then answers 2; the next Start activates a new back end.
                if "KCrash: Application Name = xdg-desktop-portal-kde" not in \
                        session.log("session-bus"):
                    raise
                print("without the library: the portal's back end crashed as its dialog closed; "
                      "asking again")
                cast, node, _ = grant(session, hands, {})
            counter = FrameCounter(cast.remote(), node)
            try:
                wait_until(counter.negotiated, 20, "the stream to agree on a format")
                move_for(hands, SILENCE_S)
                check(not counter.frames(), f"KWin sent {len(counter.frames())} frames without "
                      "the library: the frames test proves nothing on this KWin")
            finally:
                counter.stop()
            cast.close()
        finally:
            hands.close()
    print(f"without the library: the stream agreed on a format and sent no frame in "
          f"{SILENCE_S} s of pointer motion")


def with_library(args):
    figures = {}
    with KWinSession(args.data_dir, preload=args.kwin_frames) as session:
        figures["session start"] = session.started_in
        check(PRELOAD_BANNER in session.log("kwin"), "KWin did not load the frames library")
        hands = fake_input.FakeInput(args.fake_input, session.env)
        try:
            refused = ScreenCast(session.bus)
            answer = refused.start()
            share_dialog.escape(session.bus, hands)
            code, _ = answer()
            check(code != 0, "Start answered 0 although Escape closed the dialog")
            refused.close()

            cast, node, token = grant(session, hands, figures)
            counter = FrameCounter(cast.remote(), node)
            try:
                first = wait_until(counter.frames, 10, "a first frame")[0]
                figures["first frame after connecting"] = first - counter.started
                since = time.monotonic()
                move_for(hands, MOTION_S)
                moving = counter.frames(since)
                figures["frames a second while the pointer moves"] = len(moving) / MOTION_S
                check(len(moving) >= 2, f"{len(moving)} frames in {MOTION_S} s of motion")
            finally:
                counter.stop()
            cast.close()

            restored = ScreenCast(session.bus)
            code, results = restored.start(token)(timeout=20)
            figures["Start with the restore token, no dialog"] = \
                time.monotonic() - restored.start_sent
            check(code == 0 and len(results.get("streams", [])) == 1,
                  f"Start with the restore token answered {code}")
            restored.close()
        finally:
            hands.close()
        check(session.kwin.poll() is None, "KWin ended during the run")
    for name, value in figures.items():
        unit = "" if "a second" in name else " s"
        print(f"with the library: {name}: {value:.3f}{unit}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fake-input", required=True)
    parser.add_argument("--kwin-frames", required=True)
    parser.add_argument("--data-dir", required=True)
    args = parser.parse_args()
    Gst.init(None)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        without_library(args)
        with_library(args)
    except (Failure, DesktopError, fake_input.FakeInputError, kwin_windows.KWinWindowsError,
            dbus.DBusException) as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

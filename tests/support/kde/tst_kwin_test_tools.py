#!/usr/bin/python3
"""The KWin test tools against a real headless KWin 5.27, its portal and PipeWire.

Two private sessions of kde_desktop.KdeDesktop (the runner of tests/support/kde/with-kde-session),
one after the other, each with the fake-input program as the user's hands:
  1. KWin as Debian ships it. The fake-input program moves KWin's pointer by what it is told; a
     ScreenCast portal session granted through the "Screen Sharing" dialog (a click on the
     output's card, a click on Share) gives a stream that negotiates its format and sends no
     frame, even while the pointer moves.
  2. KWin with the frames library preloaded. Escape closes the dialog as a refusal (keys reach
     it); a grant by the same two clicks gives a stream that sends a first frame, then frames
     while the pointer moves, none while the frames are held and again once they are released;
     KWin's screenshot gives a picture of the output; a later Start with the restore token needs
     no dialog.
Frames are told apart by when KWin made them, the time each carries (its PipeWire header's), not
by when they reach this process: on a busy machine frames made before the hold may still arrive
long after it.
The figures (session start, grant, first frame, frames a second, restore) go to standard output.

    tst_kwin_test_tools.py --fake-input PROGRAM --kwin-frames LIBRARY
"""

import argparse
import contextlib
import itertools
import os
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
import kde_desktop  # noqa: E402
from desktop_session import DesktopError, wait_until  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
# How long a stream without the library is watched for a frame that must not come, and how long
# the frames are held, while the pointer moves: KWin paints up to 60 times a second then.
SILENCE_S = 3
HOLD_S = 3
# A frame KWin delayed to keep to the stream's rate, asked for by a paint just before the hold,
# may still be made this much into it.
LATE_FRAME_S = 0.5
# How long the stream may take to show what is waited for while the pointer moves.
FRAMES_TIMEOUT_S = 30
# Grants asked where the portal's back end crashes as its dialog closes, the first included.
GRANT_ATTEMPTS = 3
# Handle tokens, unique over the run's connection.
_tokens = itertools.count(1)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


@contextlib.contextmanager
def kwin_session(args, **options):
    """A private KWin session with the fake-input program; its logs' tails go to stderr when a
    check fails."""
    desktop = kde_desktop.KdeDesktop(1, fake_input=args.fake_input, **options)
    try:
        desktop.start()
        yield desktop
        check(desktop.kwin.poll() is None, "KWin ended during the run")
    except BaseException:
        desktop.print_log_tails(20)
        raise
    finally:
        desktop.stop()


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
    """A consumer of one portal stream through GStreamer: whether the stream agreed on a format,
    when its frames came, and when KWin made each, in the stream's own nanoseconds."""

    def __init__(self, fd, node):
        self.fd = fd
        self.times = []
        self.made = []
        self.started = time.monotonic()
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc fd={fd} path={node} always-copy=true ! video/x-raw ! "
            "fakesink name=sink signal-handoffs=true sync=false")
        self.sink = self.pipeline.get_by_name("sink")
        self.lock = threading.Lock()
        self.sink.connect("handoff", self._frame)
        self.pipeline.set_state(Gst.State.PLAYING)

    def _frame(self, _sink, buffer, _pad):
        with self.lock:
            self.times.append(time.monotonic())
            self.made.append(buffer.pts)

    def negotiated(self):
        return self.sink.get_static_pad("sink").get_current_caps() is not None

    def frames(self, since=0.0):
        with self.lock:
            return [t for t in self.times if t >= since]

    def made_times(self, first=0):
        """When KWin made the frames from the first-th on, in seconds of the stream's time."""
        with self.lock:
            made = self.made[first:]
        if any(pts == Gst.CLOCK_TIME_NONE for pts in made):
            raise Failure("the stream's frames carry no time: frames cannot be told apart")
        return [pts / 1e9 for pts in made]

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)
        # pipewiresrc connects over a duplicate of the descriptor.
        os.close(self.fd)


def pointer_follows(desktop):
    """Relative motion through the fake-input program moves KWin's pointer by just that."""
    before = desktop.windows()["cursor"]
    desktop.move_pointer(-37, 21)
    after = desktop.windows()["cursor"]
    check((after["x"] - before["x"], after["y"] - before["y"]) == (-37, 21),
          f"the pointer went from {before} to {after} on a motion of (-37, 21)")


def grant(desktop, figures):
    """A ScreenCast session granted through the dialog; returns it with its stream's node."""
    cast = ScreenCast(desktop.bus)
    started = time.monotonic()
    answer = cast.start()
    desktop.confirm_share_dialog()
    code, results = answer()
    figures["grant, from CreateSession to Start's answer, two clicks included"] = \
        time.monotonic() - started
    check(code == 0, f"Start answered {code} after Share")
    streams = results.get("streams", [])
    check(len(streams) == 1, f"Start gave {len(streams)} streams")
    check(results.get("restore_token"), "Start gave no restore token")
    return cast, int(streams[0][0]), str(results["restore_token"])


def move_for(desktop, seconds):
    deadline = time.monotonic() + seconds
    step = 1
    while time.monotonic() < deadline:
        desktop.move_pointer(step, 0)
        step = -step
        time.sleep(0.02)


def move_until(desktop, condition, what):
    """Moves the pointer to and fro, so that KWin paints, until condition() holds."""
    step = [1]

    def moved():
        desktop.move_pointer(step[0], 0)
        step[0] = -step[0]
        return condition()
    try:
        return wait_until(moved, FRAMES_TIMEOUT_S, what, step=0.02)
    except DesktopError:
        return None


def longest_silence(made):
    """The longest stretch of the stream's time without a frame, and the frames after it."""
    longest, after = 0.0, 0
    for index in range(1, len(made)):
        if made[index] - made[index - 1] > longest:
            longest, after = made[index] - made[index - 1], len(made) - index
    return longest, after


def grant_again_after_a_crash(desktop, figures):
    """The grant, asked again where the portal's back end crashed as its dialog closed (seen
    about once in twenty runs, and twice in a row on a loaded machine): the frontend then answers
    2, and the next Start activates a new back end. Any other failure, or a third crash, stands."""
    def crashes():
        return desktop.log("session-bus").count(
            "KCrash: Application Name = xdg-desktop-portal-kde")
    for attempt in range(GRANT_ATTEMPTS):
        before = crashes()
        try:
            return grant(desktop, figures)
        except Failure:
            if crashes() == before or attempt == GRANT_ATTEMPTS - 1:
                raise
            print("the portal's back end crashed as its dialog closed; asking again")


def without_library(args):
    with kwin_session(args) as desktop:
        pointer_follows(desktop)
        cast, node, _ = grant_again_after_a_crash(desktop, {})
        counter = FrameCounter(cast.remote(), node)
        try:
            wait_until(counter.negotiated, 20, "the stream to agree on a format")
            move_for(desktop, SILENCE_S)
            check(not counter.frames(), f"KWin sent {len(counter.frames())} frames without "
                  "the library: the frames test proves nothing on this KWin")
        finally:
            counter.stop()
        cast.close()
    print(f"without the library: the stream agreed on a format and sent no frame in "
          f"{SILENCE_S} s of pointer motion")


def with_library(args):
    figures = {}
    with kwin_session(args, kwin_frames=args.kwin_frames) as desktop:
        figures["session start, KWin up"] = desktop.timings["kwin"]
        figures["session start, KWin and the portal up"] = desktop.timings["start"]
        refused = ScreenCast(desktop.bus)
        answer = refused.start()
        desktop.cancel_share_dialog()
        code, _ = answer()
        check(code != 0, "Start answered 0 although Escape closed the dialog")
        refused.close()

        cast, node, token = grant_again_after_a_crash(desktop, figures)
        counter = FrameCounter(cast.remote(), node)
        try:
            first = wait_until(counter.frames, FRAMES_TIMEOUT_S, "a first frame")[0]
            figures["first frame after connecting"] = first - counter.started
            before = len(counter.frames())
            check(move_until(desktop, lambda: len(counter.frames()) >= before + 10,
                             "frames while the pointer moves"),
                  f"{len(counter.frames()) - before} frames came while the pointer moved for "
                  f"{FRAMES_TIMEOUT_S} s")
            made = counter.made_times(before)
            figures["frames a second of the stream's time while the pointer moves"] = \
                (len(made) - 1) / max(made[-1] - made[0], 1e-3)

            # Held while the pointer moves on, KWin makes no frame: the stream's time shows a
            # silence as long as the hold, with frames after it once they are released.
            held = time.monotonic()
            desktop.set_frames_held(True)
            move_for(desktop, HOLD_S)
            released = time.monotonic()
            desktop.set_frames_held(False)
            needed = released - held - LATE_FRAME_S

            def silence_then_frames():
                longest, after = longest_silence(counter.made_times(before))
                return longest >= needed and after >= 2
            found = move_until(desktop, silence_then_frames, "frames once released")
            longest, after = longest_silence(counter.made_times(before))
            figures["longest silence of the stream around the hold"] = longest
            check(found, f"the stream was silent for at most {longest:.2f} s of its time while "
                         f"held for {released - held:.2f} s, with {after} frames after that")
        finally:
            counter.stop()
        cast.close()

        with tempfile.TemporaryDirectory() as folder:
            picture = desktop.picture(os.path.join(folder, "output.png"))
            size = subprocess.run(["identify", "-format", "%wx%h", picture], check=True,
                                  capture_output=True, text=True).stdout
            check(size == "%dx%d" % kde_desktop.OUTPUT_SIZE,
                  f"KWin's screenshot of the output is {size}")

        restored = ScreenCast(desktop.bus)
        code, results = restored.start(token)(timeout=20)
        figures["Start with the restore token, no dialog"] = \
            time.monotonic() - restored.start_sent
        check(code == 0 and len(results.get("streams", [])) == 1,
              f"Start with the restore token answered {code}")
        check(not desktop.share_dialog_shown(), "the restore token still brought a dialog")
        restored.close()
    for name, value in figures.items():
        unit = "" if "a second" in name else " s"
        print(f"with the library: {name}: {value:.3f}{unit}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fake-input", required=True)
    parser.add_argument("--kwin-frames", required=True)
    args = parser.parse_args()
    Gst.init(None)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        without_library(args)
        with_library(args)
    except (Failure, DesktopError, dbus.DBusException) as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

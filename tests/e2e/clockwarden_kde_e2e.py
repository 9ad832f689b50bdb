#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden on a real KDE Plasma (KWin) Wayland desktop.

The desktop (tests/support/kde: kwin_wayland --virtual with one 1280x800 output and its lock
screen on, the KDE portal, PipeWire, an unlocked gnome-keyring and a tray host, as Plasma has, with
the frames library in KWin) is the run's own, and so are the XDG root and the stand-in. The
program is used as a user would: keys and pointer through KWin's fake-input protocol, the portal's
"Screen Sharing" dialog answered by clicking the output's card and Share, windows found through
KWin's own window list and pictured through KWin's screenshot interface. Pictures of the views and
of the output, app.log, the program's output, the desktop's logs and the stand-in's request log go
to --artifacts. About three minutes:

  first start (KWin's screen saver refuses the idle question, the program takes KWin's idle
  notification protocol), sign in, a grant the desktop cannot start (the portal's back end gone
  after Share: told beside Screen Recording), the grant through the dialog while KWin's frames are
  held back (granted, no frame yet, as on a KWin that never presents its outputs), the grant asked
  again from Settings (no dialog: the session that replaces the first stays), the frames released
  and Start Tracking offered (the share closes: nothing is tracked), tracking (the share opens
  with no dialog) with the output's screenshot uploaded, an idle minute (the company's threshold)
  with the idle question, PipeWire restarted (the share opens again with the stored token,
  nothing told), the share ended from the portal's sharing indicator (told in the window,
  shared again from there), Stop (the share closes), SIGTERM and a restart whose tracking needs no
  dialog, and sign-out (the share stays closed).

    clockwarden_kde_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR
                           --kwin-frames LIBRARY --fake-input PROGRAM
"""

import calendar
import os
import re
import signal
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "kde"))

import kde_desktop  # noqa: E402
from clockwarden_e2e import WINDOW_SIZE  # noqa: E402
from e2e_support import Failure, check, run, run_main, wait_for  # noqa: E402
from wayland_e2e import OPEN_SCREEN_SETTINGS, DesktopProgram, WaylandRun  # noqa: E402

APP_ID = "tembrix-clockwarden"
STREAMS_STARTED = "WaylandScreenCapturer: PipeWire streams started (1)"
FIRST_FRAMES = "WaylandScreenCapturer: every stream has sent a frame — screen capture available"
# The words "Open Settings" in the Screen Recording row of Settings, as x, y, width, height in the
# window's content; once screen capture is available the row's background shows there (its tick
# lies further right).
OPEN_SCREEN_SETTINGS_WORDS = (310, 93, 75, 18)
# Where the pointer waits while nothing should happen: a corner of the bare desktop.
RESTING_PLACE = (30, 770)


def log_time(line):
    """The UTC time at the head of an app.log line, in seconds since the epoch."""
    found = re.match(r"\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{3})Z\]", line)
    return calendar.timegm(time.strptime(found.group(1), "%Y-%m-%dT%H:%M:%S")) + \
        int(found.group(2)) / 1000


class Program(DesktopProgram):
    """One run of the program on KWin; its windows found in KWin's own list."""

    def windows(self):
        return [window for window in self.desktop.windows()["windows"]
                if window["pid"] == self.process.pid and window["resourceClass"] == APP_ID]

    @staticmethod
    def box(window, area="frame"):
        """The window's frame (or its own area) as (monitor, x, y, width, height)."""
        place = window[area]
        monitor = place["x"] // kde_desktop.OUTPUT_SIZE[0]
        return (monitor, place["x"] - monitor * kde_desktop.OUTPUT_SIZE[0], place["y"],
                place["width"], place["height"])

    def find_window(self, timeout=60):
        def found():
            if self.process.poll() is not None:
                raise Failure(f"the program ended early with status {self.process.returncode}")
            return next((window for window in self.windows()
                         if (window["buffer"]["width"], window["buffer"]["height"])
                         == WINDOW_SIZE), None)
        window = wait_for(found, timeout, "the program's window")
        self.frame = self.box(window)
        self.content = self.box(window, "buffer")[1:3]
        return self.frame

    def window_marks(self):
        return None

    def in_picture(self, box):
        """A box of the window's content in a picture of the window (capture())."""
        x, y, width, height = box
        return (x + self.content[0] - self.frame[1], y + self.content[1] - self.frame[2], width,
                height)

    def check_dialog(self, dialog, what):
        """The dialog's title on KWin is its own: KWin numbers a second window with the main
        window's title ("Tembrix Clockwarden <2>")."""
        windows = self.windows()
        main = next(window for window in windows
                    if (window["buffer"]["width"], window["buffer"]["height"]) == WINDOW_SIZE)
        caption = next((window["caption"] for window in windows
                        if self.box(window, "buffer") == dialog), None)
        check(caption is not None and caption != main["caption"] and "<" not in caption,
              f"{what} has a title of its own ({caption!r}; the window's is "
              f"{main['caption']!r})")

    def new_window(self, _before):
        """The program's window besides its main one (a dialog or a message box), as (monitor,
        x, y, width, height) of its own area."""
        for window in self.windows():
            if (window["buffer"]["width"], window["buffer"]["height"]) != WINDOW_SIZE:
                return self.box(window, "buffer")
        return None


class Run(WaylandRun):
    program_class = Program
    monitor_size = kde_desktop.OUTPUT_SIZE

    def __init__(self, args):
        super().__init__(args, "clockwarden-kde-e2e-", kde_desktop.KdeDesktop(
            1, os.path.join(os.path.abspath(args.artifacts), "desktop"), args.kwin_frames,
            args.fake_input))
        self.answers = {}

    def start_desktop(self):
        print("the KWin desktop", flush=True)
        super().start_desktop()
        self.figures["desktop start-up, KWin up"] = self.desktop.timings["kwin"]
        self.figures["desktop start-up, the portal up"] = self.desktop.timings["portal"]
        self.desktop.point_at(*RESTING_PLACE)

    def ask_kwin(self):
        """What KDE's own services answer a program that asks them directly."""
        bus = self.desktop.bus
        for path in ("/org/freedesktop/ScreenSaver", "/ScreenSaver"):
            try:
                bus.get_object("org.freedesktop.ScreenSaver", path).GetSessionIdleTime(
                    dbus_interface="org.freedesktop.ScreenSaver")
                answer = "an idle time"
            except dbus.DBusException as error:
                answer = error.get_dbus_name()
            self.answers[f"ScreenSaver.GetSessionIdleTime at {path}"] = answer
        portal = bus.get_object("org.freedesktop.portal.Desktop",
                                "/org/freedesktop/portal/desktop")
        self.answers["ScreenCast portal version"] = int(portal.Get(
            "org.freedesktop.portal.ScreenCast", "version", dbus_interface=dbus.PROPERTIES_IFACE))
        check(all(answer == "org.freedesktop.DBus.Error.NotSupported"
                  for key, answer in self.answers.items() if key.startswith("ScreenSaver")),
              "KWin's screen saver refuses GetSessionIdleTime on both paths (NotSupported)")

    def first_start(self):
        print("first start", flush=True)
        self.ask_kwin()
        program, started = self.start_first(
            "WaylandIdleProvider: using Wayland idle notification (ext-idle-notify-v1)")
        self.answers["idle"] = "ext_idle_notifier_v1 (the program's choice after the refusal)"
        self.first_window(program, started)
        check(not program.new_window(None), "no box asks for a tray: the tray host took the icon")
        return program

    def grant_without_frames(self, program):
        print("the grant through the portal's dialog, KWin's frames held back", flush=True)
        # The KDE portal's back end (5.27) has been seen to crash as its dialog closes on a
        # loaded machine, up to twice in a run. The user's way on is another click; the program
        # must offer it.
        for attempt in range(1, 4):
            crashes = self.portal_crashes()
            failures = self.app_log().count("ScreenCast Start failed")
            if attempt > 1:
                self.desktop.set_frames_held(False)
            started = self.open_share_dialog(program)
            # From Share on KWin hands its casts no frame (the dialog's preview has had its own).
            self.desktop.confirm_share_dialog(hold_frames=True)
            wait_for(lambda: self.portal_crashes() > crashes or "ScreenCast Start ok" in
                     self.app_log(), 30, "the portal's answer or its back end's end")
            if self.portal_crashes() == crashes:
                break
            print(f"  the KDE portal's back end crashed as its dialog closed (try {attempt})",
                  flush=True)
            wait_for(lambda: self.app_log().count("ScreenCast Start failed") > failures, 30,
                     "the program to log the failed Start")
        self.granted(started, 1)
        self.answers["Start after Share"] = "1 stream and a restore token"
        wait_for(lambda: STREAMS_STARTED in self.app_log(), 10, "the PipeWire stream")
        self.desktop.point_at(*RESTING_PLACE)
        time.sleep(1)
        granted = program.capture("03-settings-granted-no-frame")
        check(FIRST_FRAMES not in self.app_log(),
              "the stream sends no frame while KWin's frames are held: no capture yet")
        spread = self.open_screen_settings_shown(program, granted)
        check(spread > 0.1, f"Settings still offers the Screen Recording grant (its words' grey "
                            f"spread {spread:.3f})")

    def before_backend_ends(self):
        # The dialog's preview of the output shows itself: with a frame after each paint, KWin
        # and a back end that goes mid-preview keep each other busy. No frames meanwhile.
        self.desktop.set_frames_held(True)

    def after_backend_ended(self):
        self.desktop.set_frames_held(False)

    def portal_crashes(self):
        return self.desktop.log("session-bus").count(
            "KCrash: Application Name = xdg-desktop-portal-kde")

    @staticmethod
    def open_screen_settings_shown(program, picture):
        """The spread of grey where a picture of Settings shows "Open Settings" for Screen
        Recording: text, or a focus ring around it, spreads far more than the bare row."""
        x, y, width, height = program.in_picture(OPEN_SCREEN_SETTINGS_WORDS)
        return float(run("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                         "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"))

    def ask_again(self, program):
        print("the grant asked again from Settings", flush=True)
        log = len(self.app_log())
        started = time.monotonic()
        program.click(OPEN_SCREEN_SETTINGS)

        def replaced():
            if self.desktop.share_dialog_shown():
                raise Failure("asking again brought the dialog although a token is stored")
            return STREAMS_STARTED in self.app_log()[log:]
        wait_for(replaced, 30, "the streams that replace the first")
        self.figures["grant asked again (click to streams, no dialog)"] = \
            time.monotonic() - started
        again = self.app_log()[log:]
        check("ScreenCast Start ok: 1 stream(s)" in again,
              "the portal answers the stored token with a stream and no dialog")
        # The replaced streams' loss was queued before the new ones started; a second's grace
        # lets it run.
        time.sleep(1)
        again = self.app_log()[log:]
        check("streams of a replaced ScreenCast session ended — the current session stays"
              in again, "the replaced streams' end is logged as such")
        check("ScreenCast session lost" not in again and "not auto-recovering" not in again,
              "no teardown of the session that replaced them")
        program.capture("04-settings-asked-again")

        print("KWin's frames released", flush=True)
        self.desktop.set_frames_held(False)
        wait_for(self.moving_pointer(lambda: FIRST_FRAMES in self.app_log()[log:]), 20,
                 "the first frame")
        self.desktop.point_at(*RESTING_PLACE)
        time.sleep(1)
        granted = program.capture("04-settings-granted")
        spread = self.open_screen_settings_shown(program, granted)
        check(spread < 0.05, f"Settings no longer offers the Screen Recording grant (grey spread "
                             f"{spread:.3f} where its words were)")
        check("ScreenCast session lost" not in self.app_log()[log:],
              "the session that replaced the first one captures")
        # Nothing is tracked: the share that works closes, and Settings keeps the grant.
        self.wait_share(0, "once the grant works, with nothing tracked")
        program.click("tracker")
        program.capture("04-start-tracking-offered")

    def idle(self, program):
        print("an idle minute, read from KWin's idle notification", flush=True)
        threshold = 60
        # The pointer waits off the window, where a move opens no tool tip; the company asks
        # after one idle minute, and nothing touches the desktop meanwhile.
        pauses = self.idle_pauses()
        self.desktop.point_at(*RESTING_PLACE)
        last_input = time.time()
        wait_for(lambda: self.idle_pauses() > pauses, threshold + 30,
                 "the program's idle pause")
        pause = [line for line in self.app_log().splitlines() if "Tracking paused" in line][-1]
        after = log_time(pause) - last_input
        self.figures["idle pause after the last input (threshold 60 s)"] = after
        # The program asks every 5 s and hears "idled" a second after the last input.
        check(threshold <= after < threshold + 7,
              f"the program paused the session {after:.1f} s after the last input")
        self.answer_idle_question(program, "05")

    def restart_without_dialog(self, program):
        frames = self.app_log().count(FIRST_FRAMES)
        program = self.restart_to_streams(program, "ScreenCast Start ok: 1 stream(s)",
                                          lambda restarted: restarted.find_window(), "09")
        wait_for(self.moving_pointer(lambda: self.app_log().count(FIRST_FRAMES) > frames), 20,
                 "the restored stream's first frame")
        check(True, "the restored stream sends frames: screen capture is available again")
        self.wait_share(1, "once tracked after the restart")
        self.desktop.point_at(*RESTING_PLACE)
        program.capture("09-restarted")
        return program

    def scenarios(self):
        program = self.first_start()
        self.sign_in(program)
        self.failed_grant(program, "xdg-desktop-portal-kde")
        self.grant_without_frames(program)
        self.ask_again(program)
        log = len(self.app_log())
        self.start_tracking(program, "04-tracking")
        self.check_share_opens_on_start(log, "when tracking starts")
        self.idle(program)
        self.pipewire_restart(program, "05")
        self.check_uploads(program, "06")
        self.share_ended_from_desktop(program, "07")
        self.share_again(program, "07")
        self.stop_closes_share(program, "08")
        program = self.restart_without_dialog(program)
        self.stop_closes_share(program, "10")
        self.sign_out_keeps_share_closed(program, "10")
        program.terminate()
        self.no_sanitizer_report()

    def print_figures(self):
        super().print_figures()
        print("KDE's answers: " + "; ".join(f"{name}: {answer}"
                                            for name, answer in self.answers.items()))


def main():
    return run_main(Run, __doc__, needs_bus=False, options=("--kwin-frames", "--fake-input"))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

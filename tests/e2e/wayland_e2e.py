"""What the end-to-end runs on a real Wayland desktop share: GNOME Shell
(clockwarden_wayland_e2e.py) and KWin (clockwarden_kde_e2e.py).

The program meets both desktops the same way once its window is found: DesktopProgram clicks and
pictures it through the desktop's own hands and screen pictures, and WaylandRun holds the steps a
user takes alike on both (sign in, a task and Start, the idle question answered, the uploaded
screenshots against the screens, SIGTERM and a restart that gets the screen cast back without a
dialog). A run's desktop offers key(), type_text(), move_pointer(), point_at(), click(),
picture() and share_dialog_shown(); a run's program finds its own windows (find_window(),
window_marks() and new_window()), since only KWin lists them.
"""

import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import desktop_session  # noqa: E402
from clockwarden_e2e import CLICKS  # noqa: E402
from e2e_support import UUID, TASK, Failure, ProgramRun, RunBase, check, run, wait_for  # noqa: E402

# Places in the window's content, as in CLICKS: the sign-in page's e-mail field and the Screen
# Recording row's "Open Settings" in Settings.
EMAIL_FIELD = (227, 341)
OPEN_SCREEN_SETTINGS = (362, 102)
# The idle question's buttons lie along its bottom edge this far up.
QUESTION_BUTTONS_FROM_BOTTOM = 40


def similarity(first, second):
    """The normalised root-mean-square distance of two pictures (0 the same), at the first's size."""
    size = run("identify", "-format", "%wx%h", first)
    answer = subprocess.run(["compare", "-metric", "RMSE", first, "(", second, "-resize",
                             size + "!", ")", "null:"], capture_output=True, text=True).stderr
    return float(re.search(r"\(([0-9.e-]+)\)", answer).group(1))


def crop(picture, box):
    x, y, width, height = box
    path = picture[:-4] + "-crop.png"
    run("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path)
    return path


class DesktopProgram(ProgramRun):
    """One run of the program on a Wayland desktop. find_window() sets `frame` (monitor, x, y,
    width, height: the window with its decoration on its monitor) and `content` ((x, y) of the
    window's content on that monitor)."""

    def __init__(self, *args, desktop, monitors):
        super().__init__(*args)
        self.desktop = desktop
        self.monitors = monitors
        self.frame = None
        self.content = None

    def click(self, target):
        x, y = CLICKS[target] if isinstance(target, str) else target
        self.desktop.click(self.content[0] + x, self.content[1] + y, self.frame[0])
        time.sleep(0.3)

    def capture(self, name, box=None):
        """A picture of the window (or of a box of a monitor), kept in the artifacts."""
        time.sleep(0.5)
        monitor, x, y, width, height = box or self.frame
        whole = self.desktop.picture(os.path.join(self.root, "whole.png"), monitor)
        path = os.path.join(self.artifacts, name + ".png")
        run("convert", whole, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path)
        print(f"  picture: {path}", flush=True)
        return path

    def capture_screens(self, name):
        paths = []
        for monitor in range(self.monitors):
            path = os.path.join(self.artifacts, f"{name}-monitor-{monitor}.png")
            self.desktop.picture(path, monitor)
            print(f"  picture: {path}", flush=True)
            paths.append(path)
        return paths

    def check_dialog(self, dialog, what):
        """Checks where the desktop put a dialog of the program's (as (monitor, x, y, width,
        height)); a desktop whose placement the run knows checks it."""

    def qt_platform(self):
        with open(f"/proc/{self.process.pid}/maps") as file:
            maps = file.read()
        return "wayland" if "libqwayland" in maps else "xcb" if "libqxcb" in maps else "?"


class WaylandRun(RunBase):
    """The run's own desktop, XDG root and stand-in, and the steps alike on every desktop."""

    program_class = None
    monitors = 1
    monitor_size = None

    def __init__(self, args, prefix, desktop):
        super().__init__(args, prefix)
        self.desktop = desktop
        os.makedirs(self.desktop.log_dir)
        self.figures = {}

    def new_program(self):
        program = self.program_class(self.args.app, self.root, self.artifacts,
                                     len(self.programs) + 1, desktop=self.desktop,
                                     monitors=self.monitors)
        self.programs.append(program)
        return program

    def start_desktop(self):
        self.desktop.start()
        self.figures["desktop start-up"] = self.desktop.timings["start"]
        # The program sees the desktop as on a user's Wayland login (no DISPLAY, no
        # QT_QPA_PLATFORM), with the run's own XDG root and home.
        env = desktop_session.command_environment(self.desktop)
        env["XDG_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]
        os.environ.clear()
        os.environ.update(env)
        os.environ.pop("NO_AT_BRIDGE", None)

    def run(self):
        try:
            self.start_desktop()
            self.start_stand_in()
            self.scenarios()
        finally:
            self.finish()
            try:
                self.desktop.stop()
                self.figures["desktop stop"] = self.desktop.timings["stop"]
            finally:
                shutil.rmtree(self.root, ignore_errors=True)
                self.print_figures()

    def scenarios(self):
        """The run's steps, chained: each starts from the state the one before left."""
        raise NotImplementedError

    def print_figures(self):
        print("figures: " + ", ".join(f"{name} {value:.1f} s" if isinstance(value, float)
                                      else f"{name} {value}"
                                      for name, value in self.figures.items()))

    def restore_token(self):
        with open(os.path.join(self.config_dir, "preferences.ini")) as file:
            found = re.search(r"^screencast_restore_token=(.+)$", file.read(), re.MULTILINE)
        return found.group(1) if found else None

    # Steps

    def start_first(self, idle_choice):
        """The first start, up to the program's choices of idle time (the log line idle_choice)
        and screen capturer; returns the program and when it was started."""
        program = self.new_program()
        started = time.monotonic()
        program.start()
        wait_for(lambda: "Wayland: using ScreenCast portal capturer" in self.app_log(), 60,
                 "the capturer's choice in app.log")
        check(program.qt_platform() == "wayland",
              "Qt runs on its wayland platform plugin with no QT_QPA_PLATFORM")
        check(idle_choice in self.app_log(), f"app.log says \"{idle_choice}\"")
        return program, started

    def first_window(self, program, started):
        """The program's window after its first start, pictured with the desktop."""
        program.find_window()
        self.figures["first window"] = time.monotonic() - started
        program.capture("01-sign-in")
        program.capture_screens("01-desktop")

    def open_share_dialog(self, program):
        """Settings' "Open Settings" for Screen Recording, up to the portal's dialog; returns when
        it was clicked."""
        program.click("settings")
        program.capture("03-settings-no-grant")
        check(not self.restore_token(), "no restore token is stored before the grant")
        started = time.monotonic()
        program.click(OPEN_SCREEN_SETTINGS)
        self.desktop.wait_for_share_dialog()
        program.capture_screens("03-share-dialog")
        return started

    def granted(self, started, streams):
        """Waits for the portal's answer to the dialog with the given number of streams."""
        wait_for(lambda: f"ScreenCast Start ok: {streams} stream(s), restore_token=(set)"
                 in self.app_log(), 30, "the portal's answer with every screen")
        self.figures["grant (click to the portal's answer, two clicks included)"] = \
            time.monotonic() - started
        check(True, f"Share in the dialog gives {streams} stream(s) and a restore token")
        check(self.restore_token(), "the restore token is stored in preferences.ini")

    def sign_in(self, program):
        print("sign in", flush=True)
        program.click(EMAIL_FIELD)
        # The first key after the keyboard enters a window can be lost: Shift changes nothing.
        self.desktop.key("Shift_L")
        time.sleep(0.3)
        self.desktop.type_text("ada@example.com")
        self.desktop.key("Tab")
        self.desktop.type_text("correct horse")
        program.capture("02-sign-in-filled")
        self.desktop.key("Return")
        wait_for(lambda: self.requests_of("/employees/config"), 30,
                 "the configuration fetch after signing in")
        check(len(self.requests_of("authentication/singleLogin")) == 1,
              "one POST authentication/singleLogin")
        wait_for(self.secret_item, 10, "the token item in the keyring")
        check(True, "the token item is in gnome-keyring")
        time.sleep(1)
        program.capture("02-permissions-required")

    def start_tracking(self, program, picture):
        print("start tracking with a task", flush=True)
        program.click("tracker")
        program.click("task picker")
        time.sleep(0.5)
        for key in ("Home", "Down", "Return"):
            self.desktop.key(key)
            time.sleep(0.1)
        time.sleep(0.5)
        program.click("start")
        start = wait_for(lambda: self.requests_of("sessions/start"), 20, "sessions/start")
        body = start[-1].get("json") or {}
        self.session = body.get("session_uuid", "")
        check(re.fullmatch(UUID, self.session) and body.get("task_id") == TASK[0],
              f"sessions/start for {self.session} on task {TASK[0]}")
        for _ in range(10):
            self.desktop.move_pointer(4, 3)
            self.desktop.key("Shift_L")
        program.capture(picture)

    def answer_idle_question(self, program, number, back_from_idle=lambda: None):
        """From the program's idle pause to Continue in its question: a move brings the question
        up. back_from_idle() runs right after the move."""
        program.capture(f"{number}-idle-paused")
        before = program.window_marks()
        self.desktop.move_pointer(7, 5)
        back_from_idle()
        question = wait_for(lambda: program.new_window(before), 45, "the idle question")
        check(True, "a move after the idle minute brings up the idle question "
                    f"(on monitor {question[0]} at {question[1]},{question[2]})")
        program.check_dialog(question, "the idle question")
        program.capture_screens(f"{number}-idle-question")
        # Continue is the left one of the two buttons along the question's bottom edge.
        monitor, x, y, width, height = question
        self.desktop.click(x + width // 4, y + height - QUESTION_BUTTONS_FROM_BOTTOM, monitor)
        wait_for(lambda: program.new_window(before) is None, 10, "the idle question to close")
        check(True, "Continue closes the idle question")
        time.sleep(1)
        program.capture(f"{number}-tracking-again")

    def check_uploads(self, program, number):
        """The first capture's screenshots, one per monitor, each showing its monitor."""
        print("the minute's screenshots", flush=True)
        session = self.session
        parts = wait_for(lambda: len(self.uploaded_parts(session)) >= self.monitors and
                         self.uploaded_parts(session), 60, "the screenshots' upload")
        names = sorted(part.get("fileName", "") for part in parts[:self.monitors])
        check(all(re.fullmatch(session + r"_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ_%d\.jpg" % n,
                               name) for n, name in enumerate(names)),
              f"one JPEG per monitor, named by session, time and screen ({names})")
        screens = program.capture_screens(f"{number}-screens-now")
        matched = set()
        for part in parts[:self.monitors]:
            path = os.path.join(self.artifacts, f"{number}-uploaded-" + part["fileName"])
            with open(path, "wb") as file:
                file.write(base64.b64decode(part["dataBase64"]))
            size = run("identify", "-format", "%wx%h", path)
            check(size == "%dx%d" % self.monitor_size,
                  f"{part['fileName']} is {size}, the monitor's size")
            # The screen has hardly changed since: the upload matches its monitor. The capture
            # falls at the session's first minute, when the Tracker's greeting grows to two lines
            # and moves the card below it; a reference taken a few seconds later on a busy
            # machine shows that (0.09 seen), far from another monitor (0.39).
            distances = [similarity(path, screen) for screen in screens]
            best = min(range(self.monitors), key=lambda n: distances[n])
            check(distances[best] < 0.15
                  and all(distance > distances[best] * 2
                          for n, distance in enumerate(distances) if n != best),
                  f"{part['fileName']} shows monitor {best} (distances {distances})")
            matched.add(best)
        check(len(matched) == self.monitors, "the uploads show every monitor")
        beats = [r for r in self.requests_of("sessions/heartbeat")
                 if (r.get("json") or {}).get("session_uuid") == session]
        check(beats, f"the capture sends the live heartbeat ({len(beats)})")

    def restart_to_streams(self, program, streams):
        """SIGTERM, and a restart that gets the screen cast back (the log line `streams`) with
        the stored restore token and no dialog; returns the new program."""
        print("SIGTERM and a restart that needs no dialog", flush=True)
        program.process.send_signal(signal.SIGTERM)
        status = program.wait(20)
        check(status in (0, -signal.SIGTERM), f"SIGTERM ends the program (status {status})")
        token = self.restore_token()
        program = self.new_program()
        run_log = len(self.app_log())
        started = time.monotonic()
        program.start()

        def streams_again():
            if self.desktop.share_dialog_shown():
                raise Failure("the sharing dialog came up again on restart")
            return streams in self.app_log()[run_log:]
        wait_for(streams_again, 60, "the restored screen cast")
        self.figures["restart to streams (no dialog)"] = time.monotonic() - started
        check(True, "the restart gets the streams back with the stored token and no dialog")
        check(self.restore_token(),
              f"a restore token stays stored (the same one again: {self.restore_token() == token})")
        return program

    def restarted_session(self):
        left = self.query("SELECT id FROM sessions")
        check(True, "the restart finds " + ("the session SIGTERM interrupted, to resume" if left
                                            else "no session left open"))
        return left

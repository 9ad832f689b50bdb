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
from e2e_support import (UUID, TASK, Failure, ProgramRun, RunBase, check, run,  # noqa: E402
                         settle, similarity, wait_for)

# A place in the window's content, as in CLICKS: the Screen Recording row's "Open Settings" in
# Settings.
OPEN_SCREEN_SETTINGS = (362, 102)
# The idle question's buttons lie along its bottom edge this far up.
QUESTION_BUTTONS_FROM_BOTTOM = 40
# What the window says beside Screen Recording after a failed grant, and in the Tracker when the
# desktop ended the share mid-session.
# A text the window shows: a plain label, or one that is spoken as it appears or changes (the
# header's state and the notices), which AT-SPI reports as a notification.
SHOWN_TEXT = "label|notification"
FAILED_GRANT_TEXT = ("This desktop could not start screen sharing. Try again, or check that its "
                     "screen-sharing service is running.")
SHARE_ENDED_NOTICE = ("Screenshots are not being taken. Screen sharing was ended from the "
                      "desktop. Share your screen again to take screenshots.")


def share_end_time(log):
    """When the program first heard of the share's end, from its log lines, as
    "YYYY-MM-DDTHH-MM-SS" (UTC, whole seconds), as a screenshot's name gives its capture time."""
    times = re.findall(r"^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d+Z\] .*(?:the desktop closed "
                       r"ScreenCast session|the screen share ended)", log, re.MULTILINE)
    if not times:
        raise Failure("app.log does not say when the share ended")
    return min(times).replace(":", "-")


def capture_time(name):
    """A screenshot's capture time from its name (session_YYYY-MM-DDTHH-MM-SSZ_screen.jpg)."""
    found = re.search(r"_(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)Z_\d+\.jpg$", name)
    if not found:
        raise Failure(f"no capture time in the screenshot's name {name!r}")
    return found.group(1)


class Accessibility:
    """The desktop's accessibility tree through AT-SPI, read afresh on every call by a process of
    its own (tests/support/atspi_query.py: libatspi in the driver's process can deadlock in the
    GLib main context the desktop's waits run)."""

    QUERY = os.path.join(HERE, "..", "support", "atspi_query.py")

    def __init__(self, desktop):
        # libatspi reads the accessibility bus's address from the session bus it finds in the
        # environment.
        self.env = dict(os.environ,
                        DBUS_SESSION_BUS_ADDRESS=desktop.env["DBUS_SESSION_BUS_ADDRESS"])

    def _ask(self, element, action, *field, timeout=20):
        role, name, pid, app_name, depth = element
        command = [sys.executable, self.QUERY]
        if pid is not None:
            command += ["--pid", str(pid)]
        if app_name is not None:
            command += ["--app", app_name]
        if depth is not None:
            command += ["--depth", str(depth)]
        try:
            answer = subprocess.run(command + [role, name, action, *field], env=self.env,
                                    capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, ""
        return answer.returncode, answer.stdout

    def find(self, role, name, pid=None, app_name=None, depth=None):
        """The first showing element of that role (or roles, "a|b") and name, or None."""
        element = (role, name, pid, app_name, depth)
        status, _ = self._ask(element, "find")
        return element if status == 0 else None

    def press(self, element):
        """A button's first action: Qt's "Press", GTK's "click"."""
        if self._ask(element, "press")[0] != 0:
            raise Failure(f"{element[1]!r} cannot be pressed through AT-SPI")

    def checked(self, element):
        """Whether the element is checked (a chosen radio button); None when the program did not
        answer."""
        status, _ = self._ask(element, "checked")
        return None if status is None else status == 0

    def text(self, element, role, name):
        """The text of the first element of that role and name inside the element ("" if
        none)."""
        status, text = self._ask(element, "text", role, name)
        return text.rstrip("\n") if status == 0 else ""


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
        # Qt joins the accessibility bus only for a screen reader unless told: the runs read the
        # window's words and press some of its buttons through it.
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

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

    def open_share_dialog(self, program, picture="03-settings-no-grant"):
        """Settings' "Open Settings" (after a failure "Try Again") for Screen Recording, up to the
        portal's dialog; returns when it was clicked."""
        program.click("settings")
        program.capture(picture)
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
        # The preferences are written on their own thread, a moment after the answer is logged.
        wait_for(self.restore_token, 30, "the restore token in preferences.ini")
        check(True, "the restore token is stored in preferences.ini")

    # The screen share: open only while a session is tracked

    def shared_streams(self):
        return self.desktop.screen_cast_streams()

    def wait_share(self, streams, what):
        wait_for(lambda: self.shared_streams() == streams, 30,
                 f"{streams} shared stream(s) {what}")
        check(True, f"the desktop shares {streams} stream(s) with the program {what}"
                    + (" (its sharing indicator is off)" if streams == 0 else ""))

    def while_busy(self, predicate):
        """A wait_for predicate that moves the pointer every 10 s: someone at the machine, so that
        no idle pause stops the capture timer meanwhile."""
        moved = [time.monotonic()]

        def busy():
            if time.monotonic() - moved[0] > 10:
                self.desktop.move_pointer(3, 2)
                moved[0] = time.monotonic()
            return predicate()
        return busy

    def moving_pointer(self, predicate):
        """A wait_for predicate that nudges the pointer each second: the paint as the portal's
        dialog closed may come before a new cast is connected."""
        moved = [0.0]

        def moving():
            if time.monotonic() - moved[0] >= 1:
                self.desktop.nudge_pointer()
                moved[0] = time.monotonic()
            return predicate()
        return moving

    def shows(self, program, role, name, what):
        """Whether the program's window shows an element of that role and name, read through
        AT-SPI: the words the user reads, without reading pixels."""
        access = Accessibility(self.desktop)
        found = wait_for(lambda: access.find(role, name, pid=program.process.pid), 20, what)
        check(found is not None, f"the window shows {what}: {name!r}")

    def portal_crashes(self):
        """How often the desktop's portal back end has crashed: only KDE's is seen to."""
        return 0

    def before_backend_ends(self):
        """What the desktop needs done before its portal back end goes."""

    def after_backend_ended(self):
        """What the desktop needs done once the failed Start has come."""

    def kill_portal_backend(self, backend):
        """Ends the desktop's portal back end (it is started again on the next request), as the
        KDE back end 5.27 has been seen to crash after Share."""
        for pid in self.desktop.marked_pids():
            if desktop_session.command_line(pid).split(" ")[0].endswith("/" + backend):
                os.kill(pid, signal.SIGKILL)
                return
        raise Failure(f"no {backend} running")

    def failed_grant(self, program, backend):
        """Share asked for in Settings, and the desktop's screen-sharing service gone before it
        answers: the portal fails Start (code 2). The window says so beside Screen Recording, with
        the way to try again; no desktop notice."""
        print("a grant the desktop cannot start", flush=True)
        log = len(self.app_log())
        self.open_share_dialog(program)
        self.before_backend_ends()
        self.kill_portal_backend(backend)
        wait_for(lambda: "ScreenCast Start failed/cancelled (code=2" in self.app_log()[log:], 60,
                 "the failed Start")
        self.after_backend_ended()
        check("notifying the user" not in self.app_log()[log:], "no desktop notice for it")
        check(not self.restore_token(), "no grant is stored")
        time.sleep(1)
        program.capture("03-grant-failed")
        self.shows(program, SHOWN_TEXT, FAILED_GRANT_TEXT, "why the grant failed")
        self.shows(program, "push button", "Try Again (Screen Recording)",
                   "the way to try again")

    def check_share_opens_on_start(self, log, what):
        """After a Start: the share opens with the stored token, with no dialog."""
        def opened():
            if self.desktop.share_dialog_shown():
                raise Failure(f"the sharing dialog came up {what}")
            return "ScreenCast Start ok" in self.app_log()[log:]
        wait_for(opened, 30, f"the share to open {what}")
        check("a session is tracked — opening the screen cast" in self.app_log()[log:],
              f"the share opens {what}, with the stored token and no dialog")
        self.wait_share(self.monitors, what)

    def share_ended_from_desktop(self, program, number):
        """The user ends the share from the desktop's own sharing indicator while a session is
        tracked: a lost grant at once, told in the window; the session goes on."""
        print("the share ended from the desktop's indicator", flush=True)
        log = len(self.app_log())
        uploads = len(self.uploaded_parts(self.session))
        self.desktop.end_screen_sharing()
        wait_for(lambda: "the screen share ended — the grant is dropped" in self.app_log()[log:],
                 30, "the program to drop the grant")
        after = self.app_log()[log:]
        self.figures["the share's end reached the program as"] = \
            "Session.Closed" if "the desktop closed ScreenCast session" in after \
            else "its streams' end"
        wait_for(lambda: not self.restore_token(), 60, "the restore token to go")
        check(True, "the restore token is gone: the next share is asked for")
        self.wait_share(0, "once the user ended it")
        time.sleep(1)
        program.capture(f"{number}-share-ended")
        self.shows(program, SHOWN_TEXT, SHARE_ENDED_NOTICE, "that no screenshots are being taken")
        self.shows(program, SHOWN_TEXT, "Tracking \u2013 No Screenshots",
                   "the header's state while capture is lost")
        check("scheduling ScreenCast recovery" not in self.app_log()[log:]
              and "CreateSession ok" not in self.app_log()[log:],
              "nothing shares the screen again behind the user's back")
        program.click("settings")
        program.capture(f"{number}-share-ended-settings")
        program.click("tracker")
        # The capture timer goes on: its next tick finds nothing to capture and uploads nothing,
        # no frame from before the end above all. A tick just before the end, while the desktop
        # was still being pictured and clicked, may upload its screenshots meanwhile: each is
        # told by the time of its capture in its name.
        ended = share_end_time(self.app_log()[log:])
        started = time.monotonic()
        wait_for(self.while_busy(lambda: "Screenshot skipped: screen capture is not available"
                                 in self.app_log()[log:]), 90, "the next capture's tick")
        parts = self.uploaded_parts(self.session)
        taken_after = [part["fileName"] for part in parts[uploads:]
                       if capture_time(part["fileName"]) >= ended]
        self.figures["screenshots uploaded from the share's end through the next capture"] = \
            f"{len(parts) - uploads}, {len(taken_after)} taken after the end (tick after " \
            f"{time.monotonic() - started:.0f} s)"
        check(not taken_after,
              f"no screenshot taken after the share's end ({ended} UTC) is uploaded")

    def pipewire_restart(self, program, number):
        """PipeWire restarts while a session is tracked, as a desktop's service manager restarts
        it: nobody ended the share, so it opens again with the stored token, with no dialog and
        nothing to read in the window."""
        print("PipeWire restarts while tracking", flush=True)
        log = len(self.app_log())
        token = self.restore_token()
        streams_before = self.shared_streams()
        started = time.monotonic()
        self.desktop.stop_pipewire()
        wait_for(lambda: "the connection to PipeWire broke" in self.app_log()[log:]
                 or "ScreenCast session lost" in self.app_log()[log:], 30,
                 "the program to notice PipeWire's end")
        self.desktop.start_pipewire()

        def reopened():
            if self.desktop.share_dialog_shown():
                raise Failure("the sharing dialog came up after PipeWire restarted")
            return "every stream has sent a frame" in self.app_log()[log:] \
                or "the grant is dropped" in self.app_log()[log:]
        wait_for(self.moving_pointer(reopened), 60, "the share to open again")
        time.sleep(1)
        program.capture(f"{number}-after-pipewire-restart")
        after = self.app_log()[log:]
        self.figures["PipeWire restart: the portal session"] = \
            "closed by the desktop" if "the desktop closed ScreenCast session" in after \
            else "left to the program"
        check("the grant is dropped" not in after and self.restore_token(),
              "the grant and its restore token stay")
        self.figures["PipeWire stopped to the share's frames again"] = time.monotonic() - started
        self.wait_share(self.monitors, "once PipeWire is back")
        self.figures["shared streams before, after the PipeWire restart"] = \
            f"{streams_before}, {self.shared_streams()}"
        self.figures["restore token after the PipeWire restart"] = \
            "the same" if self.restore_token() == token else "a new one"
        access = Accessibility(self.desktop)
        self.shows(program, SHOWN_TEXT, "Tracking", "the header's state as before the restart")
        check(access.find(SHOWN_TEXT, SHARE_ENDED_NOTICE, pid=program.process.pid) is None,
              "the window says nothing of a share ended from the desktop")

    def share_again(self, program, number):
        """The notice's "Share Screen" asks again through the desktop's dialog; capture goes on."""
        print("the screen shared again from the Tracker's notice", flush=True)
        log = len(self.app_log())
        access = Accessibility(self.desktop)
        # A portal back end that crashes as its dialog closes fails the Start; the notice then
        # offers to try again, and the user clicks that (up to three tries in all).
        name = "Share screen again"
        for attempt in range(1, 4):
            crashes = self.portal_crashes()
            failures = self.app_log().count("ScreenCast Start failed")
            button = wait_for(lambda: access.find("push button", name, pid=program.process.pid),
                              20, f"the notice's {name!r}")
            access.press(button)
            self.desktop.confirm_share_dialog()
            wait_for(self.moving_pointer(lambda: "every stream has sent a frame"
                                         in self.app_log()[log:]
                                         or self.portal_crashes() > crashes), 30,
                     "the shared screen's first frame or the portal's back end's end")
            if self.portal_crashes() == crashes or attempt == 3:
                break
            print(f"  the portal's back end crashed as its dialog closed (try {attempt})",
                  flush=True)
            wait_for(lambda: self.app_log().count("ScreenCast Start failed") > failures, 30,
                     "the program to log the failed Start")
            name = "Try screen sharing again"
        check("every stream has sent a frame" in self.app_log()[log:],
              "the screen shared again sends frames")
        self.wait_share(self.monitors, "once shared again")
        time.sleep(1)
        program.capture(f"{number}-shared-again")

    def stop_closes_share(self, program, number):
        print("Stop closes the share", flush=True)
        log = len(self.app_log())
        program.click("stop")
        wait_for(lambda: "nothing is tracked — closing the screen cast" in self.app_log()[log:],
                 20, "the share to close after Stop")
        self.wait_share(0, "after Stop")
        # Settings still shows Screen Recording granted: the stored grant opens the next share.
        program.click("settings")
        program.capture(f"{number}-stopped-settings")
        program.click("tracker")
        program.capture(f"{number}-stopped")

    def sign_out_keeps_share_closed(self, program, number):
        """Settings' Logout: the whole sign-in page is on screen at once, without any input to
        bring it, and the share stays closed."""
        print("sign-out: the sign-in page at once, the share stays closed", flush=True)
        program.click("settings")
        settings = program.capture(f"{number}-settings-before-sign-out")
        program.click("logout")
        program.click("confirm logout")
        wait_for(lambda: self.requests_of("authentication/logout"), 30, "the sign-out request")
        started = time.monotonic()
        first = os.path.join(self.artifacts, "01-sign-in.png")

        def sign_in_page_shown():
            # Nothing touches the desktop meanwhile: the page must come by itself.
            picture = program.capture(f"{number}-signed-out")
            near, far = similarity(picture, first), similarity(picture, settings)
            return (near, far) if near < 0.08 and near < far / 2 else None
        near, far = wait_for(sign_in_page_shown, 30, "the sign-in page on screen after sign-out")
        self.figures["sign-out answer to the whole sign-in page on screen"] = \
            time.monotonic() - started
        check(True, f"the window shows the whole sign-in page after sign-out (distance {near:.3f} "
                    f"from the first sign-in page, {far:.3f} from Settings)")
        self.wait_share(0, "after sign-out")

    def keyboard_types_on_the_page(self, program, number):
        """The keyboard on the page the sign-out left (the e-mail kept, the focus in Password):
        what is typed shows on the whole page. Not sent: sign-out forgets the company's address,
        so a sign-in now would go to the built-in one."""
        print("the password typed on the page the sign-out left", flush=True)
        # As at the first sign-in: a first key that may be lost is one that changes nothing.
        self.desktop.key("Shift_L")
        time.sleep(0.3)
        self.desktop.type_text("correct horse")
        filled = os.path.join(self.artifacts, "02-sign-in-filled.png")
        distance = settle(lambda: similarity(program.capture(f"{number}-sign-in-typed"), filled),
                          lambda distance: distance < 0.05, 20)
        check(distance < 0.05, f"the typed password shows on the whole sign-in page (distance "
                               f"{distance:.3f} from the page filled in by the first sign-in)")

    def sign_in(self, program, number="02"):
        """As most users do: a click in each field before typing into it, and a click on Login."""
        print("sign in with the pointer", flush=True)
        program.click("email field")
        # The first key after the keyboard enters a window can be lost: Shift changes nothing.
        self.desktop.key("Shift_L")
        time.sleep(0.3)
        # After a sign-out the field holds the last address: typed over.
        self.desktop.key("Control_L", True)
        self.desktop.key("a")
        self.desktop.key("Control_L", False)
        self.desktop.type_text("ada@example.com")
        program.click("password field")
        self.desktop.type_text("correct horse")
        program.capture(f"{number}-sign-in-filled")
        logins = len(self.requests_of("authentication/singleLogin"))
        configs = len(self.requests_of("/employees/config"))
        program.click("login")
        wait_for(lambda: len(self.requests_of("/employees/config")) > configs, 30,
                 "the configuration fetch after signing in")
        sent = self.requests_of("authentication/singleLogin")[logins:]
        check(len(sent) == 1, "one POST authentication/singleLogin")
        body = sent[0].get("json") or {}
        check(body.get("email") == "ada@example.com" and body.get("password") == "correct horse",
              "each field has what was typed after clicking it")
        wait_for(self.secret_item, 60, "the token item in the keyring")
        check(True, "the token item is in gnome-keyring")
        time.sleep(1)
        program.capture(f"{number}-permissions-required")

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
        wait_for(lambda: program.new_window(before) is None, 60, "the idle question to close")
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

    def restart_to_streams(self, program, streams, window_up, number):
        """SIGTERM, and a restart whose first start of tracking gets the screen cast back (the
        log line `streams`) with the stored restore token and no dialog: until then the grant
        counts and the share stays closed. window_up(program) finds the new window. Returns the
        new program."""
        print("SIGTERM and a restart that needs no dialog", flush=True)
        program.process.send_signal(signal.SIGTERM)
        # A hang guard: a sanitized program's exit on a busy machine takes its time.
        status = program.wait(60)
        check(status in (0, -signal.SIGTERM), f"SIGTERM ends the program (status {status})")
        token = self.restore_token()
        program = self.new_program()
        run_log = len(self.app_log())
        started = time.monotonic()
        program.start()
        window_up(program)
        check("ScreenCast CreateSession" not in self.app_log()[run_log:]
              and self.shared_streams() == 0,
              "the restart opens no share while nothing is tracked")
        program.click("settings")
        program.capture(f"{number}-restarted-settings")
        program.click("tracker")
        # A SIGTERM that ends the program at once leaves the session to resume.
        program.click("resume" if self.restarted_session() else "start")

        def streams_again():
            if self.desktop.share_dialog_shown():
                raise Failure("the sharing dialog came up again on restart")
            return streams in self.app_log()[run_log:]
        wait_for(streams_again, 60, "the restored screen cast")
        self.figures["restart to tracked streams (no dialog)"] = time.monotonic() - started
        check(True, "tracking after the restart gets the streams back with the stored token and "
                    "no dialog")
        check(self.restore_token(),
              f"a restore token stays stored (the same one again: {self.restore_token() == token})")
        return program

    def restarted_session(self):
        left = self.query("SELECT id FROM sessions")
        check(True, "the restart finds " + ("the session SIGTERM interrupted, to resume" if left
                                            else "no session left open"))
        return left

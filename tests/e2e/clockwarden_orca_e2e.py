#!/usr/bin/python3
"""A blind employee's day with tembrix-clockwarden under the real screen reader: Orca with its
speech captured to a file, the keyboard only but for one click.

The run has its own Xvfb, openbox, private session bus with gnome-keyring and a tray host (as the
X11 end-to-end run), the session's accessibility bus, speech-dispatcher with an output module that
writes each phrase it is given as a line of speech.txt, and Orca. It shows the password, signs in
with a wrong and then the right password, starts, pauses, resumes and stops tracking, switches
pages, reads the first row of This Week, opens and closes a screenshot, logs out, types into the
password field and signs in again, each step by keys but Show password, which is clicked as a
pointer would. After each key it waits for the phrase that step must bring and keeps what Orca
said; at the end it compares every step's phrases with the expected ones and checks that no
character of the password was spoken.
The transcript (transcript.txt: step, keys, phrases), speech.txt, Orca's debug log, app.log and
the program's output stay in --artifacts.

    clockwarden_orca_e2e.py --app DEMO_PROGRAM --server STAND_IN --artifacts DIR

DEMO_PROGRAM is the demo's build of the program (the program's own main with one start-up hook
that trusts the stand-in's certificate), so that the sign-in after the sign-out reaches the
stand-in too.

Run it inside a private bus (tests/support/with-private-bus); ctest does.
"""

import gzip
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys

from clockwarden_e2e import Desktop, Program
from e2e_support import Failure, RunBase, StandIn, bus_has, check, run, run_main, wait_for

EMAIL = "ada@example.com"
# Letters that are nowhere else in what the run types or the program says, so that any of them
# spoken alone is the password's.
WRONG_PASSWORD = "wrong horse"
PASSWORD = "correct horse"
# How long one step may take to be spoken: the sanitized program and Orca on a busy machine.
PHRASE_SECONDS = 30
# Asks the program's accessibility tree from a process of its own.
QUERY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi_query.py")


def bus_launcher():
    for path in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"):
        if os.access(path, os.X_OK):
            return path
    raise Failure("at-spi-bus-launcher (at-spi2-core) is not installed")


def letters(text):
    """Letters and digits only: speech turns a dash into "?" and adds its own stops."""
    return re.sub(r"[^0-9A-Za-z]", "", text)


class ScreenReader:
    """The accessibility bus, speech-dispatcher writing each phrase to speech.txt, and Orca."""

    def __init__(self, root, artifacts):
        self.root = root
        self.artifacts = artifacts
        self.speech_path = os.path.join(root, "speech.txt")
        self.debug_path = os.path.join(root, "orca-debug.txt")
        self.processes = []

    def start(self):
        launcher = subprocess.Popen([bus_launcher(), "--launch-immediately", "--a11y=1"],
                                    stderr=open(os.path.join(self.root, "at-spi.log"), "w"))
        self.processes.append(launcher)
        wait_for(lambda: bus_has("org.a11y.Bus"), 20, "the accessibility bus")

        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(os.path.join(config, "modules"), exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as file:
            file.write('AddModule "textlog" "sd_generic" "textlog.conf"\n'
                       'DefaultModule textlog\nLanguageDefaultModule "en" "textlog"\n'
                       # Nothing is played: an output that opens without a sound server.
                       'AudioOutputMethod "libao"\n')
        # The module hands the phrase to the shell inside single quotes (it escapes those in it)
        # and, with a control character no phrase holds as its only delimiter, whole.
        with open(os.path.join(config, "modules", "textlog.conf"), "w") as file:
            file.write(f"GenericExecuteSynth \"printf '%s\\\\n' '$DATA' >> {self.speech_path}\"\n"
                       'GenericCmdDependency "printf"\nGenericStripPunctChars ""\n'
                       'GenericDelimiters "\x1f"\nGenericMaxChunkLength 100000\n'
                       'AddVoice "en" "MALE1" "en"\n')
        open(self.speech_path, "w").close()
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        os.makedirs(os.path.dirname(socket), exist_ok=True)
        self.processes.append(subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method",
             "unix_socket", "--socket-path", socket],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.root, "speechd.log"), "w")))
        wait_for(lambda: os.path.exists(socket), 20, "speech-dispatcher's socket")

        prefs = os.path.join(self.root, "orca")
        os.makedirs(prefs, exist_ok=True)
        self.processes.append(subprocess.Popen(
            ["orca", "--replace", "--user-prefs", prefs, "--debug-file", self.debug_path],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.root, "orca.log"), "w")))
        wait_for(lambda: self.phrases(), 60, "Orca's first phrase")
        check(True, f"Orca speaks: {self.phrases()[0]!r}")

    def phrases(self, since=0):
        with open(self.speech_path, errors="replace") as file:
            return [line.rstrip("\n") for line in file][since:]

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.copy(self.speech_path, self.artifacts)
        if os.path.exists(self.debug_path):
            with open(self.debug_path, "rb") as source, \
                    gzip.open(os.path.join(self.artifacts, "orca-debug.txt.gz"), "wb") as target:
                shutil.copyfileobj(source, target)


class TlsStandIn(StandIn):
    """The stand-in over TLS with its test certificate, which the demo's build of the program
    (--app) trusts. A sign-out forgets the company's address the first sign-in stored; the
    program then finds the stand-in through TEMBRIX_API_BASE_URL, which must be HTTPS."""

    def start(self):
        certificate = os.path.join(self.root, "stand-in.pem")
        self.process = subprocess.Popen(
            [self.program, "--tls", "--write-certificate", certificate], stdout=subprocess.PIPE,
            text=True, stderr=open(os.path.join(self.root, "stand-in.log"), "w"))
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening "):
            raise Failure("the stand-in did not start")
        self.base_url = line.split(" ", 1)[1]
        self.origin = self.base_url.split("/api/", 1)[0]
        self.trust = ssl.create_default_context(cafile=certificate)


class Run(RunBase):
    program_class = Program
    root_logs = ("xvfb.log", "openbox.log", "keyring.log", "stand-in.log", "at-spi.log",
                 "speechd.log", "orca.log")

    def __init__(self, args):
        super().__init__(args, "clockwarden-orca-")
        os.environ["XDG_SESSION_TYPE"] = "x11"
        if os.environ.get("ASAN_OPTIONS"):
            os.environ["ASAN_OPTIONS"] += ":strict_string_checks=0"
        os.environ.pop("WAYLAND_DISPLAY", None)
        # What a desktop with its screen reader on tells Qt.
        os.environ.pop("NO_AT_BRIDGE", None)
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        os.environ["QT_ACCESSIBILITY"] = "1"
        self.stand_in = TlsStandIn(args.server, self.root)
        self.desktop = Desktop(self.root)
        self.reader = ScreenReader(self.root, self.artifacts)
        self.transcript = []
        self.failures = []
        # Where in the speech the password steps begin and end, in pairs.
        self.password_steps = []

    def step(self, name, keys, expected, typed=None, forbidden=(), pressed=None):
        """Presses `keys` (xdotool key names), types `typed` or clicks the control `pressed` (its
        role and name) with the pointer, then waits for a phrase matching each pattern of
        `expected`, in order, and keeps what was spoken meanwhile. A pattern that never comes is a
        failure kept for the end, so the transcript shows every step."""
        since = len(self.reader.phrases())
        if pressed is not None:
            # Where it is on the screen, as AT-SPI tells it.
            x, y = run("/usr/bin/python3", QUERY, "--app", "Clockwarden", *pressed,
                       "center").split()
            run("xdotool", "mousemove", "--sync", x, y, "click", "1")
            shown = f"clicks {pressed[1]!r}"
        elif typed is not None:
            # Slowly enough that Orca, answered by a sanitized program, keeps up rather than
            # dropping events as a flood.
            run("xdotool", "type", "--delay", "150", typed)
            shown = f"types {typed!r}" if typed not in (PASSWORD, WRONG_PASSWORD) \
                else f"types the password ({len(typed)} characters)"
        elif keys:
            run("xdotool", "key", "--delay", "150", *keys)
            shown = " ".join(keys)
        else:
            shown = "(none)"
        found_all = self.wait_for_phrases(name, since, expected)
        said = self.reader.phrases(since)
        for pattern in forbidden:
            for phrase in said:
                if re.search(pattern, phrase):
                    found_all = False
                    self.failures.append(f"{name}: {phrase!r} matches {pattern!r}")
        self.record(name, shown, said, found_all)
        return said

    def wait_for_phrases(self, name, since, expected):
        position = since
        for pattern in expected:
            def spoken():
                for index, phrase in enumerate(self.reader.phrases(position), position):
                    if re.search(pattern, phrase):
                        return index + 1
                return None
            try:
                position = wait_for(spoken, PHRASE_SECONDS, f"{name}: a phrase matching {pattern!r}")
            except Failure as failure:
                self.failures.append(str(failure))
                return False
        return True

    def focused(self):
        """The role and name of what has the focus in the program, as AT-SPI tells it."""
        answer = subprocess.run(["/usr/bin/python3", QUERY, "--app", "Clockwarden", "--focused"],
                                capture_output=True, text=True)
        if answer.returncode != 0 or "\t" not in answer.stdout:
            return None
        return tuple(answer.stdout.rstrip("\n").split("\t", 1))

    def password_shown(self):
        return subprocess.run(["/usr/bin/python3", QUERY, "--app", "Clockwarden", "check box",
                               "Show password", "checked"]).returncode == 0

    def step_until(self, name, key, pattern, limit):
        """Presses `key` until a phrase matching `pattern` comes, at most `limit` times. Each
        press waits for the focus to move and then for Orca to name where it went: a phrase
        that is late from the press before, on a busy machine, would otherwise be taken for
        this one's, and the next press would cut short what Orca says of this one."""
        since = len(self.reader.phrases())
        where = self.focused()
        for presses in range(1, limit + 1):
            before = len(self.reader.phrases())
            run("xdotool", "key", key)
            def moved(left=where):
                now = self.focused()
                return now if now and now != left else None

            try:
                where = wait_for(moved, PHRASE_SECONDS, f"{name}: the focus to move on {key}")
                wait_for(lambda: any(letters(phrase).startswith(letters(where[1]))
                                     for phrase in self.reader.phrases(before)),
                         PHRASE_SECONDS, f"{name}: Orca to name {where[1]!r}")
            except Failure:
                continue
            if any(re.search(pattern, phrase) for phrase in self.reader.phrases(before)):
                self.record(name, f"{key} x{presses}", self.reader.phrases(since), True)
                return
        self.failures.append(f"{name}: no phrase matching {pattern!r} after {limit} {key}")
        self.record(name, f"{key} x{limit}", self.reader.phrases(since), False)

    def record(self, name, shown, said, ok):
        self.transcript.append((name, shown, said, ok))
        print(f"  {'ok' if ok else 'MISSING'}: {name} [{shown}] -> {said}", flush=True)

    def check_speech(self):
        phrases = self.reader.phrases()
        spoken = " ".join(phrases)
        check(not any(password in spoken for password in (WRONG_PASSWORD, PASSWORD)),
              "no password is spoken whole")
        # Orca echoes each key it is given: in a password field none may be a letter of it.
        for start, end in zip(self.password_steps[::2], self.password_steps[1::2]):
            letters = [phrase for phrase in phrases[start:end]
                       if re.fullmatch(r"[a-z] ", phrase) or phrase == "space "]
            check(letters == [], f"no letter of a password typed is echoed ({letters})")

    def write_transcript(self):
        with open(os.path.join(self.artifacts, "transcript.txt"), "w") as file:
            for name, keys, said, ok in self.transcript:
                file.write(f"{'ok' if ok else 'MISSING'}\t{name}\t{keys}\t{' | '.join(said)}\n")

    def scenario(self):
        self.step("the window opens", [], [r"Email text"])
        # The click takes the focus to the field as its text shows, so that a screen reader first
        # meets it shown: it is a password field all the same, and stays one when hidden again.
        self.step("show the password", [], [r"^Password password text"],
                  pressed=("check box", "Show password"))
        check(self.password_shown(), "Show password is checked")
        self.step("back to the e-mail field", ["shift+Tab"], [r"^Email text"])
        self.step("type the e-mail", [], [r"^m $"], typed=EMAIL)
        self.step("to the password", ["Tab"], [r"^Password password text"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("a wrong password", [], [], typed=WRONG_PASSWORD)
        self.step("sign in", ["Return"], [r"^notification Incorrect email or password\."],
                  forbidden=[r"Contact your administrator"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("select the password", ["ctrl+a"], [r"selected"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("the right password", [], [], typed=PASSWORD)
        self.step("sign in again", ["Return"], [r"^Start Tracking push button"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("start", ["space"], [r"^notification Tracking\.$"])
        self.step("to Pause", ["Tab"], [r"^Pause push button"])
        self.step("pause", ["space"], [r"^notification Paused\.$"])
        self.step("resume", ["space"], [r"^notification Tracking\.$"])
        self.step("to Stop", ["Tab"], [r"^Stop push button"])
        self.step("stop", ["space"], [r"^notification Not Tracking\.$"])
        # A page switch lands in the page, which is named as its tab; the choice of day or week
        # is a radio button, and the sessions a table read cell by cell.
        self.step("to Summary", ["ctrl+Next"], [r"^Summary page tab", r"^Today\.?$",
                                                r"selected radio button"])
        self.step("This Week", ["Right"], [r"^This Week\.?$", r"selected radio button"])
        self.step("This Week's first row", ["Tab"], [r"^Sessions this week",
                                                     r"table with \d+ rows? 3 columns",
                                                     r"\d{1,2}:\d\d"])
        self.step("to Screenshots", ["ctrl+Next"], [r"Screenshots"])
        self.step_until("to a screenshot", "Tab", r"\d screenshots?\b", 12)
        self.step("open it", ["Return"], [r"^\d\d:\d\d - \d\d:\d\d frame"])
        self.step("close the viewer", ["Escape"], [r"\d screenshots?\b"])
        self.step("to Settings", ["ctrl+Next"], [r"Settings"])
        self.step_until("to Logout", "Tab", r"^Logout push button", 8)
        self.step("logout", ["space"], [r"^Logout from Tembrix Clockwarden\? panel",
                                        r"^Cancel push button"])
        # A key at a time: the sign-out is quick, and Orca drops a focus it had no time to say.
        self.step("to the question's Logout", ["Tab"], [r"^Logout push button"])
        self.step("confirm", ["space"], [r"^Password password text"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("a letter after the sign-out", [], [], typed=PASSWORD[0])
        # Read whole, to its last letter.
        self.step("back to the e-mail", ["shift+Tab"], [r"^Email text",
                                                        r"^" + re.escape(EMAIL) + r"\b"])
        self.password_steps.append(len(self.reader.phrases()))
        self.step("to the password again", ["Tab"], [r"^Password password text"])
        self.password_steps.append(len(self.reader.phrases()))
        # Over the letter, which the Tab selected.
        self.step("the password again", [], [], typed=PASSWORD)
        # Back on the main window's page the sign-out left.
        self.step("sign in after the sign-out", ["Return"], [r"^\w+ page tab"])
        self.password_steps.append(len(self.reader.phrases()))

    def run(self):
        try:
            self.desktop.start()
            self.reader.start()
            self.start_stand_in()
            os.environ["TEMBRIX_API_BASE_URL"] = self.stand_in.base_url
            program = self.new_program()
            program.start()
            program.find_window()
            self.scenario()
            self.check_speech()
            self.no_sanitizer_report()
            if self.failures:
                raise Failure("; ".join(self.failures))
        finally:
            self.write_transcript()
            self.finish()
            self.reader.stop()
            self.desktop.stop()
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    return run_main(Run, __doc__)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/python3
"""The demo as `scripts/run --demo` runs it: tests/support/fake-hr-server/run-demo starts the
HR service's stand-in over TLS and the demo's build of the program, here on the X11 run's own
desktop (Xvfb, openbox, keyring, tray host). Sign in, sign out, sign in again and track a moment:
every request the program makes reaches the stand-in, after the sign-out as before it, although
the sign-out forgets the company endpoint the first sign-in stored. Pictures of each step, app.log, run-demo's output
and the stand-in's request log go to --artifacts.

    clockwarden_demo_e2e.py --app DEMO_PROGRAM --server STAND_IN --run-demo SCRIPT
                            --artifacts DIR

Run it inside a private bus (tests/support/with-private-bus); ctest does.
"""

import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from clockwarden_e2e import Program, Run, tab_bar_shown  # noqa: E402
from e2e_support import Failure, StandIn, check, run, run_main, wait_for  # noqa: E402

ENDPOINT_KEY = "com.tembrix.clockwarden.apiBaseURL"
# What the program logs for each request it sends: the method, then the path or the whole URL.
REQUEST_LINE = re.compile(r"API request: ([A-Z]+) (\S+)")


class DemoStandIn(StandIn):
    """The stand-in run-demo started, reached over TLS with the certificate run-demo wrote. Its
    request log is kept once read, as run-demo ends the stand-in with the program."""

    def __init__(self, root):
        super().__init__(None, root)
        self.last_requests = None

    def attach(self, base_url):
        self.base_url = base_url
        self.origin = base_url.split("/api/", 1)[0]
        self.trust = ssl.create_default_context(cafile=os.path.join(self.root, "stand-in.pem"))

    def requests(self):
        try:
            self.last_requests = super().requests()
        except OSError:
            if self.last_requests is None:
                raise
        return self.last_requests

    def stop(self):
        pass  # run-demo's own


class DemoProgram(Program):
    """run-demo in a process group of its own; the window is its child's, the program's."""

    def __init__(self, path, root, artifacts, run_number, run_demo, server):
        super().__init__(path, root, artifacts, run_number)
        self.run_demo = run_demo
        self.server = server

    def start(self):
        with open(self.output_path, "a") as output:
            self.process = subprocess.Popen(
                [self.run_demo, "--program", self.path, "--server", self.server, "--root",
                 self.root], stdout=output, stderr=subprocess.STDOUT, start_new_session=True)

    def program_pid(self):
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as file:
                children = [int(pid) for pid in file.read().split()]
        except OSError:
            return None
        for pid in children:
            try:
                if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(self.path):
                    return pid
            except OSError:
                pass
        return None

    def find_window(self, timeout=30):
        pid = wait_for(self.program_pid, timeout, "run-demo to start the program")

        def mapped():
            if self.process.poll() is not None:
                raise Failure(f"run-demo ended early with status {self.process.returncode}")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                   capture_output=True, text=True).stdout.split()
            return found[0] if len(found) == 1 else None
        self.window = wait_for(mapped, timeout, "the program's window")
        return self.window

    def kill(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class DemoRun(Run):
    def __init__(self, args):
        super().__init__(args)
        self.stand_in = DemoStandIn(self.root)
        self.program = None

    def new_program(self):
        program = DemoProgram(self.args.app, self.root, self.artifacts, len(self.programs) + 1,
                              self.args.run_demo, self.args.server)
        self.programs.append(program)
        return program

    def preferences(self):
        path = os.path.join(self.config_dir, "preferences.ini")
        if not os.path.exists(path):
            return ""
        with open(path) as file:
            return file.read()

    def start_demo(self):
        print("start the demo", flush=True)
        program = self.new_program()
        program.start()
        found = wait_for(lambda: re.search(r"Demo HR service at (\S+);", program.output()), 30,
                         "run-demo's line naming the stand-in")
        self.stand_in.attach(found.group(1))
        check(re.fullmatch(r"https://127\.0\.0\.1:\d+/api/v1/", self.stand_in.base_url),
              f"the stand-in serves TLS on 127.0.0.1 ({self.stand_in.base_url})")
        program.find_window()
        program.capture("01-sign-in")
        check(ENDPOINT_KEY not in self.preferences(),
              "no company endpoint is stored: the program starts from TEMBRIX_API_BASE_URL")
        return program

    def sign_in(self, program, number, pictures, type_email):
        print(f"sign-in {number}", flush=True)
        before = len(self.stand_in.requests())
        run("xdotool", "windowactivate", "--sync", program.window)
        if type_email:
            # The e-mail field holds the focus on a fresh sign-in page.
            run("xdotool", "type", "--delay", "20", "ada@example.com")
            run("xdotool", "key", "Tab")
        # After a sign-out the last e-mail is filled in and the password field has the focus.
        run("xdotool", "type", "--delay", "20", "correct horse")
        if not type_email:
            program.capture(pictures[0])
        run("xdotool", "key", "Return")
        wait_for(lambda: self.requests_of("/employees/config", before), 30,
                 f"the configuration fetch after sign-in {number}")
        sign_ins = self.requests_of("authentication/singleLogin", before)
        check(len(sign_ins) == 1 and sign_ins[0]["method"] == "POST",
              f"sign-in {number} reaches the stand-in: one POST authentication/singleLogin")
        wait_for(lambda: ENDPOINT_KEY in self.preferences(), 10, "the stored company endpoint")
        stored = re.search(ENDPOINT_KEY + r"=(\S+)", self.preferences()).group(1)
        check(stored == self.stand_in.base_url,
              f"the sign-in's answer names the stand-in as the company endpoint ({stored})")
        wait_for(self.secret_item, 10, "the token item in the keyring")
        picture = program.capture(pictures[-1])
        check(tab_bar_shown(picture), f"sign-in {number} shows the main page ({picture})")

    def sign_out(self, program):
        print("sign out", flush=True)
        before = len(self.stand_in.requests())
        program.click("settings")
        program.click("logout")
        program.click("confirm logout")
        wait_for(lambda: self.requests_of("authentication/logout", before), 20,
                 "authentication/logout")
        check(True, "the sign-out reaches the stand-in")
        wait_for(lambda: not self.secret_item(), 10, "the token item to go")
        wait_for(lambda: ENDPOINT_KEY not in self.preferences(), 10,
                 "the company endpoint to be forgotten")
        check(True, "the sign-out forgets the company endpoint and the token")

    def track_a_moment(self, program):
        """A session after the second sign-in: the upload worker's requests, made on a thread
        of their own, reach the stand-in as well."""
        print("track a moment", flush=True)
        before = len(self.stand_in.requests())
        program.click("tracker")
        program.click("start")
        start = wait_for(lambda: self.requests_of("sessions/start", before), 20,
                         "sessions/start")[0]
        session = (start.get("json") or {}).get("session_uuid")
        program.capture("06-tracking")
        program.click("stop")
        wait_for(lambda: [r for r in self.requests_of("sessions/heartbeat", before)
                          if (r.get("json") or {}).get("session_uuid") == session
                          and r["json"].get("status") == "completed"], 20,
                 "the session's completion")
        check(True, f"the session {session} starts and completes at the stand-in")

    def every_request_reached_the_stand_in(self):
        """The requests app.log names are those the stand-in recorded: none went anywhere
        else. Threads send side by side, so the order may differ."""
        sent = REQUEST_LINE.findall(self.app_log())
        received = sorted((r["method"], r["path"]) for r in self.stand_in.requests())
        with open(os.path.join(self.artifacts, "requests-sent.json"), "w") as file:
            json.dump(sent, file, indent=1)
        elsewhere = [f"{method} {target}" for method, target in sent
                     if "://" in target and not target.startswith(self.stand_in.origin + "/")]
        check(not elsewhere, f"every request line names the stand-in ({elsewhere})")
        paths = sorted((method, re.sub(r"^[a-z]+://[^/]+", "", target).split("?")[0])
                       for method, target in sent)
        check(paths == received,
              f"the {len(paths)} requests the program sent are the {len(received)} the stand-in "
              f"received: {', '.join(f'{m} {p}' for m, p in received)}")
        check("not found" not in self.app_log().lower(), "app.log names no unknown host")

    def quit(self, program):
        print("quit", flush=True)
        self.tray.click("Quit")
        # A hang guard: a sanitized program's exit on a busy machine takes its time.
        status = program.wait(60)
        check(status == 0, f"the tray's Quit ends the demo with status 0 (got {status})")
        check(not self.secret_item(), "the demo leaves no token in the keyring")
        try:
            self.stand_in.control("GET", "scenario")
            stopped = False
        except OSError:
            stopped = True
        check(stopped, "the demo's stand-in ends with it")

    def run(self):
        try:
            self.desktop.start()
            program = self.start_demo()
            self.sign_in(program, 1, ["02-signed-in"], type_email=True)
            self.sign_out(program)
            program.capture("03-signed-out")
            self.sign_in(program, 2, ["04-second-sign-in-typed", "05-second-sign-in"],
                         type_email=False)
            self.track_a_moment(program)
            self.every_request_reached_the_stand_in()
            self.quit(program)
            self.no_sanitizer_report()
        finally:
            self.finish()
            self.desktop.stop()
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    return run_main(DemoRun, __doc__, options=("--run-demo",))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden with its wall clock set back while it tracks.

The program runs under Debian's libfaketime, its offset read from a file this run rewrites, with
FAKETIME_DONT_FAKE_MONOTONIC set: the wall clock moves and the monotonic and boot clocks do not, as
after a real clock change (see FakedClock for the one more setting that keeps timed waits waiting). On the X11 run's desktop (Xvfb, openbox, keyring, tray host) against the
HR service's stand-in: sign in, start, set the clock back 2 h, stop. Then, with the service down,
start, set the clock back 8 days more, stop, and bring the service back. What each completion the
stand-in receives says must run forward, agree with its total and end at the stop on the clock as
set, and the program must still idle between its seconds. Pictures, app.log and the stand-in's
request log go to --artifacts.

    clockwarden_clock_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR

Run it inside a private bus (tests/support/with-private-bus); ctest does.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from datetime import datetime

from clockwarden_e2e import Program, Run
from e2e_support import check, run_main, wait_for

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
HOUR = 3600
DAY = 24 * HOUR
# Time the session runs before and after the clock is set: enough to tell the stretches apart.
RUN_SECONDS = 4
# A session's whole seconds against the test's own count of them: the click of Start or Stop and
# the program's answer to it take their time on a busy machine. The faults are hours or days.
SLACK_SECONDS = 15
# The offline wait of a task that met a closed port (60 to 90 s) and the worker's look for it.
OFFLINE_RETRY_SECONDS = 120
# Share of one CPU the program may take while it tracks: a wait that faketime turns into a busy
# loop takes all of one.
MOST_CPU_SHARE = 0.5


def moment(text):
    return datetime.fromisoformat(text).timestamp()


def cpu_seconds(pid):
    """User and system time of the process so far, from /proc (clock ticks)."""
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def threads(pid):
    """Name and CPU seconds of each thread of the process, by thread id."""
    found = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as file:
                found[task] = (file.read().strip(), cpu_seconds(f"{pid}/task/{task}"))
        except OSError:  # the thread ended meanwhile
            pass
    return found


class FakedClock:
    """The offset of the program's wall clock from the real one, in a file libfaketime reads."""

    def __init__(self, root):
        self.path = os.path.join(root, "faketime.rc")
        self.offset = 0
        self.write()

    def write(self):
        with open(self.path + ".new", "w") as file:
            file.write(f"{self.offset:+d}\n")
        os.replace(self.path + ".new", self.path)

    def set_back(self, seconds):
        self.offset -= seconds
        self.write()

    def environment(self):
        return {
            "LD_PRELOAD": LIBFAKETIME,
            "FAKETIME_TIMESTAMP_FILE": self.path,
            # Read again within a second of a change, not every call.
            "FAKETIME_CACHE_DURATION": "1",
            # The monotonic clock as it is; older releases read the name without the prefix.
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "DONT_FAKE_MONOTONIC": "1",
            # Debian's libfaketime 0.9.10 turns its "monotonic fix" on by itself with this glibc;
            # with the monotonic clock left alone, the fix makes every timed wait on a condition
            # of that clock (Qt's) return at once, and the program's threads spin.
            "FAKETIME_FORCE_MONOTONIC_FIX": "0",
        }


class FakedProgram(Program):
    """The program with its wall clock from the run's FakedClock."""

    clock = None

    def start(self):
        environment = dict(os.environ, **self.clock.environment())
        # ASan wants its runtime first among the libraries loaded; a preload comes before it, and
        # the runtime, which the program itself loads, works all the same.
        if environment.get("ASAN_OPTIONS"):
            environment["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        with open(self.output_path, "a") as output:
            self.process = subprocess.Popen(
                [self.path], stdout=output, stderr=subprocess.STDOUT, env=environment)


class ClockRun(Run):
    program_class = FakedProgram

    def __init__(self, args):
        super().__init__(args)
        self.clock = FakedClock(self.root)
        FakedProgram.clock = self.clock

    def start_stand_in(self):
        super().start_stand_in()
        # No capture and no idle question within these short sessions.
        self.stand_in.set_configuration(screenshot_interval_minutes=10, idle_minutes_threshold=10)

    def completion(self, session, since, timeout):
        def found():
            return [r["json"] for r in self.requests_of("sessions/heartbeat", since)
                    if r["json"]["session_uuid"] == session
                    and r["json"]["status"] == "completed"]
        return wait_for(found, timeout, f"the completion of session {session}")[0]

    def clock_set_back(self, seconds):
        """Sets the program's clock back and waits until the session engine has noticed."""
        lines = self.app_log().count("[session] Wall clock set back by")
        self.clock.set_back(seconds)
        wait_for(lambda: self.app_log().count("[session] Wall clock set back by") > lines, 15,
                 "the program to notice the clock set back")
        noticed = re.findall(r"\[session\] Wall clock set back by (\d+) s", self.app_log())[-1]
        check(abs(int(noticed) - seconds) <= 1,
              f"the program noticed the clock set back by {noticed} s")

    def idles(self, program, seconds):
        """Lets the session run, and checks that the program waits between its seconds."""
        pid = program.process.pid
        used, started, before = cpu_seconds(pid), time.monotonic(), threads(pid)
        time.sleep(seconds)
        share = (cpu_seconds(pid) - used) / (time.monotonic() - started)
        busy = [f"{name} {spent - before.get(task, (name, 0))[1]:.1f} s"
                for task, (name, spent) in sorted(threads(pid).items())
                if spent - before.get(task, (name, 0))[1] > 0.1]
        check(share < MOST_CPU_SHARE,
              f"the program idles under faketime ({share:.0%} of a CPU over {seconds} s; "
              f"threads that ran: {', '.join(busy) or 'none'})")

    def check_completion(self, body, started, stopped, offset, what):
        """The completion runs forward, agrees with its total and with the time that passed, and
        lies where the clock as set put the session (real moments plus the offset)."""
        print(f"    {what}: started_at {body['started_at']}, stopped_at {body['stopped_at']}, "
              "intervals " + ", ".join(f"{i['started_at']} - {i['stopped_at']}"
                                       for i in body["intervals"])
              + f", total_seconds {body['total_seconds']}", flush=True)
        moments = [body["started_at"]]
        for interval in body["intervals"]:
            moments += [interval["started_at"], interval["stopped_at"]]
        moments.append(body["stopped_at"])
        seconds = [moment(text) for text in moments]
        check(all(a <= b for a, b in zip(seconds, seconds[1:])),
              f"{what}: started_at, the intervals and stopped_at run forward")
        lengths = sum(moment(i["stopped_at"]) - moment(i["started_at"]) for i in body["intervals"])
        span = moment(body["stopped_at"]) - moment(body["started_at"])
        total = body["total_seconds"]
        check(abs(total - lengths) <= 1 and abs(total - span) <= 1,
              f"{what}: total_seconds {total} agrees with the intervals ({lengths:.0f} s) and "
              f"with stopped_at - started_at ({span:.0f} s)")
        check(abs(total - (stopped - started)) <= SLACK_SECONDS,
              f"{what}: total_seconds {total} is the time that passed ({stopped - started:.0f} s)")
        check(abs(moment(body["stopped_at"]) - (stopped + offset)) <= SLACK_SECONDS
              and abs(moment(body["started_at"]) - (started + offset)) <= SLACK_SECONDS,
              f"{what}: the session lies on the clock as set ({offset:+d} s)")

    def set_back_two_hours(self, program):
        print("set back 2 h while tracking", flush=True)
        since = len(self.stand_in.requests())
        program.click("start")
        start = wait_for(lambda: self.requests_of("sessions/start", since), 20, "sessions/start")
        started = time.time()
        session = start[0]["json"]["session_uuid"]
        self.idles(program, RUN_SECONDS)
        self.clock_set_back(2 * HOUR)
        self.idles(program, RUN_SECONDS)
        program.capture("03-tracking-set-back-2h")
        program.click("stop")
        stopped = time.time()
        body = self.completion(session, since, 20)
        self.check_completion(body, started, stopped, self.clock.offset, "set back 2 h")
        program.capture("03-stopped-2h")

    def set_back_eight_days_offline(self, program):
        print("set back 8 days more with the service down", flush=True)
        since = len(self.stand_in.requests())
        self.stand_in.refuse_connections()
        program.click("start")
        rows = wait_for(lambda: self.query(
            "SELECT session_id FROM upload_queue WHERE type = 'startSession'"), 20,
            "the session's start in the queue")
        started = time.time()
        session = rows[0]["session_id"].upper()
        self.idles(program, RUN_SECONDS)
        self.clock_set_back(8 * DAY)
        self.idles(program, RUN_SECONDS)
        program.click("stop")
        stopped = time.time()
        wait_for(lambda: self.query("SELECT id FROM upload_queue WHERE type = 'heartbeat'"), 20,
                 "the completion in the queue")
        self.stand_in.resume()
        body = self.completion(session, since, OFFLINE_RETRY_SECONDS)
        self.check_completion(body, started, stopped, self.clock.offset, "set back 8 days offline")
        starts = [r["json"] for r in self.requests_of("sessions/start", since)
                  if r["json"]["session_uuid"] == session]
        print(f"    sessions/start started_at: {[s['started_at'] for s in starts]}", flush=True)
        check(starts and starts[-1]["started_at"] == body["started_at"],
              "the start the service gets last says what the completion says")
        program.capture("04-stopped-8-days-back")

    def run(self):
        try:
            self.desktop.start()
            self.start_stand_in()
            program = self.first_start()
            self.sign_in(program)
            self.set_back_two_hours(program)
            self.set_back_eight_days_offline(program)
            program.terminate()
            self.no_sanitizer_report()
        finally:
            self.finish()
            self.desktop.stop()
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    return run_main(ClockRun, __doc__)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

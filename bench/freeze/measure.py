#!/usr/bin/python3
"""The window's freezes while a session is tracked, as a window manager sees them: the client,
signed in against the HR service's stand-in on the end-to-end run's desktop (Xvfb, openbox, bus,
keyring, tray host) with a company that captures every minute, has its window shown while
bench/freeze/wm_ping.cpp sends it a _NET_WM_PING every 10 ms. The pings begin a few seconds
before Start is clicked and go on for --seconds after it, so they see the Start and the captures
at 60, 120, 180 s and so on.

With --slow-sync-ms (300 unless 0 is given) the client runs under bench/freeze/slow_sync.c, which
makes every fsync and fdatasync that long, as a network or encrypted home under load does; every
sync is logged with its thread. --screen sets the Xvfb screen (1280x900 unless given; 3840x2160 is
one 4K screen, 7680x2160 two side by side: Xvfb has one RandR output, so the X11 capturer takes
them as one image of the same pixels).

--app measures another build of the program (the one before a change) with this build's tools.
--baseline pings bench/footprint's tiny Qt Widgets program instead, on the same desktop for the
same time: what the machine alone adds to a window's answers.

--slow-keyring gui|worker: a token refresh saves the new tokens while the desktop's keyring does
not answer for --keyring-stall-s seconds (30 unless given), as one that waits for its unlock
prompt: the run's gnome-keyring-daemon is stopped (SIGSTOP) and then let go on (SIGCONT). With
"gui" the access token expires 50 s after Start and the stall begins then: the first capture's
live heartbeat, on the GUI thread, meets the expired token and refreshes. With "worker" the
stand-in answers the first screenshot upload (after the first capture) with 401 and holds the
refresh's answer for 28 s (the client gives up on a silent server after 30), and the stall begins
83 s after Start, before that answer: the upload worker's save of the new tokens waits for the
keyring across the second capture's heartbeat (give it a stall of 60 s). libsecret gives up on a
keyring that does not answer after about 50 s. The stall is printed and kept in freeze.json, and
--summarise gives the longest freeze within it (with 3 s after its end).
--nice N gives Xvfb, the program and the prober the nice value N (every thread of each), so that
a machine busy with other work delays the pings less; --realtime N runs them round-robin at
real-time priority N instead (as root), so that other work on the machine delays them only when
they wait for one another or for the disk. The runs compared should use the same.

Prints, and writes to --artifacts as freeze.json: the longest wait of a ping, the pings that
waited longer than 50 ms, every freeze longer than 20 ms with its time after the Start click, and
the syncs during the pings by thread (the GUI thread is "main") and file.

--summarise DIR... prints one line per earlier run (its freeze.json and app.log): the longest
freeze at Start (its first 5 s), around the captures (from 5 s before to 3 s after each
announcement of a saved screenshot), and elsewhere, with the syncs of the GUI thread and of the
others.

Run it from a release build, inside a private bus:

  tests/support/with-private-bus bench/freeze/measure.py --build build/release \\
      --artifacts /tmp/freeze-slow-disk --slow-sync-ms 300
  tests/support/with-private-bus bench/freeze/measure.py --build build/release \\
      --artifacts /tmp/freeze-4k --slow-sync-ms 0 --screen 3840x2160
"""

import argparse
import calendar
import collections
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import clockwarden_e2e as e2e  # noqa: E402

# Pings before the Start click, so that its freeze is seen whole.
LEAD_S = 5


class PreloadedProgram(e2e.Program):
    """The client, started with the slow-sync preload (when one is given)."""

    environment = {}

    def start(self):
        with open(self.output_path, "a") as output:
            self.process = subprocess.Popen([self.path], stdout=output, stderr=subprocess.STDOUT,
                                            env={**os.environ, **self.environment})


def read_syncs(path, begin, end):
    """The sync log's lines whose call began within [begin, end] (monotonic seconds)."""
    syncs = []
    if not os.path.exists(path):
        return syncs
    with open(path) as file:
        for line in file:
            parts = line.rstrip("\n").split(" ", 5)
            if len(parts) < 6 or not begin <= float(parts[0]) <= end:
                continue
            syncs.append({"at": float(parts[0]) - begin, "ms": float(parts[1]),
                          "thread": parts[3], "name": parts[4], "file": parts[5]})
    return syncs


def file_kind(path):
    """The kind of file a sync was for. A file written through a temporary file is synced before
    it has a name: /proc names it "#<inode> (deleted)" in its folder."""
    name = os.path.basename(path)
    if name.endswith("-wal"):
        return "database log (-wal)"
    if name.endswith(".sqlite"):
        return "database"
    if name.endswith("preferences.ini.lock"):
        return "preferences lock file"
    if "/captures/" in path:
        return "screenshot file"
    if "/TembrixClockwarden/" in path and "/config/" in path:
        return "preferences file"
    if "/session-stops/" in path:
        return "session stop record"
    return name


class KeyringStall:
    """Stops the run's gnome-keyring-daemon at a moment after the Start click, for a while; with
    expire_token, the stand-in expires the access token at the same moment."""

    def __init__(self, run, after_start_s, stall_s, expire_token):
        self.run = run
        self.after_start_s = after_start_s
        self.stall_s = stall_s
        self.expire_token = expire_token
        self.daemon = next(p for p in run.desktop.processes
                           if "gnome-keyring-daemon" in " ".join(p.args))
        self.thread = None
        self.cancelled = threading.Event()
        self.times = {}

    def begin(self, click_wall):
        self.thread = threading.Thread(target=self.stall, args=(click_wall,), daemon=True)
        self.thread.start()

    def stall(self, click_wall):
        if self.cancelled.wait(max(0.0, click_wall + self.after_start_s - time.time())):
            return
        self.daemon.send_signal(signal.SIGSTOP)
        self.times["from_s"] = round(time.time() - click_wall, 1)
        try:
            if self.expire_token:
                self.run.stand_in.control("POST", "tokens/expire")
            self.cancelled.wait(self.stall_s)
        finally:
            self.daemon.send_signal(signal.SIGCONT)
            self.times["to_s"] = round(time.time() - click_wall, 1)

    def end(self):
        self.cancelled.set()
        if self.thread:
            self.thread.join()


def summarise(pings, syncs, click_wall):
    freezes = [{"after_start_s": round(f["wall_start"] - click_wall, 1),
                "ms": round(f["longest_ms"], 1)} for f in pings["freezes"]]
    by_thread = collections.Counter(s["thread"] for s in syncs)
    by_file = collections.Counter((s["thread"], file_kind(s["file"])) for s in syncs)
    return {
        "pings": pings["pings"],
        "unanswered at the end": pings["pings"] - pings["answered"],
        "median wait ms": pings["median_ms"],
        "99th percentile wait ms": pings["p99_ms"],
        "longest wait ms": pings["longest_ms"],
        "pings over 50 ms": pings["over_50_ms"],
        "freezes over 20 ms": freezes,
        "syncs by thread": dict(by_thread),
        "syncs by thread and file": {f"{t}: {k}": n for (t, k), n in sorted(by_file.items())},
        "syncs": syncs,
    }


def prioritise(pid, args):
    """Every thread of the process gets the nice value or the real-time priority of the
    arguments; threads it starts later inherit it."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            if args.realtime:
                os.sched_setscheduler(int(tid), os.SCHED_RR, os.sched_param(args.realtime))
            elif args.nice:
                os.setpriority(os.PRIO_PROCESS, int(tid), args.nice)
        except (ProcessLookupError, FileNotFoundError):
            pass  # ended meanwhile


def log_times(log, text):
    """The wall-clock times (seconds since the epoch) of the app.log lines that hold text."""
    times = []
    for line in log.splitlines():
        if text in line and line.startswith("["):
            stamp = line[1:line.index("]")]
            times.append(calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S"))
                         + float(stamp[19:-1] or 0))
    return times


def classify(result, log):
    """The longest freeze at Start, around the captures and elsewhere, in ms; times after Start
    are taken from the log, whose start line comes a moment after the click."""
    started = log_times(log, "Tracking started")
    if not started:
        return {}
    captures = [t - started[0] for t in log_times(log, "handleCaptureComplete received")]
    stall = result.get("keyring stall", {})
    longest = {"at Start": 0.0, "around captures": 0.0, "elsewhere": 0.0}
    if stall:
        longest["in the keyring stall"] = 0.0
    for freeze in result["freezes over 20 ms"]:
        at = freeze["after_start_s"]
        if stall and stall.get("from_s", 1e9) <= at <= stall.get("to_s", -1e9) + 3:
            where = "in the keyring stall"
        elif -1 <= at <= 5:
            where = "at Start"
        elif any(c - 5 <= at <= c + 3 for c in captures):
            where = "around captures"
        else:
            where = "elsewhere"
        longest[where] = max(longest[where], freeze["ms"])
    return {"captures after Start s": [round(c, 1) for c in captures],
            "longest freeze ms": longest}


def summarise_runs(folders):
    print("run | longest | at Start | around captures | elsewhere | in the keyring stall | >50 ms | "
          "GUI-thread syncs | other syncs")
    for folder in folders:
        with open(os.path.join(folder, "freeze.json")) as file:
            result = json.load(file)
        log_path = os.path.join(folder, "app.log")
        log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
        longest = classify(result, log).get("longest freeze ms", {})
        threads = result["syncs by thread"]
        print(f"{os.path.basename(folder.rstrip('/'))} | {result['longest wait ms']:.0f} | "
              f"{longest.get('at Start', 0):.0f} | {longest.get('around captures', 0):.0f} | "
              f"{longest.get('elsewhere', 0):.0f} | "
              f"{longest.get('in the keyring stall', 0):.0f} | {result['pings over 50 ms']} | "
              f"{threads.get('main', 0)} | {threads.get('worker', 0)}")


def load_average():
    with open("/proc/loadavg") as file:
        return file.read().split()[:3]


def measure_baseline(args, run, prober, result):
    """The tiny program's window, pinged for as long as the client's would be."""
    tiny = os.path.join(os.path.abspath(args.build), "bench/clockwarden-tiny-widgets")
    process = subprocess.Popen([tiny], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = e2e.wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
            capture_output=True, text=True).stdout.split(), 30, "the tiny program's window")[0]
        prioritise(process.pid, args)
        ping = subprocess.Popen([prober, "--window", window,
                                 "--seconds", str(LEAD_S + args.seconds)],
                                stdout=subprocess.PIPE, text=True)
        prioritise(ping.pid, args)
        output, _ = ping.communicate(timeout=LEAD_S + args.seconds + 60)
        result.update(summarise(json.loads(output), [], time.time() - args.seconds))
        result["captures"] = 0
        result["program"] = tiny
        result["load average after"] = load_average()
    finally:
        process.terminate()
        process.wait(10)
    return result


def measure(args):
    build = os.path.abspath(args.build)
    app = os.path.abspath(args.app) if args.app else os.path.join(build,
                                                                    "src/app/tembrix-clockwarden")
    server = os.path.join(build, "tests/support/fake-hr-server/clockwarden-fake-hr-server")
    prober = os.path.join(build, "bench/clockwarden-wm-ping")
    preload = os.path.join(build, "bench/libclockwarden-slow-sync.so")
    e2e.Desktop.screen = args.screen + "x24"
    run = e2e.Run(argparse.Namespace(app=app, server=server, artifacts=args.artifacts))
    sync_log = os.path.join(run.artifacts, "syncs.log")
    result = {"program": app, "screen": args.screen, "slow sync ms": args.slow_sync_ms,
              "seconds": args.seconds, "nice": args.nice, "realtime": args.realtime, "load average before": load_average()}
    stall = None
    try:
        run.desktop.start()
        prioritise(run.desktop.processes[0].pid, args)  # Xvfb
        if args.baseline:
            return measure_baseline(args, run, prober, result)
        run.stand_in.start()
        run.stand_in.set_configuration(screenshot_interval_minutes=1, idle_minutes_threshold=30,
                                       latest_client_version_linux="1.4.3", app_timezone="UTC")
        run.store_endpoint()
        program = run.first_start()
        run.sign_in(program)
        program.terminate()

        if args.slow_sync_ms > 0:
            PreloadedProgram.environment = {"LD_PRELOAD": preload,
                                            "CLOCKWARDEN_SLOW_SYNC_MS": str(args.slow_sync_ms),
                                            "CLOCKWARDEN_SYNC_LOG": sync_log}
        run.program_class = PreloadedProgram
        # Without a cached configuration the start asks the stand-in, which tells when it is done.
        os.remove(os.path.join(run.config_dir, "config.json"))
        before = len(run.stand_in.requests())
        program = run.new_program()
        program.start()
        program.find_window()
        e2e.wait_for(lambda: run.requests_of("/employees/config", before), 30,
                     "the configuration fetch at start")
        prioritise(program.process.pid, args)
        # Start is on once the configuration is applied; the tracker's page is then drawn.
        time.sleep(2)
        program.click("tracker")

        pings_from = time.monotonic()
        ping = subprocess.Popen([prober, "--window", program.window,
                                 "--seconds", str(LEAD_S + args.seconds)],
                                stdout=subprocess.PIPE, text=True)
        prioritise(ping.pid, args)
        if args.slow_keyring == "worker":
            run.stand_in.control("POST", "faults", {"route": "screenshots", "status": 401,
                                                    "times": 1})
            run.stand_in.control("POST", "faults", {"route": "refresh", "kind": "delay",
                                                    "delayMs": 28000, "times": 1})
            stall = KeyringStall(run, 83, args.keyring_stall_s, False)
        elif args.slow_keyring == "gui":
            stall = KeyringStall(run, 50, args.keyring_stall_s, True)
        time.sleep(LEAD_S)
        starts = len(run.requests_of("sessions/start"))
        click_wall = time.time()
        program.click("start")
        if stall:
            stall.begin(click_wall)
        e2e.wait_for(lambda: len(run.requests_of("sessions/start")) > starts, 20,
                     "sessions/start")
        output, _ = ping.communicate(timeout=LEAD_S + args.seconds + 60)
        pings_to = time.monotonic()
        if stall:
            stall.end()
            result["keyring stall"] = {"who refreshes": args.slow_keyring, **stall.times}
        if ping.returncode != 0:
            raise e2e.Failure(f"the ping prober ended with status {ping.returncode}")
        captures = run.app_log().count("handleCaptureComplete received")
        result.update(summarise(json.loads(output), read_syncs(sync_log, pings_from, pings_to),
                                click_wall))
        result["captures"] = captures
        result.update(classify(result, run.app_log()))
        result["load average after"] = load_average()
        program.capture("window")
    finally:
        if stall:
            stall.end()
        for program in run.programs:
            program.kill()
        run.collect()
        run.stand_in.stop()
        run.desktop.stop()
    return result


def report(result):
    print(f"{result['program']}")
    print(f"screen {result['screen']}, syncs slowed by {result['slow sync ms']} ms, "
          f"{result['seconds']} s after Start, {result['captures']} screenshots saved; "
          f"load average {' '.join(result['load average before'])} before, "
          f"{' '.join(result['load average after'])} after; nice {result['nice']}, real-time priority {result['realtime']}")
    if "keyring stall" in result:
        stall = result["keyring stall"]
        print(f"  keyring stopped from {stall.get('from_s')} s to {stall.get('to_s')} s after "
              f"Start; the {stall['who refreshes']} thread meets the expired token")
    print(f"  pings: {result['pings']}, median wait {result['median wait ms']:.1f} ms, "
          f"99th percentile {result['99th percentile wait ms']:.1f} ms, "
          f"longest {result['longest wait ms']:.1f} ms, {result['pings over 50 ms']} over 50 ms")
    for freeze in result["freezes over 20 ms"]:
        print(f"  freeze {freeze['ms']:7.1f} ms at {freeze['after_start_s']:+7.1f} s")
    for key, count in result["syncs by thread and file"].items():
        print(f"  syncs, {key}: {count}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--summarise", nargs="+", metavar="DIR")
    parser.add_argument("--build")
    parser.add_argument("--artifacts")
    parser.add_argument("--screen", default="1280x900")
    parser.add_argument("--slow-sync-ms", type=int, default=300)
    parser.add_argument("--seconds", type=int, default=200)
    parser.add_argument("--app")
    parser.add_argument("--nice", type=int, default=0)
    parser.add_argument("--realtime", type=int, default=0)
    parser.add_argument("--baseline", action="store_true")
    parser.add_argument("--slow-keyring", choices=["gui", "worker"])
    parser.add_argument("--keyring-stall-s", type=int, default=30)
    args = parser.parse_args()
    if args.summarise:
        summarise_runs(args.summarise)
        return 0
    if not args.build or not args.artifacts:
        parser.error("--build and --artifacts are needed for a run")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("run inside a private bus: tests/support/with-private-bus", file=sys.stderr)
        return 2
    try:
        result = measure(args)
    except e2e.Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    with open(os.path.join(os.path.abspath(args.artifacts), "freeze.json"), "w") as file:
        json.dump(result, file, indent=1)
    report(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())

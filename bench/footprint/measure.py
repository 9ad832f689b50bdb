#!/usr/bin/python3
"""Footprint of the client beside a tiny Qt Widgets program and Workrave (a break reminder that
watches input all day), under the same Xvfb, openbox, bus, keyring and tray host (those of the
end-to-end run), measured the way users run it and sampled side by side.

The measured programs run on the cores of --cpus (taskset); this script, the desktop (Xvfb,
openbox, keyring, tray host), the HR service's stand-in, the input generator and the start-time
watcher run on --desktop-cpus, so that none of them competes with a measured program. CPU is the
scheduler's run time of every thread (/proc/<pid>/task/<tid>/schedstat, nanoseconds); a thread
that ends within a window counts up to its last reading, taken every second. Wake-ups are a
thread's voluntary context switches (it slept and was woken); preemptions, its involuntary ones,
are given apart: they follow the machine's load, not the program. Each window also gives how busy
the machine and the measured cores were (/proc/stat) and the load average.

  start  time from start to the first window mapped, told by the X server's MapNotify
         (bench/footprint/map_watch.cpp), signed out and signed in with a cached configuration;
         client and tiny program start in turn, the first of each pair alternating, the first
         pair of each kind dropped as warm-up; --runs pairs are kept. Medians, ranges and the
         load average before each pair. Then the shared objects each program has loaded once its
         window is mapped, grouped by Debian package.
  steady --series series, each starting the client, Workrave and the tiny program afresh in a
         rotated order. The client is hidden the user's way: its window's close button, then
         "Minimize to Tray" in the question; it is shown again from the tray icon to start and
         stop tracking. Workrave's and the tiny program's windows are unmapped. Each series
         samples all three in the same windows of --seconds: one with the client signed in and
         not tracking; --rounds rounds with the client tracking against the stand-in (idle after
         30 minutes, no capture within the rounds), each a window without input and one with the
         input load of bench/footprint/input_load.py (--moves pointer moves and --keys key
         presses a second, no window focused); then, with the client restarted for a company
         that captures every minute, --capture-windows windows without input. Every figure is
         given as the median and range over the series' windows, window by window against
         Workrave's.
  drain  with --drain N: the client tracking, N heartbeat tasks put into its queue while the
         stand-in holds every heartbeat answer --drain-delay-ms, three times: the window hidden
         to the tray, its Tracker tab shown, its Summary tab shown; the client's CPU per
         delivered task, the GUI thread's apart, over each drain; then curl sending N such POSTs
         on one connection against the same stand-in and delay.
  long   with --long-minutes M, the last series' client keeps tracking and its RSS and PSS are
         read again M minutes after its session started.

Run it from a release build, inside a private bus, after bench/setup (which installs Workrave and
python3-xlib), with the measured cores apart from the rest:

  taskset -c 0-5 tests/support/with-private-bus bench/footprint/measure.py \\
      --build build/release --cpus 6-7 --desktop-cpus 0-5

--start-only measures the start times alone (no Workrave needed), in a few minutes.
"""

import argparse
import json
import math
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import clockwarden_e2e as e2e  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIRST_CAPTURE_S = 60
# Started input reaches its rate, and stopped input its end, before a window samples.
SETTLE_S = 3
# Workrave asks for a micro-break after three minutes of continuous input.
WORKRAVE_MICRO_BREAK_S = 180
PROGRAMS = ("client", "Workrave", "tiny")


def cores(text):
    found = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        found.update(range(int(first), int(last or first) + 1))
    return found


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as file:
        for line in file:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values["Rss"], values["Pss"]


def thread_reading(pid, tid):
    """(name, run ns, voluntary switches, involuntary switches) of one thread; the process's
    first thread is named "main"."""
    base = f"/proc/{pid}/task/{tid}"
    with open(f"{base}/comm") as file:
        name = "main" if int(tid) == pid else file.read().strip()
    with open(f"{base}/schedstat") as file:
        run_ns = int(file.read().split()[0])
    voluntary = involuntary = 0
    with open(f"{base}/status") as file:
        for line in file:
            if line.startswith("voluntary_ctxt_switches"):
                voluntary = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches"):
                involuntary = int(line.split()[1])
    return name, run_ns, voluntary, involuntary


def threads(pid):
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            found[tid] = thread_reading(pid, tid)
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended meanwhile
    return found


class ThreadLedger:
    """Every thread of one program seen over a window: its reading at the window's start (zero for
    a thread born within it) and its latest one, so a thread that ends mid-window still counts up
    to its last reading."""

    def __init__(self, pid):
        self.pid = pid
        self.first = threads(pid)
        self.last = dict(self.first)

    def update(self):
        for tid, reading in threads(self.pid).items():
            if tid not in self.first:
                self.first[tid] = (reading[0], 0, 0, 0)
            self.last[tid] = reading

    def result(self, seconds):
        self.update()
        rss, pss = memory_kib(self.pid)
        per_thread = {}
        for tid, (name, run_ns, voluntary, involuntary) in self.last.items():
            _, run0, voluntary0, involuntary0 = self.first[tid]
            cpu, wakeups, preemptions = per_thread.get(name, (0, 0, 0))
            per_thread[name] = (cpu + run_ns - run0, wakeups + voluntary - voluntary0,
                                preemptions + involuntary - involuntary0)
        cpu_ns = sum(cpu for cpu, _, _ in per_thread.values())
        return {"seconds": seconds, "cpu_ms": cpu_ns / 1e6,
                "cpu_percent": 100 * cpu_ns / 1e9 / seconds, "rss_kib": rss, "pss_kib": pss,
                "threads": len(threads(self.pid)),
                "wakeups_per_s": sum(w for _, w, _ in per_thread.values()) / seconds,
                "preemptions_per_s": sum(p for _, _, p in per_thread.values()) / seconds,
                "per_thread": {name: {"cpu_ms": cpu / 1e6, "wakeups_per_s": wakeups / seconds,
                                      "preemptions_per_s": preemptions / seconds}
                               for name, (cpu, wakeups, preemptions) in per_thread.items()}}


def cpu_times():
    """{cpu number: (busy, total)} in clock ticks, from /proc/stat."""
    times = {}
    with open("/proc/stat") as file:
        for line in file:
            if line.startswith("cpu") and line[3].isdigit():
                fields = line.split()
                values = [int(value) for value in fields[1:]]
                idle = values[3] + values[4]
                times[int(fields[0][3:])] = (sum(values) - idle, sum(values))
    return times


def busy_percent(before, after, which=None):
    busy = total = 0
    for cpu, (busy1, total1) in after.items():
        if which is not None and cpu not in which:
            continue
        busy0, total0 = before.get(cpu, (0, 0))
        busy += busy1 - busy0
        total += total1 - total0
    return 100 * busy / total if total else 0.0


class Machine:
    """How busy the machine was over a window."""

    def __init__(self, measured):
        self.measured = measured
        self.times = cpu_times()

    def result(self):
        after = cpu_times()
        return {"load average": os.getloadavg()[0],
                "machine busy %": busy_percent(self.times, after),
                "measured cores busy %": busy_percent(self.times, after, self.measured)}


def sample_together(pids, seconds, measured):
    """One window over every program at once: {name: figures, "machine": load}."""
    ledgers = {name: ThreadLedger(pid) for name, pid in pids.items()}
    machine = Machine(measured)
    started = time.monotonic()
    while True:
        left = started + seconds - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(1.0, left))
        for ledger in ledgers.values():
            ledger.update()
    elapsed = time.monotonic() - started
    window = {name: ledger.result(elapsed) for name, ledger in ledgers.items()}
    window["machine"] = machine.result()
    return window


def time_to_mapped(watch, command):
    answer = subprocess.run([watch, "--timeout", "30", "--", *command], capture_output=True,
                            text=True)
    if answer.returncode != 0:
        raise e2e.Failure(f"{command[-1]}: {answer.stderr.strip()}")
    return float(answer.stdout) / 1000


def alternating_starts(watch, client, tiny, runs):
    """Start times of the two programs started in turn, the first of each pair alternating, with
    the load average before each pair; the first pair warms the caches and is dropped."""
    times, loads = {"client": [], "tiny": []}, []
    commands = {"client": client, "tiny": tiny}
    for run in range(runs + 1):
        load = os.getloadavg()[0]
        order = ("client", "tiny") if run % 2 == 0 else ("tiny", "client")
        for name in order:
            measured = time_to_mapped(watch, commands[name])
            if run > 0:
                times[name].append(measured)
        if run > 0:
            loads.append(load)
    return times, loads


def loaded_objects(pid):
    """The shared objects mapped into the process."""
    found = set()
    with open(f"/proc/{pid}/maps") as file:
        for line in file:
            parts = line.split(None, 5)
            if len(parts) == 6 and ".so" in os.path.basename(parts[5].strip()):
                found.add(parts[5].strip())
    return found


def packages_of(paths):
    """{path: Debian package}, "?" where dpkg knows none."""
    owners = {path: "?" for path in paths}
    if not paths:
        return owners
    answer = subprocess.run(["dpkg", "-S", *sorted(paths)], capture_output=True, text=True)
    for line in answer.stdout.splitlines():
        package, _, path = line.partition(": ")
        for candidate in (path, os.path.realpath(path)):
            if candidate in owners:
                owners[candidate] = package.split(":")[0]
    # dpkg names a file by the path it installed, which may be the target of the mapped link.
    for path in owners:
        if owners[path] == "?":
            real = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True,
                                  text=True).stdout.partition(": ")[0]
            owners[path] = real.split(":")[0] if real else "?"
    return owners


def objects_once_mapped(program_command):
    """The shared objects of one start of the program, read once its window is mapped."""
    process = subprocess.Popen(program_command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for(lambda: visible_windows(process.pid), 30, f"{program_command[-1]}'s window")
        time.sleep(1)
        return loaded_objects(process.pid)
    finally:
        process.terminate()
        process.wait(10)


def visible_windows(pid):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                          capture_output=True, text=True).stdout.split()


def unmap_all(pid):
    for window in visible_windows(pid):
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=False)


def wait_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


def focused_window():
    answer = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True)
    return answer.stdout.strip()


def window_state(window):
    """The ICCCM state the window manager gives the window: "Normal", "Iconic" or "Withdrawn"
    (also when the property is gone)."""
    answer = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True)
    for state in ("Normal", "Iconic"):
        if f"window state: {state}" in answer.stdout:
            return state
    return "Withdrawn"


class InputLoad:
    """bench/footprint/input_load.py while a window samples."""

    def __init__(self, args):
        self.command = ["/usr/bin/python3", os.path.join(HERE, "input_load.py"),
                        "--moves", str(args.moves), "--keys", str(args.keys)]
        self.process = None
        self.reports = []

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, text=True)
        time.sleep(SETTLE_S)
        return self

    def __exit__(self, *_):
        self.process.terminate()
        output, _ = self.process.communicate(10)
        if self.process.returncode != 0:
            raise e2e.Failure(f"input_load.py ended with status {self.process.returncode}")
        self.reports.append(output.strip())
        time.sleep(SETTLE_S)


class PinnedProgram(e2e.Program):
    """The client, started on the measured cores."""

    cpus = None

    def start(self):
        with open(self.output_path, "a") as output:
            self.process = subprocess.Popen(["taskset", "-c", self.cpus, self.path],
                                            stdout=output, stderr=subprocess.STDOUT)


class Bench:
    """The end-to-end run's desktop and stand-in, and the client driven as a user does."""

    def __init__(self, args, app, server):
        PinnedProgram.cpus = args.cpus
        self.args = args
        self.run = e2e.Run(argparse.Namespace(app=app, server=server, artifacts=args.artifacts))
        self.run.program_class = PinnedProgram
        self.measured = cores(args.cpus)
        self.program = None

    def pinned(self, command):
        return ["taskset", "-c", self.args.cpus, *command]

    def configure(self, capture_minutes):
        """The company the next start of the client fetches: no cached configuration, so the
        start asks the stand-in."""
        self.run.stand_in.set_configuration(idle_minutes_threshold=30,
                                            screenshot_interval_minutes=capture_minutes)
        config = os.path.join(self.run.config_dir, "config.json")
        if os.path.exists(config):
            os.remove(config)

    def start_client(self):
        before = len(self.run.stand_in.requests())
        program = self.run.new_program()
        program.start()
        program.find_window()
        e2e.wait_for(lambda: self.run.requests_of("/employees/config", before), 30,
                     "the configuration fetch at start")
        # Start is on once the configuration is applied; the tracker's page is then drawn.
        time.sleep(2)
        self.program = program
        return program

    def hide_to_tray(self, others=()):
        """The window's close button, then "Minimize to Tray" in the question it asks. The other
        programs' windows are unmapped first, so that none takes the keys; a try that ends
        elsewhere (a window that took the focus) is undone and made again."""
        program = self.program
        for attempt in range(3):
            for pid in others:
                unmap_all(pid)
            e2e.run("xdotool", "windowactivate", "--sync", program.window)
            e2e.run("wmctrl", "-i", "-c", program.window)
            dialog = e2e.wait_for(program.dialog, 10, "the close question")
            e2e.run("xdotool", "windowactivate", "--sync", dialog)
            try:
                e2e.wait_for(lambda: focused_window() == dialog, 5, "the question's focus")
            except e2e.Failure:
                pass  # tried anyway: the check below tells

            # "Minimize" holds the focus; "Minimize to Tray" is next.
            time.sleep(0.5)
            e2e.run("xdotool", "key", "Tab", "space")
            try:
                e2e.wait_for(lambda: window_state(program.window) == "Withdrawn"
                             and program.dialog() is None, 10, "the window hidden to the tray")
                return
            except e2e.Failure:
                print(f"  hiding to the tray, try {attempt + 1}: the window is "
                      f"{window_state(program.window)}", flush=True)
                if program.dialog():
                    e2e.run("xdotool", "key", "--window", program.dialog(), "Escape")
                if window_state(program.window) != "Normal":
                    e2e.run("xdotool", "windowmap", "--sync", program.window)
                time.sleep(1)
        raise e2e.Failure("the window could not be hidden to the tray")

    def show_from_tray(self, others=()):
        """A click on the client's tray icon (Workrave and the tiny program have icons too); the
        other programs' windows are unmapped, so that none lies over the client's."""
        for pid in others:
            unmap_all(pid)
        bus = e2e.dbus.SessionBus()
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name, path in reversed(self.run.desktop.tray_items()):
            try:
                owner = int(daemon.GetConnectionUnixProcessID(
                    name, dbus_interface="org.freedesktop.DBus"))
            except e2e.dbus.DBusException:
                continue  # a program that has ended
            if owner == self.program.process.pid:
                bus.get_object(name, path).Activate(
                    0, 0, dbus_interface="org.kde.StatusNotifierItem")
                break
        else:
            raise e2e.Failure("no tray icon of the client")
        e2e.wait_for(lambda: window_state(self.program.window) == "Normal", 10,
                     "the window shown from the tray")
        time.sleep(1)

    def start_tracking(self):
        before = len(self.run.stand_in.requests())
        self.program.click("tracker")
        self.program.click("start")
        e2e.wait_for(lambda: self.run.requests_of("sessions/start", before), 20,
                     "sessions/start")
        return time.monotonic()

    def stop_tracking(self):
        stops = self.run.app_log().count("Tracking stopped")
        self.program.click("tracker")
        self.program.click("stop")
        e2e.wait_for(lambda: self.run.app_log().count("Tracking stopped") > stops, 20,
                     "the stop")

    def end_client(self):
        self.program.terminate()
        self.program = None


def end_processes(processes):
    for process in processes:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def series(bench, args, tiny, number, load, capture_minutes):
    """One series: the three programs started afresh in a rotated order, then every window."""
    results = {"rounds": [], "capture": []}
    bench.configure(capture_minutes)
    order = PROGRAMS[number % 3:] + PROGRAMS[:number % 3]
    others = {}
    print(f"series {number + 1}: start order {', '.join(order)}", flush=True)
    try:
        for name in order:
            if name == "client":
                bench.start_client()
                bench.hide_to_tray([p.pid for p in others.values()])
            else:
                command = [tiny] if name == "tiny" else ["/usr/bin/workrave"]
                others[name] = subprocess.Popen(bench.pinned(command), stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL)
        pids = {"client": bench.program.process.pid, "Workrave": others["Workrave"].pid,
                "tiny": others["tiny"].pid}
        time.sleep(args.warm_up)
        for name in ("Workrave", "tiny"):
            unmap_all(pids[name])
        print("  window: client signed in and not tracking, no input", flush=True)
        results["signed in, not tracking"] = sample_together(pids, args.seconds, bench.measured)

        others_pids = [pids["Workrave"], pids["tiny"]]
        bench.show_from_tray(others_pids)
        started = bench.start_tracking()
        bench.hide_to_tray(others_pids)
        results["first capture"] = first_capture(pids["client"], started)
        wait_until(started + FIRST_CAPTURE_S + args.warm_up)
        for round_number in range(1, args.rounds + 1):
            for name in ("Workrave", "tiny"):
                unmap_all(pids[name])
            print(f"  round {round_number}: tracking, no input", flush=True)
            quiet = sample_together(pids, args.seconds, bench.measured)
            print(f"  round {round_number}: tracking, with input", flush=True)
            with load:
                busy = sample_together(pids, args.seconds, bench.measured)
            results["rounds"].append({"no input": quiet, "with input": busy})

        if args.long_minutes and number == args.series - 1:
            print(f"  tracking on until {args.long_minutes} minutes", flush=True)
            wait_until(started + args.long_minutes * 60)
            rss, pss = memory_kib(pids["client"])
            results["long"] = {"minutes": args.long_minutes, "rss_kib": rss, "pss_kib": pss}

        bench.show_from_tray(others_pids)
        bench.stop_tracking()
        bench.end_client()
        if args.capture_windows:
            bench.configure(1)
            bench.start_client()
            started = bench.start_tracking()
            bench.hide_to_tray(others_pids)
            pids["client"] = bench.program.process.pid
            # The windows begin between two captures: each holds one capture a minute.
            wait_until(started + FIRST_CAPTURE_S + args.warm_up)
            for window in range(1, args.capture_windows + 1):
                for name in ("Workrave", "tiny"):
                    unmap_all(pids[name])
                print(f"  capture window {window}: tracking, a capture a minute, no input",
                      flush=True)
                results["capture"].append(sample_together(pids, args.seconds, bench.measured))
            bench.show_from_tray(others_pids)
            bench.stop_tracking()
            bench.end_client()
        results["workrave windows"] = len(visible_windows(pids["Workrave"]))
    finally:
        if bench.program:
            bench.program.kill()
            bench.program = None
        end_processes(others.values())
    return results


def first_capture(pid, started):
    """The first capture's CPU (the tracking rate not yet taken off) and RSS around it."""
    wait_until(started + FIRST_CAPTURE_S - 15)
    ledger = ThreadLedger(pid)
    rss0, pss0 = memory_kib(pid)
    wait_until(started + FIRST_CAPTURE_S + 15)
    window = time.monotonic() - (started + FIRST_CAPTURE_S - 15)
    figures = ledger.result(window)
    return {"cpu_ms": figures["cpu_ms"], "window_s": window, "rss_before_kib": rss0,
            "rss_after_kib": figures["rss_kib"], "pss_before_kib": pss0,
            "pss_after_kib": figures["pss_kib"]}


def fill_heartbeats(run, count):
    """Queues count heartbeat tasks in the client's database, as a day offline leaves them."""
    path = os.path.join(run.data_dir, "clockwarden.sqlite")
    host = run.stand_in.origin.split("://", 1)[1].split(":")[0]
    connection = sqlite3.connect(path, timeout=30)
    try:
        now = time.time()
        rows = []
        for number in range(count):
            session = str(uuid.uuid4())
            body = json.dumps({"device_uuid": "D", "session_uuid": session, "task_id": "101",
                               "started_at": "2025-03-04T09:00:00+07:00", "total_seconds": 60,
                               "status": "active", "intervals": []}, separators=(",", ":"))
            rows.append((str(uuid.uuid4()), host, session, body, now - count + number))
        connection.executemany(
            "INSERT INTO upload_queue (id, domain_key, session_id, type, file_path, json_payload,"
            " retry_count, created_at, status, priority, next_attempt_at) VALUES "
            "(?, ?, ?, 'heartbeat', NULL, ?, 0, ?, 'pending', 100, 0);", rows)
        connection.commit()
    finally:
        connection.close()


def queued_heartbeats(run):
    rows = run.query("SELECT COUNT(*) AS n FROM upload_queue WHERE type = 'heartbeat'")
    return rows[0]["n"] if rows else 0


DRAIN_VIEWS = ("hidden to the tray", "Tracker shown", "Summary shown")


def drain(bench, args):
    """The client's CPU per delivered heartbeat over a drain while it tracks, hidden to the tray
    and with its Tracker or Summary tab on screen, and curl's per POST."""
    run = bench.run
    bench.configure(60)
    bench.start_client()
    started = bench.start_tracking()
    pid = bench.program.process.pid
    # Past the session's first capture and its heartbeat.
    wait_until(started + FIRST_CAPTURE_S + 10)
    run.stand_in.control("POST", "faults", {"route": "heartbeat", "kind": "delay", "times": -1,
                                            "delayMs": args.drain_delay_ms})
    results = {"delay_ms": args.drain_delay_ms, "views": {}}
    try:
        for view in DRAIN_VIEWS:
            if view == "hidden to the tray":
                bench.hide_to_tray()
            else:
                if window_state(bench.program.window) != "Normal":
                    bench.show_from_tray()
                bench.program.click("tracker" if view.startswith("Tracker") else "summary")
            time.sleep(args.warm_up / 3)
            print(f"drain: {args.drain} heartbeats, answers held {args.drain_delay_ms} ms, {view}",
                  flush=True)
            fill_heartbeats(run, args.drain)
            # The worker looks at its queue at least every 30 s; the drain begins with its first
            # delivery.
            e2e.wait_for(lambda: queued_heartbeats(run) < args.drain, 60, "the drain to begin")
            ledger = ThreadLedger(pid)
            machine = Machine(bench.measured)
            began = time.monotonic()
            while queued_heartbeats(run) > 0:
                time.sleep(0.2)
                ledger.update()
                if time.monotonic() - began > args.drain * (args.drain_delay_ms / 1000 + 1) + 60:
                    raise e2e.Failure("the drain did not end")
            client = ledger.result(time.monotonic() - began)
            client["machine"] = machine.result()
            client["tasks"] = args.drain - 1  # the first went before the ledger began
            results["views"][view] = client
        results["curl"] = curl_posts(bench, args)
    finally:
        run.stand_in.control("DELETE", "faults")
        if bench.program:
            if window_state(bench.program.window) != "Normal":
                bench.show_from_tray()
            bench.stop_tracking()
            bench.end_client()
    return results


def curl_posts(bench, args):
    """curl sending the same number of heartbeat POSTs with a bearer header, one process on one
    kept-alive connection, against the same stand-in and delay."""
    run = bench.run
    url = run.stand_in.base_url.rstrip("/") + "/hr/clockwarden/employees/sessions/heartbeat"
    with tempfile.NamedTemporaryFile("w", suffix=".curlrc", delete=False) as config:
        for number in range(args.drain):
            if number:
                config.write("next\n")
            body = json.dumps({"device_uuid": "D", "session_uuid": str(uuid.uuid4()),
                               "task_id": "101", "started_at": "2025-03-04T09:00:00+07:00",
                               "total_seconds": 60, "status": "active", "intervals": []},
                              separators=(",", ":"))
            config.write(f'url = "{url}"\n')
            config.write('header = "Authorization: Bearer curl-baseline"\n')
            config.write('header = "Content-Type: application/json"\n')
            config.write('header = "Accept: application/json"\n')
            config.write("data = " + json.dumps(body) + "\n")
            config.write('output = "/dev/null"\n')
        path = config.name
    try:
        started = time.monotonic()
        process = subprocess.Popen(bench.pinned(["curl", "--silent", "--config", path]))
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise e2e.Failure(f"curl ended with status {process.returncode}")
    finally:
        os.remove(path)
    return {"seconds": seconds, "requests": args.drain,
            "cpu_ms": (usage.ru_utime + usage.ru_stime) * 1000}


# --- Printing -------------------------------------------------------------------------------------

def spread(values, scale=1.0, digits=2):
    values = [value * scale for value in values]
    median = statistics.median(values)
    if len(values) == 1:
        return f"{median:.{digits}f}"
    return f"{median:.{digits}f} [{min(values):.{digits}f}–{max(values):.{digits}f}]"


def print_windows(title, windows):
    """One block per condition: every program's figures over its windows."""
    loads = [w["machine"] for w in windows]
    print(f"\n{title} ({len(windows)} window{'s' if len(windows) > 1 else ''} of "
          f"{windows[0]['client']['seconds']:.0f} s; median [range])")
    print(f"  machine: load average {spread([m['load average'] for m in loads], digits=1)}, "
          f"busy {spread([m['machine busy %'] for m in loads], digits=0)} %, measured cores "
          f"busy {spread([m['measured cores busy %'] for m in loads], digits=0)} %")
    for name in PROGRAMS:
        runs = [w[name] for w in windows]
        print(f"  {name:<9} CPU {spread([r['cpu_percent'] for r in runs], digits=3)} % of a core,"
              f" RSS {spread([r['rss_kib'] for r in runs], 1 / 1024, 1)} MiB,"
              f" PSS {spread([r['pss_kib'] for r in runs], 1 / 1024, 1)} MiB,"
              f" {runs[-1]['threads']} threads,"
              f" {spread([r['wakeups_per_s'] for r in runs])} wake-ups/s,"
              f" {spread([r['preemptions_per_s'] for r in runs])} preemptions/s")
        names = sorted({thread for r in runs for thread in r["per_thread"]},
                       key=lambda t: -statistics.median(
                           r["per_thread"].get(t, {"cpu_ms": 0})["cpu_ms"] for r in runs))
        for thread in names:
            def of(key):
                return [r["per_thread"].get(thread, {key: 0})[key] for r in runs]
            if max(of("wakeups_per_s")) > 0 or max(of("cpu_ms")) > 0:
                per_second = [ms / r["seconds"] for ms, r in zip(of("cpu_ms"), runs)]
                print(f"      {thread:<18} {spread(of('wakeups_per_s')):>20} wake-ups/s "
                      f"{spread(per_second, digits=3):>24} ms CPU/s")
    ratios(windows)


def ratios(windows):
    def median_of(name, key):
        return statistics.median(w[name][key] for w in windows)
    cpu = [w["client"]["cpu_ms"] / w["Workrave"]["cpu_ms"] for w in windows
           if w["Workrave"]["cpu_ms"]]
    if cpu:
        cpu_ratio = median_of("client", "cpu_ms") / median_of("Workrave", "cpu_ms")
        rss_ratio = median_of("client", "rss_kib") / median_of("Workrave", "rss_kib")
        print(f"  client against Workrave: CPU {cpu_ratio:.2f}x (ratio of medians; window by "
              f"window {spread(cpu)}), RSS {rss_ratio:.2f}x")


def print_input_cost(rounds):
    """What the input adds, round by round: each with-input window less its round's quiet one."""
    print("\ninput's cost (with input less no input, per round; median [range])")
    for name in PROGRAMS:
        quiet = [r["no input"][name] for r in rounds]
        busy = [r["with input"][name] for r in rounds]
        cpu = [b["cpu_percent"] - q["cpu_percent"] for q, b in zip(quiet, busy)]
        print(f"  {name:<9} CPU +{spread(cpu, digits=3)} % of a core")
        for thread in sorted({t for b in busy for t in b["per_thread"]}):
            added = [b["per_thread"].get(thread, {"wakeups_per_s": 0})["wakeups_per_s"]
                     - q["per_thread"].get(thread, {"wakeups_per_s": 0})["wakeups_per_s"]
                     for q, b in zip(quiet, busy)]
            if thread == "main" or max(abs(a) for a in added) >= 0.05:
                print(f"      {thread:<18} {spread(added):>22} wake-ups/s")


def print_steady(all_series):
    rounds = [r for s in all_series for r in s["rounds"]]
    print_windows("client signed in, not tracking, hidden to the tray; no input",
                  [s["signed in, not tracking"] for s in all_series])
    print_windows("client tracking, hidden to the tray; no input", [r["no input"] for r in rounds])
    print_windows("client tracking, hidden to the tray; with input",
                  [r["with input"] for r in rounds])
    captures = [w for s in all_series for w in s["capture"]]
    if captures:
        print_windows("client tracking, hidden to the tray, a capture a minute; no input",
                      captures)
    print_input_cost(rounds)
    for number, result in enumerate(all_series, 1):
        capture = result["first capture"]
        print(f"series {number}: first capture window {capture['cpu_ms']:.0f} ms CPU over "
              f"{capture['window_s']:.0f} s; RSS {capture['rss_before_kib'] / 1024:.1f} MiB "
              f"before, {capture['rss_after_kib'] / 1024:.1f} MiB 15 s after; Workrave showed "
              f"{result['workrave windows']} window(s) by the end")
        if "long" in result:
            long = result["long"]
            print(f"after {long['minutes']:.0f} minutes of tracking: RSS "
                  f"{long['rss_kib'] / 1024:.1f} MiB, PSS {long['pss_kib'] / 1024:.1f} MiB")


def print_drain(result):
    curl = result["curl"]
    print(f"\ndrain of {result['views'][DRAIN_VIEWS[0]]['tasks']} heartbeats while tracking, "
          f"answers held {result['delay_ms']} ms")
    for view, client in result["views"].items():
        tasks = client["tasks"]
        machine = client["machine"]
        print(f"  client, {view}: {client['seconds']:.1f} s, "
              f"{client['cpu_ms'] * 1000 / tasks:.0f} µs CPU per task, "
              f"{client['wakeups_per_s'] * client['seconds'] / tasks:.1f} wake-ups per task "
              f"(load average {machine['load average']:.1f}, measured cores busy "
              f"{machine['measured cores busy %']:.0f} %)")
        for thread, figures in sorted(client["per_thread"].items(),
                                      key=lambda t: -t[1]["cpu_ms"]):
            if figures["cpu_ms"] > 0:
                print(f"      {thread:<18} {figures['cpu_ms'] * 1000 / tasks:>8.0f} µs per task, "
                      f"{figures['wakeups_per_s'] * client['seconds'] / tasks:.1f} wake-ups per "
                      "task")
    print(f"  curl: {curl['seconds']:.1f} s, {curl['cpu_ms'] * 1000 / curl['requests']:.0f} µs "
          f"CPU per request")


def print_start(results):
    for name in ("client signed out", "client signed in"):
        times, loads = results["start"][name]
        client, tiny = times["client"], times["tiny"]
        median, tiny_median = statistics.median(client), statistics.median(tiny)
        print(f"start to window mapped, {name}: median {median * 1000:.0f} ms "
              f"[{min(client) * 1000:.0f}–{max(client) * 1000:.0f}]; tiny median "
              f"{tiny_median * 1000:.0f} ms [{min(tiny) * 1000:.0f}–{max(tiny) * 1000:.0f}]; "
              f"ratio of medians {median / tiny_median:.2f}; pair by pair "
              f"{spread([c / t for c, t in zip(client, tiny)])}; load average "
              f"{min(loads):.2f}–{max(loads):.2f}")
        print("    client " + ", ".join(f"{t * 1000:.0f}" for t in client))
        print("    tiny   " + ", ".join(f"{t * 1000:.0f}" for t in tiny))
    for state, objects in results.get("objects", {}).items():
        print_objects(state, objects)


def print_objects(state, objects):
    client, tiny = set(objects["client"]), set(objects["tiny"])
    owners = packages_of(client | tiny)
    print(f"\nshared objects once the window is mapped, {state}: client {len(client)}, tiny "
          f"{len(tiny)}")
    groups = {}
    for path in client - tiny:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        count, total, names = groups.get(owners[path], (0, 0, []))
        groups[owners[path]] = (count + 1, total + size, names + [os.path.basename(path)])
    print(f"  the client's {len(client - tiny)} more, by package (files, size on disk):")
    for package, (count, total, names) in sorted(groups.items(), key=lambda g: -g[1][1]):
        print(f"    {package:<34} {count:>3} {total / 1048576:>6.1f} MiB  "
              + ", ".join(sorted(names)))


# --- Main ---------------------------------------------------------------------------------------

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--seconds", type=float, default=120, help="length of each window")
    parser.add_argument("--series", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=2, help="rounds of each series")
    parser.add_argument("--capture-windows", type=int, default=2,
                        help="windows of each series with a capture a minute; 0 for none")
    parser.add_argument("--warm-up", type=float, default=30)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--moves", type=float, default=50, help="pointer moves a second")
    parser.add_argument("--keys", type=float, default=5, help="key presses a second")
    parser.add_argument("--cpus", help="the measured programs' cores, e.g. 6-7")
    parser.add_argument("--desktop-cpus", help="the cores of everything else, e.g. 0-5")
    parser.add_argument("--long-minutes", type=float, default=0,
                        help="read the last series' client's RSS again this long after its start")
    parser.add_argument("--drain", type=int, default=0, help="heartbeats of the drain; 0: none")
    parser.add_argument("--drain-delay-ms", type=int, default=50)
    parser.add_argument("--artifacts", default="/tmp/clockwarden-footprint")
    parser.add_argument("--start-only", action="store_true",
                        help="measure the start times only, without Workrave or the steady samples")
    parser.add_argument("--report", metavar="FOOTPRINT_JSON",
                        help="print the figures of an earlier run's footprint.json and end")
    args = parser.parse_args()
    if args.report:
        return parser, args
    if not args.cpus or not args.desktop_cpus:
        parser.error("--cpus and --desktop-cpus are needed")
    if args.seconds + 2 * SETTLE_S >= WORKRAVE_MICRO_BREAK_S:
        parser.error("a window with input must end before Workrave asks for a micro-break")
    if cores(args.cpus) & cores(args.desktop_cpus):
        parser.error("the measured cores and the desktop's must differ")
    return parser, args


def main():
    parser, args = parse_arguments()
    if args.report:
        with open(args.report) as file:
            return report(json.load(file))
    # Everything started from here on inherits the desktop's cores; the measured programs are
    # started through taskset.
    os.sched_setaffinity(0, cores(args.desktop_cpus))
    app = os.path.abspath(os.path.join(args.build, "src/app/tembrix-clockwarden"))
    tiny = os.path.abspath(os.path.join(args.build, "bench/clockwarden-tiny-widgets"))
    watch = os.path.abspath(os.path.join(args.build, "bench/clockwarden-map-watch"))
    server = os.path.join(args.build, "tests/support/fake-hr-server/clockwarden-fake-hr-server")
    if not args.start_only and not os.path.exists("/usr/bin/workrave"):
        parser.error("Workrave is missing: run bench/setup first")
    # No capture after the first within the rounds: they sample tracking alone.
    rounds_s = FIRST_CAPTURE_S + args.warm_up + args.rounds * (2 * args.seconds + 4 * SETTLE_S)
    capture_minutes = max(10, math.ceil(max(rounds_s, args.long_minutes * 60) / 60) + 1)

    bench = Bench(args, app, server)
    run = bench.run
    results = {"cpus": args.cpus, "desktop cpus": args.desktop_cpus,
               "capture interval minutes": capture_minutes}
    try:
        run.desktop.start()
        run.stand_in.start()
        run.stand_in.set_configuration(idle_minutes_threshold=30,
                                       screenshot_interval_minutes=capture_minutes)
        run.store_endpoint()

        print("start times, signed out", flush=True)
        signed_out = alternating_starts(watch, bench.pinned([app]), bench.pinned([tiny]),
                                        args.runs)
        objects = {"signed out": {"client": sorted(objects_once_mapped(bench.pinned([app]))),
                                  "tiny": sorted(objects_once_mapped(bench.pinned([tiny])))}}
        program = run.first_start()
        run.sign_in(program)
        program.terminate()
        print("start times, signed in", flush=True)
        signed_in = alternating_starts(watch, bench.pinned([app]), bench.pinned([tiny]),
                                       args.runs)
        objects["signed in"] = {"client": sorted(objects_once_mapped(bench.pinned([app]))),
                                "tiny": objects["signed out"]["tiny"]}
        results["start"] = {"client signed out": signed_out, "client signed in": signed_in}
        results["objects"] = objects
        save(args, results)
        if not args.start_only:
            load = InputLoad(args)
            results["series"] = []
            for number in range(args.series):
                results["series"].append(series(bench, args, tiny, number, load,
                                                capture_minutes))
                results["input load"] = load.reports
                save(args, results)
        if args.drain:
            results["drain"] = drain(bench, args)
    finally:
        for program in run.programs:
            program.kill()
        run.stand_in.stop()
        run.desktop.stop()

    save(args, results)
    return report(results)


def save(args, results):
    """Kept after each stage, so that a failure later keeps what was measured."""
    os.makedirs(args.artifacts, exist_ok=True)
    with open(os.path.join(args.artifacts, "footprint.json"), "w") as file:
        json.dump(results, file, indent=1)


def report(results):
    args = argparse.Namespace(cpus=results["cpus"], desktop_cpus=results["desktop cpus"])
    capture_minutes = results["capture interval minutes"]
    print(f"\nmeasured cores: {args.cpus}; desktop cores: {args.desktop_cpus}; capture interval "
          f"{capture_minutes} minutes outside the capture windows")
    # --series 0 (a drain alone, say) measures no steady windows.
    if results.get("series"):
        print_steady(results["series"])
        print("input load: " + "; ".join(results["input load"]))
    if "drain" in results:
        print_drain(results["drain"])
    return print_start(results)


if __name__ == "__main__":
    sys.exit(main())

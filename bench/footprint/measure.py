#!/usr/bin/python3
"""Footprint of the client beside a tiny Qt Widgets program and Workrave (a break reminder that
watches input all day), under the same Xvfb, openbox, bus, keyring and tray host (those of the
end-to-end run), all in one run, sampled side by side.

  start  time from start to the first window mapped, told by the X server's MapNotify
         (bench/footprint/map_watch.cpp), signed out and signed in with a cached configuration;
         client and tiny program alternate, the first pair of each kind is dropped as warm-up;
         --runs pairs are kept. Medians, ranges and the load average before each pair.
  steady the client, Workrave and the tiny program run at once, their windows unmapped, and
         every window samples all three over the same --seconds: CPU (utime+stime), RSS, PSS,
         threads and wake-ups (context switches) per thread. First one window with the client
         signed in and not tracking; then the client tracks against the stand-in (idle after 30
         minutes) and --rounds rounds follow, each a window without input and a window with the
         input load of bench/footprint/input_load.py (--moves pointer moves and --keys presses
         of a letter key a second, no window focused). Each figure is given as the median and
         range over the rounds, with the load average of each window. The client's first capture
         falls 60 s after the session starts: its CPU and RSS are reported apart, the rounds
         begin --warm-up seconds after it, and the capture interval is set so that the second
         capture falls after the last round.
  long   with --long-minutes M, the client keeps tracking and its RSS and PSS are read again
         M minutes after the session started.

Run it from a release build, inside a private bus, after bench/setup (which installs Workrave
and python3-xlib), ideally pinned to a few cores that every program then shares:

  tests/support/with-private-bus bench/footprint/measure.py --build build/release --cpus 0-2

--start-only measures the start times alone (no Workrave needed), in a minute or two.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import clockwarden_e2e as e2e  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")
FIRST_CAPTURE_S = 60
# Started input reaches its rate, and stopped input its end, before a window samples.
SETTLE_S = 3
# Workrave asks for a micro-break after three minutes of continuous input.
WORKRAVE_MICRO_BREAK_S = 180
PROGRAMS = ("client", "Workrave", "tiny")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as file:
        for line in file:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values["Rss"], values["Pss"]


def threads(pid):
    """{tid: (name, context switches, CPU seconds)} of the process's threads; the main thread
    is named "main"."""
    found = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as file:
                name = "main" if int(task) == pid else file.read().strip()
            switches = 0
            with open(f"/proc/{pid}/task/{task}/status") as file:
                for line in file:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(f"/proc/{pid}/task/{task}/stat") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            found[task] = (name, switches, (int(fields[11]) + int(fields[12])) / TICKS)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def reading(pid):
    return cpu_seconds(pid), threads(pid)


def result(pid, first, second, seconds):
    (cpu0, before), (cpu1, after) = first, second
    rss, pss = memory_kib(pid)
    per_thread = {}
    for tid, (name, switches, cpu) in after.items():
        _, switches0, cpu0_thread = before.get(tid, (name, 0, 0.0))
        rate, used = per_thread.get(name, (0.0, 0.0))
        per_thread[name] = (rate + (switches - switches0) / seconds, used + cpu - cpu0_thread)
    return {"seconds": seconds, "cpu_s": cpu1 - cpu0, "cpu_percent": 100 * (cpu1 - cpu0) / seconds,
            "rss_kib": rss, "pss_kib": pss, "threads": len(after),
            "wakeups_per_s": sum(rate for rate, _ in per_thread.values()),
            "per_thread": {name: {"wakeups_per_s": rate, "cpu_s": used}
                           for name, (rate, used) in per_thread.items()}}


def sample_together(pids, seconds):
    """One window over every program at once: {name: result}, with the window's load average."""
    first = {name: reading(pid) for name, pid in pids.items()}
    started = time.monotonic()
    time.sleep(seconds)
    second = {name: reading(pid) for name, pid in pids.items()}
    elapsed = time.monotonic() - started
    window = {name: result(pid, first[name], second[name], elapsed) for name, pid in pids.items()}
    window["load average"] = os.getloadavg()
    return window


def time_to_mapped(watch, command):
    answer = subprocess.run([watch, "--timeout", "30", "--", *command], capture_output=True,
                            text=True)
    if answer.returncode != 0:
        raise e2e.Failure(f"{command[0]}: {answer.stderr.strip()}")
    return float(answer.stdout) / 1000


def alternating_starts(watch, first, second, runs):
    """Start times of two programs started in turn, with the load average before each pair;
    the first pair warms the caches and is dropped."""
    times, loads = ([], []), []
    for run in range(runs + 1):
        load = os.getloadavg()[0]
        for index, command in enumerate((first, second)):
            measured = time_to_mapped(watch, command)
            if run > 0:
                times[index].append(measured)
        if run > 0:
            loads.append(load)
    return times, loads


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


def start_others(tiny):
    others = {"tiny": subprocess.Popen([tiny], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL),
              "Workrave": subprocess.Popen(["/usr/bin/workrave"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)}
    return others


def steady(bench, args, tiny):
    """The side-by-side windows: signed in and idle, then tracking without and with input."""
    results = {"rounds": []}
    others = start_others(tiny)
    try:
        program = bench.new_program()
        program.start()
        program.find_window()
        e2e.run("xdotool", "windowunmap", "--sync", program.window)
        pids = {"client": program.process.pid, "Workrave": others["Workrave"].pid,
                "tiny": others["tiny"].pid}
        # Whatever window Workrave or the tiny program shows at start goes away before sampling.
        time.sleep(args.warm_up)
        for name in ("Workrave", "tiny"):
            unmap_all(pids[name])
        print("window: client signed in and not tracking, no input", flush=True)
        results["signed in, not tracking"] = sample_together(pids, args.seconds)

        e2e.run("xdotool", "windowmap", "--sync", program.window)
        before = len(bench.stand_in.requests())
        program.click("start")
        e2e.wait_for(lambda: bench.requests_of("sessions/start", before), 20, "sessions/start")
        started = time.monotonic()
        e2e.run("xdotool", "windowunmap", "--sync", program.window)
        results["capture"] = first_capture(program.process.pid, started)

        wait_until(started + FIRST_CAPTURE_S + args.warm_up)
        load = InputLoad(args)
        for number in range(1, args.rounds + 1):
            for name in ("Workrave", "tiny"):
                unmap_all(pids[name])
            print(f"round {number}: tracking, no input", flush=True)
            quiet = sample_together(pids, args.seconds)
            print(f"round {number}: tracking, with input", flush=True)
            with load:
                busy = sample_together(pids, args.seconds)
            results["rounds"].append({"no input": quiet, "with input": busy})
        results["input load"] = load.reports
        results["workrave windows"] = len(visible_windows(pids["Workrave"]))
        quiet = [r["no input"]["client"] for r in results["rounds"]]
        rate = statistics.median(r["cpu_s"] / r["seconds"] for r in quiet)
        results["capture"]["cpu_s"] -= rate * results["capture"]["window_s"]

        if args.long_minutes:
            print(f"tracking on until {args.long_minutes} minutes", flush=True)
            wait_until(started + args.long_minutes * 60)
            rss, pss = memory_kib(program.process.pid)
            results["long"] = {"minutes": args.long_minutes, "rss_kib": rss, "pss_kib": pss}
        program.terminate()
    finally:
        for process in others.values():
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    return results


def first_capture(pid, started):
    """The first capture's CPU (before the tracking rate is taken off) and RSS around it."""
    wait_until(started + FIRST_CAPTURE_S - 15)
    cpu0 = cpu_seconds(pid)
    rss0, pss0 = memory_kib(pid)
    wait_until(started + FIRST_CAPTURE_S + 15)
    window = time.monotonic() - (started + FIRST_CAPTURE_S - 15)
    rss1, pss1 = memory_kib(pid)
    return {"cpu_s": cpu_seconds(pid) - cpu0, "window_s": window, "rss_before_kib": rss0,
            "rss_after_kib": rss1, "pss_before_kib": pss0, "pss_after_kib": pss1}


def spread(values, scale=1.0, digits=2):
    values = [value * scale for value in values]
    median = statistics.median(values)
    if len(values) == 1:
        return f"{median:.{digits}f}"
    return f"{median:.{digits}f} [{min(values):.{digits}f}–{max(values):.{digits}f}]"


def print_windows(title, windows):
    """One block per phase: every program's figures over the phase's windows."""
    print(f"\n{title} ({len(windows)} window{'s' if len(windows) > 1 else ''} of "
          f"{windows[0]['client']['seconds']:.0f} s; median [range]; load average "
          + ", ".join(f"{w['load average'][0]:.2f}" for w in windows) + ")")
    for name in PROGRAMS:
        runs = [w[name] for w in windows]
        print(f"  {name:<9} CPU {spread([r['cpu_percent'] for r in runs], digits=3)} % of a core,"
              f" RSS {spread([r['rss_kib'] for r in runs], 1 / 1024, 1)} MiB,"
              f" PSS {spread([r['pss_kib'] for r in runs], 1 / 1024, 1)} MiB,"
              f" {runs[-1]['threads']} threads,"
              f" {spread([r['wakeups_per_s'] for r in runs])} wake-ups/s")
        names = sorted({thread for r in runs for thread in r["per_thread"]},
                       key=lambda t: -statistics.median(
                           r["per_thread"].get(t, {"wakeups_per_s": 0})["wakeups_per_s"]
                           for r in runs))
        for thread in names:
            rates = [r["per_thread"].get(thread, {"wakeups_per_s": 0})["wakeups_per_s"]
                     for r in runs]
            used = [r["per_thread"].get(thread, {"cpu_s": 0})["cpu_s"] for r in runs]
            if max(rates) > 0 or max(used) > 0:
                print(f"      {thread:<18} {spread(rates):>22} wake-ups/s  "
                      f"{spread(used, digits=3):>24} s CPU")
    ratios(windows)


def ratios(windows):
    def median_of(name, key):
        return statistics.median(w[name][key] for w in windows)
    cpu = [w["client"]["cpu_s"] / w["Workrave"]["cpu_s"] for w in windows
           if w["Workrave"]["cpu_s"]]
    rss = [w["client"]["rss_kib"] / w["Workrave"]["rss_kib"] for w in windows]
    if cpu:
        cpu_ratio = median_of("client", "cpu_s") / median_of("Workrave", "cpu_s")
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
            # The main (GUI) thread always: its wake-ups from input are a target of their own.
            if thread == "main" or max(abs(a) for a in added) >= 0.05:
                print(f"      {thread:<18} {spread(added):>22} wake-ups/s")


def print_steady(results):
    print_windows("client signed in, not tracking; no input", [results["signed in, not tracking"]])
    rounds = results["rounds"]
    print_windows("client tracking; no input", [r["no input"] for r in rounds])
    print_windows("client tracking; with input", [r["with input"] for r in rounds])
    print_input_cost(rounds)
    print("input load: " + "; ".join(results["input load"]))
    if results["workrave windows"]:
        print(f"Workrave showed {results['workrave windows']} window(s) by the end")
    capture = results["capture"]
    print(f"first capture: {capture['cpu_s'] * 1000:.0f} ms CPU beyond the tracking rate; RSS "
          f"{capture['rss_before_kib'] / 1024:.1f} MiB before, "
          f"{capture['rss_after_kib'] / 1024:.1f} MiB 15 s after")
    if "long" in results:
        long = results["long"]
        print(f"after {long['minutes']:.0f} minutes of tracking: RSS {long['rss_kib'] / 1024:.1f} "
              f"MiB, PSS {long['pss_kib'] / 1024:.1f} MiB")


def print_start(results):
    for name in ("client signed out", "client signed in"):
        (times, tiny_times), loads = results["start"][name]
        median, tiny_median = statistics.median(times), statistics.median(tiny_times)
        print(f"start to window mapped, {name}: median {median * 1000:.0f} ms "
              f"[{min(times) * 1000:.0f}–{max(times) * 1000:.0f}]; tiny median "
              f"{tiny_median * 1000:.0f} ms [{min(tiny_times) * 1000:.0f}–"
              f"{max(tiny_times) * 1000:.0f}]; ratio of medians {median / tiny_median:.2f}; "
              f"pair by pair {spread([c / t for c, t in zip(times, tiny_times)])}; "
              f"load average {min(loads):.2f}–{max(loads):.2f}")
        print("    client " + ", ".join(f"{t * 1000:.0f}" for t in times))
        print("    tiny   " + ", ".join(f"{t * 1000:.0f}" for t in tiny_times))
    return 0


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--seconds", type=float, default=120, help="length of each window")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warm-up", type=float, default=30)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--moves", type=float, default=50, help="pointer moves a second")
    parser.add_argument("--keys", type=float, default=5, help="key presses a second")
    parser.add_argument("--cpus", help="run everything on these cores, e.g. 0-2")
    parser.add_argument("--long-minutes", type=float, default=0,
                        help="read the tracking client's RSS again this long after its start")
    parser.add_argument("--artifacts", default="/tmp/clockwarden-footprint")
    parser.add_argument("--start-only", action="store_true",
                        help="measure the start times only, without Workrave or the steady samples")
    args = parser.parse_args()
    if args.seconds + 2 * SETTLE_S >= WORKRAVE_MICRO_BREAK_S:
        parser.error("a window with input must end before Workrave asks for a micro-break")
    return parser, args


def cores(text):
    found = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        found.update(range(int(first), int(last or first) + 1))
    return found


def main():
    parser, args = parse_arguments()
    if args.cpus:
        # Every program started from here on inherits the cores.
        os.sched_setaffinity(0, cores(args.cpus))
    app = os.path.abspath(os.path.join(args.build, "src/app/tembrix-clockwarden"))
    tiny = os.path.abspath(os.path.join(args.build, "bench/clockwarden-tiny-widgets"))
    watch = os.path.abspath(os.path.join(args.build, "bench/clockwarden-map-watch"))
    server = os.path.join(args.build, "tests/support/fake-hr-server/clockwarden-fake-hr-server")
    if not args.start_only and not os.path.exists("/usr/bin/workrave"):
        parser.error("Workrave is missing: run bench/setup first")
    # The second capture after the last round: the rounds sample tracking alone.
    rounds_end = FIRST_CAPTURE_S + args.warm_up + args.rounds * (2 * args.seconds + 4 * SETTLE_S)
    capture_minutes = max(10, math.ceil(rounds_end / 60) + 1)

    bench = e2e.Run(argparse.Namespace(app=app, server=server, artifacts=args.artifacts))
    results = {"cpus": args.cpus, "capture interval minutes": capture_minutes}
    try:
        bench.desktop.start()
        bench.stand_in.start()
        bench.stand_in.set_configuration(idle_minutes_threshold=30,
                                         screenshot_interval_minutes=capture_minutes)
        bench.store_endpoint()

        print("start times, signed out", flush=True)
        signed_out = alternating_starts(watch, [app], [tiny], args.runs)
        program = bench.first_start()
        bench.sign_in(program)
        program.terminate()
        print("start times, signed in", flush=True)
        signed_in = alternating_starts(watch, [app], [tiny], args.runs)
        results["start"] = {"client signed out": signed_out, "client signed in": signed_in}
        if not args.start_only:
            results.update(steady(bench, args, tiny))
    finally:
        for program in bench.programs:
            program.kill()
        bench.stand_in.stop()
        bench.desktop.stop()

    os.makedirs(args.artifacts, exist_ok=True)
    with open(os.path.join(args.artifacts, "footprint.json"), "w") as file:
        json.dump(results, file, indent=1)
    print(f"\ncores: {args.cpus or 'all'}; capture interval {capture_minutes} minutes")
    if not args.start_only:
        print_steady(results)
    return print_start(results)


if __name__ == "__main__":
    sys.exit(main())

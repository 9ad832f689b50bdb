#!/usr/bin/python3
"""Wake-ups of builds of the client side by side, tracking with no input and hidden to the tray,
on one desktop and one stand-in in one run: for a release beside the one before it.

Each --client NAME=PROGRAM is started in turn (the order rotated every round), signed in with the
account the first one signed in, made to track against the stand-in (idle after 30 minutes, no
capture within the window) and hidden the user's way, as measure.py's steady windows are; one
window of --seconds is sampled once its first capture is --warm-up seconds past, then it stops
tracking and ends. --rounds rounds; every figure is the median and range over a client's windows,
per thread (voluntary context switches: the thread slept and was woken) and in all. The clients
share the XDG root, so each opens the database the one before left, an older release a newer
one's too.

Run it from a release build, inside a private bus, with the measured cores apart from the rest:

  taskset -c 0-5 tests/support/with-private-bus bench/footprint/quiet.py --build build/release \\
      --cpus 6-7 --desktop-cpus 0-5 --client 1.4.3=/tmp/cw-1.4.3/build/release/src/app/... \\
      --client this=build/release/src/app/tembrix-clockwarden
"""

import argparse
import json
import os
import statistics
import sys

import measure
from measure import e2e


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release",
                        help="the release build whose stand-in runs and whose client signs in")
    parser.add_argument("--client", action="append", required=True, metavar="NAME=PROGRAM")
    parser.add_argument("--seconds", type=float, default=120, help="length of each window")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warm-up", type=float, default=30)
    parser.add_argument("--cpus", required=True, help="the measured client's cores, e.g. 6-7")
    parser.add_argument("--desktop-cpus", required=True, help="everything else's, e.g. 0-5")
    parser.add_argument("--artifacts", default="/tmp/clockwarden-footprint-quiet")
    args = parser.parse_args()
    args.clients = []
    for client in args.client:
        name, _, path = client.partition("=")
        if not name or not os.access(path, os.X_OK):
            parser.error(f"--client {client}: NAME=PROGRAM, an executable program")
        args.clients.append((name, os.path.abspath(path)))
    if measure.cores(args.cpus) & measure.cores(args.desktop_cpus):
        parser.error("the measured cores and the desktop's must differ")
    return args


def quiet_window(bench, args, path):
    """One client tracking, hidden, without input: its figures over one window."""
    bench.run.args.app = path
    bench.configure(capture_minutes=60)
    bench.start_client()
    try:
        started = bench.start_tracking()
        bench.hide_to_tray()
        measure.wait_until(started + measure.FIRST_CAPTURE_S + args.warm_up)
        pid = bench.program.process.pid
        return measure.sample_together({"client": pid}, args.seconds, bench.measured)
    finally:
        bench.show_from_tray()
        bench.stop_tracking()
        bench.end_client()


def report(results):
    print(f"\ntracking, hidden to the tray, no input: wake-ups per second, median [range] over "
          f"{len(next(iter(results.values())))} windows of "
          f"{next(iter(results.values()))[0]['client']['seconds']:.0f} s")
    for name, windows in results.items():
        runs = [window["client"] for window in windows]
        print(f"  {name}: {measure.spread([r['wakeups_per_s'] for r in runs])} in all; CPU "
              f"{measure.spread([r['cpu_percent'] for r in runs], digits=3)} % of a core; load "
              f"average {measure.spread([w['machine']['load average'] for w in windows], digits=1)}")
        threads = sorted({thread for r in runs for thread in r["per_thread"]},
                         key=lambda t: -statistics.median(
                             r["per_thread"].get(t, {"wakeups_per_s": 0})["wakeups_per_s"]
                             for r in runs))
        for thread in threads:
            rates = [r["per_thread"].get(thread, {"wakeups_per_s": 0})["wakeups_per_s"]
                     for r in runs]
            if max(rates) > 0:
                print(f"      {thread:<18} {measure.spread(rates):>20}")


def main():
    args = parse_arguments()
    os.sched_setaffinity(0, measure.cores(args.desktop_cpus))
    app = os.path.abspath(os.path.join(args.build, "src/app/tembrix-clockwarden"))
    server = os.path.join(args.build, "tests/support/fake-hr-server/clockwarden-fake-hr-server")
    bench = measure.Bench(argparse.Namespace(cpus=args.cpus, artifacts=args.artifacts), app,
                          server)
    run = bench.run
    results = {name: [] for name, _ in args.clients}
    try:
        run.desktop.start()
        run.stand_in.start()
        run.store_endpoint()
        program = run.first_start()
        run.sign_in(program)
        program.terminate()
        for round_number in range(args.rounds):
            shift = round_number % len(args.clients)
            for name, path in args.clients[shift:] + args.clients[:shift]:
                print(f"round {round_number + 1}: {name}", flush=True)
                results[name].append(quiet_window(bench, args, path))
                with open(os.path.join(args.artifacts, "quiet.json"), "w") as file:
                    json.dump(results, file, indent=1)
    finally:
        for started in run.programs:
            started.kill()
        run.stand_in.stop()
        run.desktop.stop()
    report(results)
    return 0


if __name__ == "__main__":
    sys.exit(main())

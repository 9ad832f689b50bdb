#!/usr/bin/python3
"""scripts/run builds what it starts and nothing else: a newcomer's first start must not wait for
the test suite and the benchmarks to compile.

scripts/run and scripts/common.sh run from a copy of the checkout's scripts in a throwaway root,
with cmake, the program and run-demo replaced by stubs that note how they were called, so that
nothing is configured, built or started. The targets it asks for are then looked up in this
build's own Ninja graph (--build-dir): each must exist, build the files scripts/run goes on to
start, and need no test and no benchmark.

    check_run_script.py --source-dir CHECKOUT --build-dir BUILD
"""

import argparse
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

STUB = """#!/bin/sh
printf '%s\\n' "$(basename "$0") $*" >>"{log}"
"""


def check(condition, what):
    if not condition:
        raise SystemExit(f"FAIL: {what}")
    print(f"  ok: {what}", flush=True)


def write_stub(path, log):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(STUB.format(log=log))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def run_script(root, log, *arguments):
    """scripts/run of the throwaway root with the stubs: each call it made, split into words."""
    if os.path.exists(log):
        os.remove(log)
    environment = dict(os.environ, PATH=os.path.join(root, "stubs") + os.pathsep
                       + os.environ["PATH"])
    subprocess.run([os.path.join(root, "scripts", "run"), *arguments], check=True,
                   env=environment, stdout=subprocess.DEVNULL)
    with open(log) as file:
        return [shlex.split(line) for line in file.read().splitlines()]


def build_calls(calls):
    return [call[1:] for call in calls if call[0] == "cmake" and "--build" in call]


def targets_of(build_call):
    return build_call[build_call.index("--target") + 1:] if "--target" in build_call else []


def throwaway_root(source_dir, root, log):
    os.makedirs(os.path.join(root, "scripts"))
    for name in ("run", "common.sh"):
        shutil.copy2(os.path.join(source_dir, "scripts", name), os.path.join(root, "scripts"))
    # Nothing to install: the package groups are another check's.
    open(os.path.join(root, "scripts", "debian-packages"), "w").close()
    write_stub(os.path.join(root, "stubs", "cmake"), log)
    write_stub(os.path.join(root, "build", "release", "src", "app", "tembrix-clockwarden"), log)
    write_stub(os.path.join(root, "tests", "support", "fake-hr-server", "run-demo"), log)


def ninja(build_dir, *arguments):
    answer = subprocess.run(["ninja", "-C", build_dir, *arguments], capture_output=True,
                            text=True)
    if answer.returncode != 0:
        raise SystemExit(f"FAIL: ninja {' '.join(arguments)}: {answer.stderr.strip()[-300:]}")
    return answer.stdout


def built_sources(build_dir, targets):
    """The source files the targets' build steps compile, relative to the checkout."""
    sources = set()
    for line in ninja(build_dir, "-t", "commands", *targets).splitlines():
        words = shlex.split(line) if " -c " in line else []
        if "-c" in words:
            sources.add(words[words.index("-c") + 1])
    return sources


def check_needs(source_dir, build_dir, targets, outputs, allowed_test_folders):
    """The targets build the given files and compile nothing of a test or a benchmark beyond the
    allowed test-support folders."""
    commands = ninja(build_dir, "-t", "commands", *targets)
    steps = len(commands.splitlines())
    for output in outputs:
        relative = os.path.relpath(output, build_dir)
        check(f"-o {relative}" in commands or f"-o {output}" in commands,
              f"building {' '.join(targets)} links {relative}")
    sources = {os.path.relpath(os.path.join(build_dir, source), source_dir) if
               not os.path.isabs(source) else os.path.relpath(source, source_dir)
               for source in built_sources(build_dir, targets)}
    stray = sorted(source for source in sources
                   if source.startswith(("tests/", "bench/"))
                   and not source.startswith(tuple(allowed_test_folders)))
    check(not stray, f"{' '.join(targets)}: {steps} build steps, no test or benchmark among "
                     f"them (stray: {stray[:5]})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    source_dir = os.path.realpath(args.source_dir)
    build_dir = os.path.realpath(args.build_dir)

    with tempfile.TemporaryDirectory() as root:
        log = os.path.join(root, "calls")
        throwaway_root(source_dir, root, log)
        release = os.path.join(root, "build", "release")

        print("scripts/run", flush=True)
        calls = run_script(root, log, "--minimized")
        builds = build_calls(calls)
        check(len(builds) == 1 and targets_of(builds[0]) == ["tembrix-clockwarden"],
              f"it builds the target tembrix-clockwarden alone ({builds})")
        check(calls[-1] == ["tembrix-clockwarden", "--minimized"],
              f"then starts the program with the arguments given ({calls[-1]})")
        program_targets = targets_of(builds[0])

        print("scripts/run --demo", flush=True)
        calls = run_script(root, log, "--demo", "--minimized")
        builds = build_calls(calls)
        check(len(builds) == 1
              and sorted(targets_of(builds[0])) == ["clockwarden-demo",
                                                    "clockwarden-fake-hr-server"],
              f"it builds the demo's program and the stand-in alone ({builds})")
        started = calls[-1]
        check(started[0] == "run-demo" and started[-1] == "--minimized",
              f"then starts run-demo with the arguments given ({started})")
        demo_targets = targets_of(builds[0])
        demo_files = {option: os.path.relpath(started[started.index(option) + 1], release)
                      for option in ("--program", "--server")}

    print(f"the targets in this build ({build_dir})", flush=True)
    check_needs(source_dir, build_dir, program_targets,
                [os.path.join(build_dir, "src", "app", "tembrix-clockwarden")], [])
    check_needs(source_dir, build_dir, demo_targets,
                [os.path.join(build_dir, path) for path in demo_files.values()],
                ["tests/support/"])
    everything = len(ninja(build_dir, "-t", "commands", "all").splitlines())
    print(f"  (the whole build: {everything} steps)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

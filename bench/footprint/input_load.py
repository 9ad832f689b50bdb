#!/usr/bin/python3
"""Input as a user at work makes it, through XTest on $DISPLAY, until SIGTERM or --seconds:
--moves relative pointer moves a second (one pixel right, then back) and --keys presses of an
ordinary letter key a second, with the keyboard focus taken from every window first, so that
only programs watching the raw input see the keys. Prints how many of each it sent."""

import argparse
import signal
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--moves", type=float, default=50)
    parser.add_argument("--keys", type=float, default=5)
    parser.add_argument("--key", default="a")
    parser.add_argument("--seconds", type=float, default=0, help="0: until SIGTERM")
    args = parser.parse_args()

    connection = display.Display()
    if not connection.has_extension("XTEST"):
        sys.exit("input_load: the X server has no XTEST")
    keycode = connection.keysym_to_keycode(XK.string_to_keysym(args.key))
    if not keycode:
        sys.exit(f"input_load: no key for {args.key!r}")
    # No window has the focus: the key presses reach no program's window, as the load
    # asks (a modifier or a focused window would wake every Qt program's GUI thread).
    connection.set_input_focus(X.NONE, X.RevertToNone, X.CurrentTime)
    connection.sync()

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    started = time.monotonic()
    move_period, key_period = 1 / args.moves, 1 / args.keys
    next_move, next_key = started, started + key_period / 2
    moves = keys = 0
    while not stopping and (not args.seconds or time.monotonic() - started < args.seconds):
        now = time.monotonic()
        if now >= next_move:
            xtest.fake_input(connection, X.MotionNotify, detail=True, x=1 if moves % 2 == 0 else -1)
            moves += 1
            next_move += move_period
        if now >= next_key:
            xtest.fake_input(connection, X.KeyPress, keycode)
            xtest.fake_input(connection, X.KeyRelease, keycode)
            keys += 1
            next_key += key_period
        connection.flush()
        time.sleep(max(0.0, min(next_move, next_key) - time.monotonic()))
    elapsed = time.monotonic() - started
    print(f"{moves} moves and {keys} key presses in {elapsed:.1f} s", flush=True)


if __name__ == "__main__":
    main()

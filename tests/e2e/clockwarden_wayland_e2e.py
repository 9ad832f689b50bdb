#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden on a real GNOME Shell Wayland desktop.

The desktop (tests/support/gnome: gnome-shell --headless --wayland --no-x11 with two virtual
monitors, the real portal, PipeWire, Mutter and an unlocked gnome-keyring) is the run's own, and so
are the XDG root and the stand-in. The program is used as a user would: keys and pointer through
Mutter's remote-desktop input, the portal's "Screen Share" dialog answered by keyboard. Pictures of
the views and of the monitors, app.log, the program's output, the desktop's logs and the stand-in's
request log go to --artifacts. A few minutes in all:

  first start (no tray host, as on GNOME without the AppIndicator extension), sign in, the grant
  through the dialog, tracking with screenshots of both monitors uploaded, an idle minute read from
  Mutter with the idle question, SIGTERM and a restart that needs no dialog, and a desktop whose
  portal has no ScreenCast, where the Shell's screenshot service refuses and the permission card
  shows.

    clockwarden_wayland_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR
"""

import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "gnome"))

import gnome_desktop  # noqa: E402
from clockwarden_e2e import WINDOW_SIZE  # noqa: E402
from e2e_support import Failure, check, run, run_main, wait_for  # noqa: E402
from wayland_e2e import DesktopProgram, WaylandRun, crop, similarity  # noqa: E402

MONITORS = 2
# The tracker's card (the permission card) in a picture of the window, as x, y, width, height.
CARD_BOX = (19, 83, 429, 230)
# The first monitor's top bar, whose clock changes: left out when pictures are compared.
TOP_BAR = 40


def differing_box(before, after, mask=None, top=TOP_BAR):
    """The box (x, y, width, height) where two pictures of a monitor differ, below `top` (the top
    bar, whose clock changes) and outside the mask box (a window whose content changes), or
    None."""
    masking = []
    if mask:
        x, y, width, height = mask
        masking = ["-fill", "black", "-draw",
                   f"rectangle {x},{y} {x + width - 1},{y + height - 1}"]
    box = run("convert", "(", before, *masking, ")", "(", after, *masking, ")", "-compose",
              "difference", "-composite", "-colorspace", "gray", "-threshold", "6%", "-crop",
              f"+0+{top}", "+repage", "-format", "%@", "info:").strip()
    found = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
    if not found:
        return None
    width, height, x, y = map(int, found.groups())
    if width <= 1 or height <= 1:
        return None
    return x, y + top, width, height


class Program(DesktopProgram):
    """One run of the program on the GNOME desktop; its windows found in pictures of the screen,
    against pictures of the bare monitors taken before the first start."""

    bare = None

    def pictures(self, prefix):
        return [self.desktop.picture(os.path.join(self.root, f"{prefix}-{n}.png"), n)
                for n in range(MONITORS)]

    def find_window(self, size=WINDOW_SIZE, timeout=60):
        """The new window of the given content size; Mutter places it, the program cannot."""
        def found():
            if self.process.poll() is not None:
                raise Failure(f"the program ended early with status {self.process.returncode}")
            for monitor, picture in enumerate(self.pictures("now")):
                box = differing_box(self.bare[monitor], picture,
                                    top=TOP_BAR if monitor == 0 else 0)
                if box and box[2] >= size[0] and box[3] >= size[1]:
                    return monitor, box
            return None
        monitor, (x, y, width, height) = wait_for(found, timeout, "the program's window")
        # Client-side decoration: an even margin left, right and below, a title bar above.
        margin = (width - size[0]) // 2
        self.frame = (monitor, x, y, width, height)
        self.content = (x + margin, y + height - margin - size[1])
        return self.frame

    def window_marks(self):
        return self.pictures("dialog-before")

    def new_window(self, before):
        """A window that appeared since the pictures `before`, as (monitor, x, y, w, h), outside
        the program's main window, whose clock ticks. Only the first monitor has a top bar."""
        for monitor, picture in enumerate(self.pictures("dialog")):
            mask = self.frame[1:] if self.frame and self.frame[0] == monitor else None
            box = differing_box(before[monitor], picture, mask, TOP_BAR if monitor == 0 else 0)
            if box and box[2] > 100 and box[3] > 60:
                return (monitor,) + box
        return None


class Run(WaylandRun):
    program_class = Program
    monitors = MONITORS
    monitor_size = gnome_desktop.MONITOR_SIZE

    def __init__(self, args):
        super().__init__(args, "clockwarden-wayland-e2e-", gnome_desktop.GnomeDesktop(
            MONITORS, log_dir=os.path.join(os.path.abspath(args.artifacts), "desktop")))

    def start_desktop(self):
        print("the GNOME desktop", flush=True)
        super().start_desktop()
        Program.bare = [self.desktop.picture(os.path.join(self.root, f"bare-{n}.png"), n)
                        for n in range(MONITORS)]

    def first_start(self):
        print("first start", flush=True)
        program, started = self.start_first("WaylandIdleProvider: using Mutter IdleMonitor")
        # No tray host on plain GNOME: the program says so in a box before its window.
        box = wait_for(lambda: program.new_window(Program.bare), 60, "the box about the tray")
        program.capture("01-no-tray-box", box)
        check(True, "a box asks for the AppIndicator extension")
        # OK sits in the box's bottom-right corner.
        monitor, x, y, width, height = box
        self.desktop.click(x + width - 50, y + height - 30, monitor)
        self.first_window(program, started)
        return program

    def grant(self, program):
        print("the screen-capture grant through the portal's dialog", flush=True)
        started = self.open_share_dialog(program)
        self.desktop.confirm_share_dialog()
        self.granted(started, MONITORS)
        time.sleep(1)
        program.capture("03-settings-granted")

    def idle(self, program):
        print("an idle minute, read from Mutter", flush=True)
        # The pointer waits on the other monitor, where a move opens no tool tip; the company asks
        # after one idle minute, and nothing touches the desktop meanwhile.
        self.desktop.point_at(400, 400, 1 - program.frame[0])
        pauses = self.idle_pauses()
        wait_for(lambda: self.desktop.idle_ms() >= 62000, 90, "Mutter's idle time to pass a minute")
        check(True, f"Mutter's idle monitor counts {self.desktop.idle_ms() / 1000:.0f} s idle")
        self.wait_for_idle_pause(pauses)
        check(True, "the program paused the session for the idle minute")
        self.answer_idle_question(program, "05", lambda: check(
            self.desktop.idle_ms() < 2000, "a pointer move resets Mutter's idle time"))

    def restart_without_dialog(self, program):
        program = self.restart_to_streams(program, "ScreenCast Start ok: 2 stream(s)")
        box = wait_for(lambda: program.new_window(Program.bare), 60, "the box about the tray")
        monitor, x, y, width, height = box
        self.desktop.click(x + width - 50, y + height - 30, monitor)
        program.find_window()
        program.capture("07-restarted")
        self.restarted_session()
        return program

    def shell_refusal(self, program):
        print("a portal without ScreenCast: the Shell's screenshot service refuses", flush=True)
        program.terminate()
        for pid in self.desktop.marked_pids():
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                if file.read().split(b"\0")[0].endswith(b"/xdg-desktop-portal"):
                    os.kill(pid, signal.SIGTERM)
        bus = self.desktop.bus
        wait_for(lambda: not bus.name_has_owner("org.freedesktop.portal.Desktop"), 20,
                 "the portal to end")
        # A portal front end with no ScreenCast, as on GNOME without xdg-desktop-portal-gnome.
        portal = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"],
            env=self.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop.processes.append(("portal-without-screencast", portal))
        wait_for(lambda: bus.name_has_owner("org.freedesktop.portal.Desktop"), 20,
                 "the stand-in portal front end")
        program = self.new_program()
        run_log = len(self.app_log())
        program.start()
        box = wait_for(lambda: program.new_window(Program.bare), 60, "the box about the tray")
        monitor, x, y, width, height = box
        self.desktop.click(x + width - 50, y + height - 30, monitor)
        program.find_window()
        check("using org.gnome.Shell.Screenshot capturer" in self.app_log()[run_log:],
              "without ScreenCast the program uses the Shell's screenshot service")
        program.capture("08-shell-capturer")
        # A SIGTERM that ends the program at once leaves the session to resume; an orderly one
        # leaves none, and Start begins a new one.
        program.click("resume" if self.query("SELECT id FROM sessions") else "start")
        wait_for(lambda: "Shell.Screenshot failed: Screenshot is not allowed"
                 in self.app_log()[run_log:], 90, "the first capture's refusal")
        check(True, "GNOME Shell refuses with AccessDenied (\"Screenshot is not allowed\")")
        time.sleep(1)
        card = program.capture("08-permission-card")
        distance = similarity(crop(card, CARD_BOX), crop(
            os.path.join(self.artifacts, "02-permissions-required.png"), CARD_BOX))
        # The earlier picture may hold the keyboard focus ring on "Open Settings".
        check(distance < 0.1,
              f"the tracker shows the permission card, as before the grant (distance {distance})")
        program.click("settings")
        program.capture("08-settings-refused")
        program.terminate()
        self.no_sanitizer_report()

    def scenarios(self):
        program = self.first_start()
        self.sign_in(program)
        self.grant(program)
        self.start_tracking(program, "04-tracking")
        self.idle(program)
        self.check_uploads(program, "06")
        program = self.restart_without_dialog(program)
        self.shell_refusal(program)


def main():
    return run_main(Run, __doc__, needs_bus=False)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

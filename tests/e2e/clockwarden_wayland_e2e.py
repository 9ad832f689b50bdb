#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden on a real GNOME Shell Wayland desktop.

The desktop (tests/support/gnome: gnome-shell --headless --wayland --no-x11 with two virtual
monitors, the real portal, PipeWire, Mutter and an unlocked gnome-keyring) is the run's own, and so
are the XDG root and the stand-in. The program is used as a user would: keys and pointer through
Mutter's remote-desktop input, the portal's "Screen Share" dialog answered by keyboard. Pictures of
the views and of the monitors, app.log, the program's output, the desktop's logs and the stand-in's
request log go to --artifacts. A few minutes in all:

  first start (no tray host, as on GNOME without the AppIndicator extension: the box saying so
  comes over the window once it is up), sign in, a grant the desktop cannot start (its portal back
  end gone after Share: told beside Screen Recording), the grant through the dialog (the share
  closes once it works: nothing is tracked), Export logs in the desktop's own file dialog over the
  window, tracking (the share opens with no dialog) with screenshots of both monitors uploaded, an
  idle minute read from Mutter with the idle question, PipeWire restarted (the share opens again
  with the stored token, nothing told), the share ended from the top bar's "Stop
  Screen Sharing" (told in the window, shared again from there), Stop (the share closes), the
  close question, a desktop whose portal has no ScreenCast, where the Shell's screenshot service
  refuses and the window says why, then the desktop's portal again: a restart whose tracking needs
  no dialog, Stop and sign-out (the whole sign-in page at once; the share stays closed), and the
  password typed on that page. Sign-in at first is with the pointer, a click in each field.
  Every dialog is found as the bright box over the window GNOME dims under a modal dialog, and
  must stand centred across it.

    clockwarden_wayland_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR
"""

import os
import re
import signal
import subprocess
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "gnome"))

import gnome_desktop  # noqa: E402
from clockwarden_e2e import WINDOW_SIZE  # noqa: E402
from e2e_support import Failure, check, run, run_main, wait_for  # noqa: E402
from wayland_e2e import SHOWN_TEXT, Accessibility, DesktopProgram, WaylandRun  # noqa: E402

MONITORS = 2
# The first monitor's top bar, whose clock changes: left out when pictures are compared.
TOP_BAR = 40
# The Appearance card's swatches, Pink first and Black sixth, 42 px apart; their discs' colours.
SWATCH_STEP = 42
PINK_SWATCH = "#F32062"
BLACK_SWATCH = "#A6A6B2"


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


def mean_colour(picture, box):
    """The mean colour of a box of a picture, as (red, green, blue) from 0 to 255."""
    x, y, width, height = box
    answer = run("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                 "-resize", "1x1!", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]",
                 "info:")
    return tuple(int(value) for value in answer.split())


def colour_centre(picture, colour):
    """The centre (x, y) of a disc of one colour (within 3 %) in a picture, or None; thin
    strokes of a near colour (text edges) are worn away first."""
    box = run("convert", picture, "-alpha", "off", "-fuzz", "3%", "-fill", "black", "+opaque",
              colour, "-fill", "white", "-opaque", colour, "-morphology", "Erode", "Disk:4",
              "-format", "%@", "info:").strip()
    found = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
    if not found:
        return None
    width, height, x, y = map(int, found.groups())
    # Nothing of the colour: an empty box at the picture's far corner.
    if width == 0 or height == 0:
        return None
    return x + width // 2, y + height // 2


def disc_at(picture, colour, centre, scratch, reach=SWATCH_STEP // 2):
    """Whether a picture shows a disc of that colour centred at `centre` (within 3 px): looked for
    only in the box `reach` around it, where no other thing of the colour is. The box is cut out
    into the folder `scratch`."""
    x, y = centre
    box = os.path.join(scratch, "disc.png")
    run("convert", picture, "-crop", f"{2 * reach}x{2 * reach}+{x - reach}+{y - reach}", "+repage",
        box)
    found = colour_centre(box, colour)
    return found is not None and abs(found[0] - reach) <= 3 and abs(found[1] - reach) <= 3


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

    def window_dimmed(self, picture):
        """Whether GNOME dims the window, as it does under a modal dialog: the window's own
        background at its content's top-left corner is then far from white."""
        x, y = self.content
        mean = run("convert", picture, "-crop", f"8x8+{x + 4}+{y + 4}", "-colorspace", "gray",
                   "-format", "%[fx:mean]", "info:")
        return float(mean) < 0.85

    def modal_dialog(self):
        """The modal dialog over the window as (monitor, x, y, width, height), or None while the
        window is not dimmed. The dialog is the bright box on the monitor: the dimmed window, the
        desktop and the top bar are all darker."""
        monitor = self.frame[0]
        picture = self.desktop.picture(os.path.join(self.root, "modal.png"), monitor)
        if not self.window_dimmed(picture):
            return None
        top = TOP_BAR if monitor == 0 else 0
        box = run("convert", picture, "-crop", f"+0+{top}", "+repage", "-colorspace", "gray",
                  "-threshold", "88%", "-morphology", "Open", "Square:3", "-format", "%@",
                  "info:").strip()
        found = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
        if not found:
            return None
        width, height, x, y = map(int, found.groups())
        # GNOME dims the window as the dialog fades in: until the dialog is drawn, nothing is
        # bright and the box is empty (0x0 at the picture's far corner).
        if width < 100 or height < 60:
            return None
        return monitor, x, y + top, width, height

    def check_centred(self, dialog, what, within=True):
        """The dialog stands centred across the window, as far as the monitor lets it (Mutter
        keeps a wider dialog on screen), and within the window's height unless told otherwise."""
        _, x, y, width, height = dialog
        _, fx, fy, fwidth, fheight = self.frame
        centred = fx + fwidth / 2 - width / 2
        expected = min(max(centred, 0), gnome_desktop.MONITOR_SIZE[0] - width)
        inside = y >= fy and y + height <= fy + fheight if within else True
        check(abs(x - expected) <= 4 and inside,
              f"{what} stands over the window, centred across it (box {width}x{height} at "
              f"{x},{y}; window {fwidth}x{fheight} at {fx},{fy}; {x - expected:+.0f} px from "
              f"where centring puts it)")

    def check_centred_across(self, dialog, what):
        self.check_centred(dialog, what, within=False)

    def check_dialog(self, dialog, what):
        self.check_centred(dialog, what)

    def close_box(self, what):
        """The box about the tray, over the window: checked and closed with its OK."""
        box = wait_for(self.modal_dialog, 60, what)
        self.check_centred(box, what)
        # OK sits in the box's bottom-right corner.
        monitor, x, y, width, height = box
        self.desktop.click(x + width - 40, y + height - 25, monitor)
        wait_for(lambda: self.modal_dialog() is None, 60, f"{what} to close")
        return box

    def window_marks(self):
        return self.pictures("dialog-before")

    def new_window(self, before):
        """A window that appeared since the pictures `before`, as (monitor, x, y, w, h): a modal
        dialog over the window (GNOME dims the window under it), else one outside the program's
        main window, whose clock ticks. Only the first monitor has a top bar."""
        if self.frame:
            dialog = self.modal_dialog()
            if dialog:
                return dialog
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
        # No tray host on plain GNOME: the program says so in a box, once its window is up.
        program.find_window()
        self.figures["first window"] = time.monotonic() - started
        wait_for(program.modal_dialog, 60, "the box about the tray over the window")
        program.capture("01-no-tray-box")
        program.capture_screens("01-no-tray-box")
        program.close_box("the box about the tray")
        check(True, "a box asks for the AppIndicator extension")
        program.capture("01-sign-in")
        program.capture_screens("01-desktop")
        return program

    def grant(self, program):
        print("the screen-capture grant through the portal's dialog", flush=True)
        started = self.open_share_dialog(program)
        self.desktop.confirm_share_dialog()
        self.granted(started, MONITORS)
        self.wait_share(0, "once the grant works, with nothing tracked")
        time.sleep(1)
        program.capture("03-settings-granted")

    def palette_switch(self, program):
        print("a switch to the black palette and back, the title bar with it", flush=True)
        pink = program.capture("03-settings-before-switch")
        content_top = program.content[1] - program.frame[2]
        # Qt draws the title bar on Wayland: a band above the content, left of the title.
        title_box = (40, 2, 60, max(content_top - 8, 4))
        light = mean_colour(pink, title_box)
        check(min(light) > 200, f"the title bar is light in the pink palette {light}")
        black = colour_centre(pink, BLACK_SWATCH)
        check(black is not None, "the Black swatch is on the Settings tab")
        pink_disc = (black[0] - 5 * SWATCH_STEP, black[1])
        check(disc_at(pink, PINK_SWATCH, pink_disc, program.root),
              "the Pink swatch is five swatches before it")
        self.choose_palette(program, "Black", BLACK_SWATCH, black, "03-settings-black",
                            lambda colour: max(colour) < 60, title_box)
        check(True, "the title bar turned dark with the black palette")
        self.choose_palette(program, "Pink", PINK_SWATCH, pink_disc, "03-settings-pink-again",
                            lambda colour: min(colour) > 200, title_box)
        check(True, "the title bar is light again with pink")

    def choose_palette(self, program, name, disc_colour, disc, picture, title_test, title_box):
        """One click on a palette's swatch (its disc at `disc` in pictures of the window), once the
        window is ready for it; returns when the palette is applied and the window repainted."""
        access = Accessibility(self.desktop)
        swatch = ("radio button", f"Palette {name}", program.process.pid, None, None)
        # Restyling every widget holds the program for seconds in the sanitizer build, and far
        # longer on a busy machine: GNOME then dims the window, which has not answered its ping,
        # and puts its own question over it, which takes the pointer until the program answers
        # again. The click waits for the swatch drawn undimmed in its own colour where it is.
        wait_for(lambda: disc_at(program.capture(picture + "-ready"), disc_colour, disc,
                                 program.root), 120,
                 f"the {name} swatch drawn where it is clicked, the window not dimmed")
        frame_x, frame_y = program.frame[1:3]
        program.click((disc[0] - (program.content[0] - frame_x),
                       disc[1] - (program.content[1] - frame_y)))
        # Applied: the screen reader's radio button checked, which the program answers only once
        # it is back in its event loop, and the title bar drawn again in the palette's colours.
        wait_for(lambda: access.checked(swatch), 120, f"the {name} swatch checked through AT-SPI")
        check(True, f"the {name} swatch is checked for a screen reader")

        def shown():
            colour = mean_colour(program.capture(picture), title_box)
            return colour if title_test(colour) else None
        colour = wait_for(shown, 120, f"the title bar in {picture}")
        print(f"  the title bar's colour: {colour}", flush=True)

    def export_logs(self, program):
        print("Export logs in the desktop's own dialog", flush=True)
        access = Accessibility(self.desktop)
        button = wait_for(lambda: access.find("push button", "Export logs…",
                                              pid=program.process.pid), 20,
                          "the Export logs button through AT-SPI")
        run_log = len(self.app_log())
        access.press(button)

        def chooser():
            return access.find("file chooser|dialog|frame", "Export logs",
                               app_name="xdg-desktop-portal-gnome", depth=1)
        frame = wait_for(chooser, 30, "the portal's file chooser")
        check(True, "Export logs opens the desktop's own file chooser (xdg-desktop-portal-gnome)")
        check("FileChooser portal unavailable" not in self.app_log()[run_log:],
              "the program does not fall back to its own dialog")
        # The file name field: GTK names it "Name".
        typed = access.text(frame, "text", "Name")
        check(re.fullmatch(r"tembrix-clockwarden-log-\d{8}-\d{6}\.txt", typed),
              f"it suggests the log's name ({typed!r})")
        dialog = wait_for(program.modal_dialog, 20, "the file chooser over the dimmed window")
        program.capture_screens("03-export-logs")
        program.check_centred_across(dialog, "the file chooser")
        cancel = access.find("push button", "Cancel", app_name="xdg-desktop-portal-gnome")
        if cancel is not None:
            access.press(cancel)
        else:
            self.desktop.key("Escape")
        wait_for(lambda: chooser() is None, 20, "the file chooser to close")
        wait_for(lambda: program.modal_dialog() is None, 60, "the window to be usable again")
        check("Saved" not in self.app_log()[run_log:], "Cancel closes it, with no dialog after it")

    def close_question(self, program):
        print("the close question", flush=True)
        monitor, x, y, width, _ = program.frame
        # The window takes the click first, then its own title bar's close button (top right).
        self.desktop.click(x + width // 2, y + 12, monitor)
        time.sleep(0.5)
        self.desktop.click(x + width - 17, y + 15, monitor)
        question = wait_for(program.modal_dialog, 20, "the close question")
        program.check_centred(question, "the close question")
        program.capture_screens("06-close-question")
        self.desktop.key("Escape")
        wait_for(lambda: program.modal_dialog() is None, 60, "the close question to close")
        check(program.process.poll() is None, "Escape leaves the program running")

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
        def window_up(restarted):
            restarted.find_window()
            restarted.close_box("the box about the tray after the restart")
        program = self.restart_to_streams(program, "ScreenCast Start ok: 2 stream(s)", window_up,
                                          "09")
        self.wait_share(MONITORS, "once tracked after the restart")
        program.capture("09-restarted")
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
        program.find_window()
        program.close_box("the box about the tray on the desktop without ScreenCast")
        check("using org.gnome.Shell.Screenshot capturer" in self.app_log()[run_log:],
              "without ScreenCast the program uses the Shell's screenshot service")
        program.capture("08-shell-capturer")
        # A SIGTERM that ends the program at once leaves the session to resume; an orderly one
        # leaves none, and Start begins a new one.
        program.click("resume" if self.query("SELECT id FROM sessions") else "start")
        wait_for(self.while_busy(lambda: "Shell.Screenshot failed: Screenshot is not allowed"
                                 in self.app_log()[run_log:]), 90, "the first capture's refusal")
        check(True, "GNOME Shell refuses with AccessDenied (\"Screenshot is not allowed\")")
        time.sleep(1)
        # The session goes on with its clock and Stop; the window says why no screenshots come.
        program.capture("08-capture-refused")
        self.shows(program, SHOWN_TEXT,
                   "Screenshots are not being taken. This desktop does not let other programs "
                   "take screenshots.", "why no screenshots come")
        self.shows(program, SHOWN_TEXT, "Tracking \u2013 No Screenshots",
                   "the header's state while capture is refused")
        program.click("settings")
        program.capture("08-settings-refused")
        program.terminate()
        # The desktop's own portal again, started on the next question as at login.
        for name, process in self.desktop.processes:
            if name == "portal-without-screencast":
                process.terminate()
                process.wait(20)
        wait_for(lambda: not self.desktop.bus.name_has_owner("org.freedesktop.portal.Desktop"), 20,
                 "the stand-in portal to end")
        # Started now, as at login: a portal started by the program's first question may answer
        # later than the program waits.
        self.desktop.bus.get_object("org.freedesktop.portal.Desktop",
                                    "/org/freedesktop/portal/desktop").Get(
            "org.freedesktop.portal.ScreenCast", "version", dbus_interface=dbus.PROPERTIES_IFACE,
            timeout=60)
        return program

    def scenarios(self):
        program = self.first_start()
        self.sign_in(program)
        self.failed_grant(program, "xdg-desktop-portal-gnome")
        self.grant(program)
        self.palette_switch(program)
        self.export_logs(program)
        log = len(self.app_log())
        self.start_tracking(program, "04-tracking")
        self.check_share_opens_on_start(log, "when tracking starts")
        self.idle(program)
        self.pipewire_restart(program, "05")
        self.check_uploads(program, "06")
        self.share_ended_from_desktop(program, "07")
        self.share_again(program, "07")
        self.stop_closes_share(program, "07")
        self.close_question(program)
        program = self.shell_refusal(program)
        program = self.restart_without_dialog(program)
        self.stop_closes_share(program, "10")
        self.sign_out_keeps_share_closed(program, "10")
        self.keyboard_types_on_the_page(program, "11")
        program.terminate()
        self.no_sanitizer_report()


def main():
    return run_main(Run, __doc__, needs_bus=False)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

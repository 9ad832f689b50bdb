#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden on a real GNOME Shell Wayland desktop.

The desktop (tests/support/gnome: gnome-shell --headless --wayland --no-x11 with two virtual
monitors, the real portal, PipeWire, Mutter and an unlocked gnome-keyring) is the run's own, and so
are the XDG root and the stand-in. The program is used as a user would: keys and pointer through
Mutter's remote-desktop input, the portal's "Screen Share" dialog answered by keyboard. Pictures of
the views and of the monitors, app.log, the program's output, the desktop's logs and the stand-in's
request log go to --artifacts. A few minutes in all:

  first start (no tray host, as on GNOME without the AppIndicator extension: the box saying so
  comes over the window once it is up), sign in, the grant through the dialog, Export logs in the
  desktop's own file dialog over the window, tracking with screenshots of both monitors uploaded,
  an idle minute read from Mutter with the idle question, the close question, SIGTERM and a
  restart that needs no dialog, and a desktop whose portal has no ScreenCast, where the Shell's
  screenshot service refuses and the permission card shows. Every dialog is found as the bright
  box over the window GNOME dims under a modal dialog, and must stand centred across it.

    clockwarden_wayland_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR
"""

import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "gnome"))

import gnome_desktop  # noqa: E402
from e2e_support import (TASK, UUID, Failure, ProgramRun, RunBase, check, run,  # noqa: E402
                         run_main, wait_for)
from clockwarden_e2e import CLICKS, WINDOW_SIZE  # noqa: E402

MONITORS = 2
# Places in the window's content, as in CLICKS: the sign-in page's e-mail field.
EMAIL_FIELD = (227, 341)
# The Screen Recording row's "Open Settings" in Settings.
OPEN_SCREEN_SETTINGS = (362, 102)
# The tracker's card (the permission card) in a picture of the window, as x, y, width, height.
CARD_BOX = (19, 83, 429, 230)
# The first monitor's top bar, whose clock changes: left out when pictures are compared.
TOP_BAR = 40
# The Appearance card's swatches, Pink first and Black sixth, 42 px apart; Black's disc colour.
SWATCH_STEP = 42
BLACK_SWATCH = "#A6A6B2"


def similarity(first, second):
    """The normalised root-mean-square distance of two pictures (0 the same), at the first's size."""
    size = run("identify", "-format", "%wx%h", first)
    answer = subprocess.run(["compare", "-metric", "RMSE", first, "(", second, "-resize",
                             size + "!", ")", "null:"], capture_output=True, text=True).stderr
    return float(re.search(r"\(([0-9.e-]+)\)", answer).group(1))


def crop(picture, box):
    x, y, width, height = box
    path = picture[:-4] + "-crop.png"
    run("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path)
    return path


def differing_box(before, after, top=TOP_BAR):
    """The box (x, y, width, height) where two pictures of a monitor differ, below `top` (the top
    bar, whose clock changes), or None."""
    box = run("convert", before, after, "-compose",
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
    return x + width // 2, y + height // 2


class Accessibility:
    """The desktop's accessibility tree through AT-SPI, read afresh on every call."""

    def __init__(self, desktop):
        # libatspi reads the accessibility bus's address from the session bus it finds in the
        # environment.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi

    def applications(self):
        root = self.atspi.get_desktop(0)
        for index in range(root.get_child_count()):
            app = root.get_child_at_index(index)
            if app is not None:
                # Nothing here runs the events that would keep a cache fresh.
                app.set_cache_mask(self.atspi.Cache.NONE)
                yield app

    def walk(self, node, depth=None):
        """The node and those below it, `depth` levels down at most; nodes that vanish while
        walked (a dialog closing) are left out."""
        from gi.repository import GLib
        yield node
        if depth == 0:
            return
        try:
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except GLib.Error:
            return
        for child in children:
            if child is not None:
                yield from self.walk(child, None if depth is None else depth - 1)

    def describe(self, node):
        from gi.repository import GLib
        try:
            return node.get_role_name(), node.get_name()
        except GLib.Error:
            return None, None

    def find(self, role, name, pid=None, app_name=None, depth=None):
        for app in self.applications():
            try:
                if (pid is not None and app.get_process_id() != pid) or \
                        (app_name is not None and app.get_name() != app_name):
                    continue
            except Exception:
                continue
            for node in self.walk(app, depth):
                if self.describe(node) == (role, name):
                    return node
        return None

    def press(self, node):
        """A button's first action: Qt's "Press", GTK's "click"."""
        if node.get_n_actions() < 1 or not node.do_action(0):
            raise Failure(f"{node.get_name()!r} cannot be pressed through AT-SPI")


class Program(ProgramRun):
    """One run of the program on the GNOME desktop; its window found in pictures of the screen."""

    def __init__(self, *args, desktop, bare):
        super().__init__(*args)
        self.desktop = desktop
        self.bare = bare  # pictures of the bare monitors, to find windows in
        self.frame = None  # (monitor, x, y, width, height) of the window with its decoration
        self.content = None  # (x, y) of the window's content on its monitor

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

    def click(self, target):
        x, y = CLICKS[target] if isinstance(target, str) else target
        self.desktop.click(self.content[0] + x, self.content[1] + y, self.frame[0])
        time.sleep(0.3)

    def capture(self, name, box=None):
        """A picture of the window (or of a box of the monitor), kept in the artifacts."""
        time.sleep(0.5)
        monitor, x, y, width, height = box or self.frame
        whole = self.desktop.picture(os.path.join(self.root, "whole.png"), monitor)
        path = os.path.join(self.artifacts, name + ".png")
        run("convert", whole, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path)
        print(f"  picture: {path}", flush=True)
        return path

    def capture_screens(self, name):
        paths = []
        for monitor in range(MONITORS):
            path = os.path.join(self.artifacts, f"{name}-monitor-{monitor}.png")
            self.desktop.picture(path, monitor)
            print(f"  picture: {path}", flush=True)
            paths.append(path)
        return paths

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

    def close_box(self, what):
        """The box about the tray, over the window: checked and closed with its OK."""
        box = wait_for(self.modal_dialog, 60, what)
        self.check_centred(box, what)
        # OK sits in the box's bottom-right corner.
        monitor, x, y, width, height = box
        self.desktop.click(x + width - 40, y + height - 25, monitor)
        wait_for(lambda: self.modal_dialog() is None, 10, f"{what} to close")
        return box

    def qt_platform(self):
        with open(f"/proc/{self.process.pid}/maps") as file:
            maps = file.read()
        return "wayland" if "libqwayland" in maps else "xcb" if "libqxcb" in maps else "?"


class Run(RunBase):
    root_logs = ("stand-in.log",)

    def __init__(self, args):
        super().__init__(args, "clockwarden-wayland-e2e-")
        self.desktop = gnome_desktop.GnomeDesktop(
            MONITORS, log_dir=os.path.join(self.artifacts, "desktop"))
        os.makedirs(self.desktop.log_dir)
        self.figures = {}
        self.bare = None

    def new_program(self):
        program = Program(self.args.app, self.root, self.artifacts, len(self.programs) + 1,
                          desktop=self.desktop, bare=self.bare)
        self.programs.append(program)
        return program

    def start_desktop(self):
        print("the GNOME desktop", flush=True)
        self.desktop.start()
        self.figures["desktop start-up"] = self.desktop.timings["start"]
        env = self.desktop.env
        # The program sees the desktop as on a user's GNOME Wayland login: no DISPLAY, no
        # QT_QPA_PLATFORM; the run's own XDG root and home.
        for key in ("DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"):
            os.environ.pop(key, None)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_TYPE",
                    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"):
            os.environ[key] = env[key]
        os.environ["WAYLAND_DISPLAY"] = os.path.join(env["XDG_RUNTIME_DIR"],
                                                     env["WAYLAND_DISPLAY"])
        os.environ["PIPEWIRE_RUNTIME_DIR"] = env["XDG_RUNTIME_DIR"]
        os.environ.pop("NO_AT_BRIDGE", None)
        # Qt joins the accessibility bus only for a screen reader unless told: the run presses
        # Export logs through it.
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        gnome_desktop.unwind_fully_on_malloc(os.environ)
        self.bare = [self.desktop.picture(os.path.join(self.root, f"bare-{n}.png"), n)
                     for n in range(MONITORS)]

    # Scenarios, chained: each starts from the state the one before left.

    def first_start(self):
        print("first start", flush=True)
        program = self.new_program()
        started = time.monotonic()
        program.start()
        wait_for(lambda: "Wayland: using ScreenCast portal capturer" in self.app_log(), 60,
                 "the capturer's choice in app.log")
        check(program.qt_platform() == "wayland",
              "Qt runs on its wayland platform plugin with no QT_QPA_PLATFORM")
        check("WaylandIdleProvider: using Mutter IdleMonitor" in self.app_log(),
              "the idle time comes from Mutter's idle monitor")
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

    def sign_in(self, program):
        print("sign in", flush=True)
        program.click(EMAIL_FIELD)
        # The first key after the keyboard enters a window can be lost: Shift changes nothing.
        self.desktop.key("Shift_L")
        time.sleep(0.3)
        self.desktop.type_text("ada@example.com")
        self.desktop.key("Tab")
        self.desktop.type_text("correct horse")
        program.capture("02-sign-in-filled")
        self.desktop.key("Return")
        wait_for(lambda: self.requests_of("/employees/config"), 30,
                 "the configuration fetch after signing in")
        check(len(self.requests_of("authentication/singleLogin")) == 1,
              "one POST authentication/singleLogin")
        wait_for(self.secret_item, 10, "the token item in the keyring")
        check(True, "the token item is in gnome-keyring")
        time.sleep(1)
        program.capture("02-permissions-required")

    def grant(self, program):
        print("the screen-capture grant through the portal's dialog", flush=True)
        program.click("settings")
        program.capture("03-settings-no-grant")
        check(not os.path.exists(self.restore_token_file()) or not self.restore_token(),
              "no restore token is stored before the grant")
        started = time.monotonic()
        program.click(OPEN_SCREEN_SETTINGS)
        dialog = gnome_desktop.ShareDialog(self.desktop)
        dialog.wait()
        program.capture_screens("03-share-dialog")
        dialog.confirm()
        wait_for(lambda: "ScreenCast Start ok: 2 stream(s), restore_token=(set)" in self.app_log(),
                 30, "the portal's answer with both monitors")
        self.figures["grant (click to streams)"] = time.monotonic() - started
        check(True, "Share in the dialog gives two streams and a restore token")
        check(self.restore_token(), "the restore token is stored in preferences.ini")
        time.sleep(1)
        program.capture("03-settings-granted")

    def palette_switch(self, program):
        print("a switch to the black palette and back, the title bar with it", flush=True)
        pink = program.capture("03-settings-before-switch")
        monitor, x, y, width, height = program.frame
        content_top = program.content[1] - y
        # Qt draws the title bar on Wayland: a band above the content, left of the title.
        title_box = (40, 2, 60, max(content_top - 8, 4))
        light = mean_colour(pink, title_box)
        check(min(light) > 200, f"the title bar is light in the pink palette {light}")
        centre = colour_centre(pink, BLACK_SWATCH)
        check(centre is not None, "the Black swatch is on the Settings tab")
        black = (centre[0] - (program.content[0] - x), centre[1] - content_top)

        def title_bar(name, test):
            # Restyling every widget takes seconds in the sanitizer build.
            def shown():
                colour = mean_colour(program.capture(name), title_box)
                return colour if test(colour) else None
            return wait_for(shown, 30, f"the title bar in {name}")

        # After the portal's dialog the first click may only give the window the focus: the swatch
        # it focused is pressed with Space as well (pressing the current palette changes nothing).
        program.click(black)
        self.desktop.key("space")
        dark = title_bar("03-settings-black", lambda colour: max(colour) < 60)
        check(True, f"the title bar turned dark with the black palette {dark}")
        program.click((black[0] - 5 * SWATCH_STEP, black[1]))
        self.desktop.key("space")
        again = title_bar("03-settings-pink-again", lambda colour: min(colour) > 200)
        check(True, f"the title bar is light again with pink {again}")

    def restore_token_file(self):
        return os.path.join(self.config_dir, "preferences.ini")

    def restore_token(self):
        with open(self.restore_token_file()) as file:
            found = re.search(r"^screencast_restore_token=(.+)$", file.read(), re.MULTILINE)
        return found.group(1) if found else None

    def export_logs(self, program):
        print("Export logs in the desktop's own dialog", flush=True)
        access = Accessibility(self.desktop)
        button = wait_for(lambda: access.find("push button", "Export logs…",
                                              pid=program.process.pid), 20,
                          "the Export logs button through AT-SPI")
        run_log = len(self.app_log())
        access.press(button)

        def chooser():
            for role in ("file chooser", "dialog", "frame"):
                found = access.find(role, "Export logs", app_name="xdg-desktop-portal-gnome",
                                    depth=1)
                if found is not None:
                    return found
            return None
        frame = wait_for(chooser, 30, "the portal's file chooser")
        check(True, "Export logs opens the desktop's own file chooser (xdg-desktop-portal-gnome)")
        check("FileChooser portal unavailable" not in self.app_log()[run_log:],
              "the program does not fall back to its own dialog")
        # The file name field: GTK names it "Name".
        field = next((node for node in access.walk(frame)
                      if access.describe(node) == ("text", "Name")), None)
        typed = field.get_text(0, field.get_character_count()) if field is not None else ""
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
        wait_for(lambda: program.modal_dialog() is None, 10, "the window to be usable again")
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
        wait_for(lambda: program.modal_dialog() is None, 10, "the close question to close")
        check(program.process.poll() is None, "Escape leaves the program running")

    def start_tracking(self, program):
        print("start tracking with a task", flush=True)
        program.click("tracker")
        program.click("task picker")
        time.sleep(0.5)
        for key in ("Home", "Down", "Return"):
            self.desktop.key(key)
            time.sleep(0.1)
        time.sleep(0.5)
        program.click("start")
        start = wait_for(lambda: self.requests_of("sessions/start"), 20, "sessions/start")
        body = start[-1].get("json") or {}
        self.session = body.get("session_uuid", "")
        check(re.fullmatch(UUID, self.session) and body.get("task_id") == TASK[0],
              f"sessions/start for {self.session} on task {TASK[0]}")
        for _ in range(10):
            self.desktop.move_pointer(4, 3)
            self.desktop.key("Shift_L")
        program.capture("04-tracking")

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
        program.capture("05-idle-paused")
        self.desktop.move_pointer(7, 5)
        check(self.desktop.idle_ms() < 2000, "a pointer move resets Mutter's idle time")
        question = wait_for(program.modal_dialog, 45, "the idle question")
        check(True, "a move after the idle minute brings up the idle question "
                    f"(on monitor {question[0]} at {question[1]},{question[2]})")
        program.check_centred(question, "the idle question")
        program.capture_screens("05-idle-question")
        # Continue is the left one of the two buttons along the question's bottom edge.
        monitor, x, y, width, height = question
        self.desktop.click(x + width // 4, y + height - 36, monitor)
        wait_for(lambda: program.modal_dialog() is None, 10, "the idle question to close")
        check(True, "Continue closes the idle question")
        time.sleep(1)
        program.capture("05-tracking-again")

    def capture_uploaded(self, program):
        print("the minute's screenshots of both monitors", flush=True)
        session = self.session
        parts = wait_for(lambda: len(self.uploaded_parts(session)) >= MONITORS and
                         self.uploaded_parts(session), 60, "the screenshots' upload")
        names = sorted(part.get("fileName", "") for part in parts[:MONITORS])
        check(all(re.fullmatch(session + r"_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ_%d\.jpg" % n,
                               name) for n, name in enumerate(names)),
              f"one JPEG per monitor, named by session, time and screen ({names})")
        screens = program.capture_screens("06-screens-now")
        matched = set()
        for part in parts[:MONITORS]:
            path = os.path.join(self.artifacts, "06-uploaded-" + part["fileName"])
            with open(path, "wb") as file:
                file.write(base64.b64decode(part["dataBase64"]))
            size = run("identify", "-format", "%wx%h", path)
            check(size == "%dx%d" % gnome_desktop.MONITOR_SIZE,
                  f"{part['fileName']} is {size}, the monitor's size")
            # The screen has hardly changed since: the upload matches exactly one monitor. The
            # capture falls at the session's first minute, when the Tracker's greeting grows to two
            # lines and moves the card below it; a reference taken a few seconds later on a busy
            # machine shows that (0.09 seen), far from the other monitor (0.39).
            distances = [similarity(path, screen) for screen in screens]
            best = min(range(MONITORS), key=lambda n: distances[n])
            check(distances[best] < 0.15 and distances[1 - best] > distances[best] * 2,
                  f"{part['fileName']} shows monitor {best} (distances {distances})")
            matched.add(best)
        check(len(matched) == MONITORS, "the uploads show both monitors")
        beats = [r for r in self.requests_of("sessions/heartbeat")
                 if (r.get("json") or {}).get("session_uuid") == session]
        check(beats, f"the capture sends the live heartbeat ({len(beats)})")

    def restart_without_dialog(self, program):
        print("SIGTERM and a restart that needs no dialog", flush=True)
        program.process.send_signal(signal.SIGTERM)
        status = program.wait(20)
        check(status in (0, -signal.SIGTERM), f"SIGTERM ends the program (status {status})")
        token = self.restore_token()
        program = self.new_program()
        started = time.monotonic()
        program.start()
        dialog = gnome_desktop.ShareDialog(self.desktop)
        run_log = len(self.app_log())

        def streams_again():
            if dialog.frame() is not None:
                raise Failure("the Screen Share dialog came up again on restart")
            return "ScreenCast Start ok: 2 stream(s)" in self.app_log()[run_log:]
        wait_for(streams_again, 60, "the restored screen cast")
        self.figures["restart to streams (no dialog)"] = time.monotonic() - started
        check(True, "the restart gets both streams back with the stored token and no dialog")
        check(self.restore_token(),
              f"a restore token stays stored (the same one again: {self.restore_token() == token})")
        program.find_window()
        program.close_box("the box about the tray after the restart")
        program.capture("07-restarted")
        left = self.query("SELECT id FROM sessions")
        check(True, "the restart finds " + ("the session SIGTERM interrupted, to resume" if left
                                            else "no session left open"))
        return program

    def shell_refusal(self, program):
        print("a portal without ScreenCast: the Shell's screenshot service refuses", flush=True)
        program.terminate()
        for pid in gnome_desktop.marked_pids(self.desktop.root):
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

    def run(self):
        try:
            self.start_desktop()
            self.start_stand_in()
            program = self.first_start()
            self.sign_in(program)
            self.grant(program)
            self.palette_switch(program)
            self.export_logs(program)
            self.start_tracking(program)
            self.idle(program)
            self.capture_uploaded(program)
            self.close_question(program)
            program = self.restart_without_dialog(program)
            self.shell_refusal(program)
        finally:
            self.finish()
            try:
                self.desktop.stop()
                self.figures["desktop stop"] = self.desktop.timings["stop"]
            finally:
                shutil.rmtree(self.root, ignore_errors=True)
                print("figures: " + ", ".join(f"{name} {seconds:.1f} s"
                                              for name, seconds in self.figures.items()))


def main():
    return run_main(Run, __doc__, needs_bus=False)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

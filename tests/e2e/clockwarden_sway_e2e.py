#!/usr/bin/python3
"""End-to-end run of tembrix-clockwarden's tray on a real headless Sway 1.7 with swaybar's tray.

The desktop (tests/support/sway) is the run's own; swaybar's tray is Sway's StatusNotifier watcher
and host, and draws no menu: a right click on an icon asks the item for its menu. The program is
used as a user would: the pointer and the keyboard through the seat's virtual devices (the right
click lands on swaybar, which passes it on), windows read from Sway's tree, the box's button found
through AT-SPI, pictures of the output taken with grim. Qt keeps menus out of the accessibility
tree, so a menu is seen in the pictures. Pictures, app.log, the program's output and the desktop's
logs go to --artifacts. Signed out throughout; about a minute:

  the program starts while the bar's tray is not up (the box says the icon comes with a tray),
  the tray comes up (the icon appears in it, without a restart), the window hidden to the tray,
  a second start (it shows the window), hidden again, a right click on the icon (the window comes
  forward with the menu inside it, no window of its own), Escape, a right click with the window
  shown, the bar restarted (the icon comes back in the new bar), and Quit chosen in the menu by
  keyboard.

    clockwarden_sway_e2e.py --app PROGRAM --server STAND_IN --artifacts DIR --hands PROGRAM
"""

import os
import shutil
import signal
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "sway"))

import sway_desktop  # noqa: E402
from e2e_support import ProgramRun, RunBase, check, run, run_main, wait_for  # noqa: E402
from wayland_e2e import Accessibility  # noqa: E402

APP_ID = "tembrix-clockwarden"
TITLE = "Tembrix Clockwarden"
# Where the menu opens inside the window: its top-left corner 12 px into the window's surface.
# The box lies within the menu's first entries, dark text on a light ground, where the window
# without the menu shows the smooth gradient of the sign-in page's banner (the pointer is on the
# tray icon meanwhile).
MENU_BOX = (16, 16, 120, 60)
# The spread of that box above which the menu's text is in it: 0.18 with the menu, 0.01 without.
MENU_SPREAD = 0.1
# The spread of the tray icon's square above which an icon is drawn in it: the bar is flat black.
ICON_SPREAD = 0.05


def spread(picture, box):
    """The standard deviation of a box of a picture, 0 to 1: 0 for one flat colour."""
    x, y, width, height = box
    return float(run("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                     "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"))


class Run(RunBase):
    program_class = ProgramRun

    def __init__(self, args):
        super().__init__(args, "clockwarden-sway-e2e-")
        logs = os.path.join(self.artifacts, "desktop")
        os.makedirs(logs)
        self.desktop = sway_desktop.SwayDesktop(logs, tray=False, hands=args.hands)
        self.accessibility = None
        self.pictures = 0
        # The program's window as it sits tiled under the bar: Sway moves a window that maps
        # again before it settles there.
        self.home = None

    def use_desktop(self):
        env = self.desktop.env
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_TYPE",
                    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY"):
            os.environ[key] = env[key]
        for key in ("DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"):
            os.environ.pop(key, None)
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        if os.environ.get("ASAN_OPTIONS"):
            os.environ["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        self.accessibility = Accessibility(self.desktop)

    def collect(self):
        # Signed out throughout: the HR service's stand-in is never started.
        path = os.path.join(self.state_dir, "logs", "app.log")
        if os.path.exists(path):
            shutil.copy(path, self.artifacts)

    def picture(self, name):
        self.pictures += 1
        path = os.path.join(self.artifacts, f"{self.pictures:02d}-{name}.png")
        self.desktop.picture(path)
        print(f"  picture: {path}", flush=True)
        return path

    def scratch_picture(self):
        return self.desktop.picture(os.path.join(self.root, "screen.png"))

    def program_windows(self):
        return [window for window in self.desktop.windows() if window[0] == APP_ID]

    def the_window(self):
        """The program's one window as Sway has it, once it is the only one and has the focus."""
        windows = self.program_windows()
        return windows[0] if len(windows) == 1 and windows[0][3] else None

    def the_window_at_home(self):
        window = self.the_window()
        return window if window and window[2] == self.home[2] else None

    def items_of(self, program):
        """The program's items in the bar's tray: items register as "<bus name>/<object path>",
        the bus name one of the program's connections."""
        bus = dbus.Interface(self.desktop.bus.get_object("org.freedesktop.DBus",
                                                         "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        found = []
        for item in self.desktop.tray_items():
            try:
                if bus.GetConnectionUnixProcessID(item.split("/", 1)[0]) == program.process.pid:
                    found.append(item)
            except dbus.DBusException:
                pass
        return found

    def item_registered(self, program):
        return bool(self.items_of(program))

    def icon_drawn(self):
        """The bar has drawn an icon at its right end (the bar is one flat colour elsewhere)."""
        return spread(self.scratch_picture(), self.desktop.last_tray_icon_box()) > ICON_SPREAD

    def wait_for_icon(self, what):
        # The pointer, drawn in the pictures too, is kept off the icon's square meanwhile.
        self.desktop.move_to(sway_desktop.OUTPUT_SIZE[0] // 2, sway_desktop.BAR_HEIGHT // 2)
        wait_for(self.icon_drawn, 30, what)

    def button(self, program, name):
        return self.accessibility.find("push button", name, pid=program.process.pid)

    def close_window(self):
        """Sway's close of the focused window, as Mod+Shift+Q."""
        self.desktop.swaymsg(f"[app_id={APP_ID}] focus")
        self.desktop.swaymsg(f"[app_id={APP_ID} title=\"^{TITLE}$\"] kill")

    def menu_box(self, window):
        x, y = window[5]
        return x + MENU_BOX[0], y + MENU_BOX[1], MENU_BOX[2], MENU_BOX[3]

    def menu_shown(self, window):
        return spread(self.scratch_picture(), self.menu_box(window)) > MENU_SPREAD

    def right_click_tray_icon(self):
        # A click on a bar that has not drawn the icon yet would reach no item.
        self.wait_for_icon("the icon drawn in the bar")
        x, y = self.desktop.last_tray_icon()
        self.desktop.click(x, y, "right")

    def press_key(self, key):
        """A key for the program's focused window: Sway hands keys to the window it focused."""
        wait_for(lambda: any(window[3] for window in self.program_windows()), 30,
                 "one of the program's windows to have the focus")
        self.desktop.key(key)

    # Scenarios, chained

    def start_without_tray(self):
        print("start while the bar's tray is not up", flush=True)
        program = self.new_program()
        program.start()
        wait_for(lambda: len(self.program_windows()) >= 2, 60, "the window and the box about "
                 "the tray")
        wait_for(lambda: self.button(program, "OK"), 60, "the box's OK")
        self.picture("no-tray-box")
        check("No system tray; the tray icon waits for a tray host" in self.app_log(),
              "app.log says the icon waits for a tray host")
        # The box has the focus as it comes; Return is its OK. (A program that has had no input
        # at all opens its menus as windows of their own: Qt 6.4's Wayland menus need the serial
        # of a press.)
        wait_for(lambda: any(w[3] and w[4] == "floating_con" for w in self.program_windows()), 30,
                 "the box to have the focus")
        self.desktop.key("Return")
        wait_for(lambda: len(self.program_windows()) == 1, 30, "the box to close")
        return program

    def tray_comes_up(self, program):
        print("the bar's tray comes up", flush=True)
        self.desktop.start_tray()
        wait_for(lambda: self.item_registered(program), 30, "the program's item in swaybar's tray")
        check(True, "the icon registers with the tray that came after the program")
        wait_for(lambda: "Tray host found; the tray icon is shown" in self.app_log(), 30,
                 "the log line of the tray")
        self.wait_for_icon("the icon drawn in the bar")
        self.home = wait_for(self.the_window, 30, "the window")
        self.picture("icon-in-late-tray")

    def hide_to_tray(self, program):
        print("the window hidden to the tray", flush=True)
        self.close_window()
        # Asked when the user closes the active window; hidden at once otherwise, and always on
        # Sway: Qt 6.4 hands a Wayland compositor's close to the window as the program's own.
        answer = wait_for(lambda: self.button(program, "Minimize to Tray")
                          or not self.program_windows(), 60,
                          "\"Minimize to Tray\" in the close question, or the window hidden")
        if answer is not True:
            self.accessibility.press(answer)
        wait_for(lambda: not self.program_windows(), 30, "the window to hide")

    def second_start(self, program):
        print("a second start while the window is hidden", flush=True)
        second = self.new_program()
        second.start()
        second.wait(60)
        check("Another instance is running; exiting" in self.app_log(),
              "the second start hands over to the first and ends")
        window = wait_for(self.the_window_at_home, 30, "the window shown by the second start")
        check(window[4] == "con", "the first program shows its window")

    def menu_from_tray(self, program, what):
        print(f"a right click on the tray icon, {what}", flush=True)
        self.right_click_tray_icon()
        window = wait_for(self.the_window_at_home, 30, "the window in its place")
        wait_for(lambda: self.menu_shown(window), 30, "the tray's menu inside the window")
        self.picture("tray-menu-" + what.replace(" ", "-"))
        windows = self.program_windows()
        check(len(windows) == 1 and windows[0][4] == "con" and windows[0][1] == TITLE,
              f"the menu is inside the window, no window of its own: Sway has only the "
              f"program's window ({windows})")
        self.press_key("Escape")
        wait_for(lambda: not self.menu_shown(window), 30, "the menu to close")
        check(self.the_window() is not None, "the window stays after Escape")

    def bar_restarts(self, program):
        print("the bar restarts", flush=True)
        before = self.app_log().count("Tray host found")
        self.desktop.stop_tray()
        wait_for(lambda: "Tray host gone" in self.app_log(), 30, "the log line of the tray gone")
        self.desktop.start_tray()
        wait_for(lambda: self.item_registered(program), 30, "the item in the new bar's tray")
        wait_for(lambda: self.app_log().count("Tray host found") > before, 30,
                 "the log line of the new tray")
        self.wait_for_icon("the icon drawn in the new bar")
        items = self.items_of(program)
        check(len(items) == 1, f"the icon is back in the restarted bar, once ({items})")
        self.picture("icon-after-bar-restart")

    def quit_from_menu(self, program):
        print("Quit from the tray's menu, by keyboard", flush=True)
        self.right_click_tray_icon()
        window = wait_for(self.the_window_at_home, 30, "the window in its place")
        wait_for(lambda: self.menu_shown(window), 30, "the tray's menu inside the window")
        # From the top: Open App, Check for Updates…, Settings…, then Quit past the separator.
        for key in ("Down", "Down", "Down", "Down", "Return"):
            self.desktop.key(key)
        started = time.monotonic()
        status = program.wait(30)
        check(status == 0, f"status 0 after Quit (got {status} after "
                           f"{time.monotonic() - started:.1f} s)")
        self.no_sanitizer_report()

    def run(self):
        try:
            self.desktop.start()
            self.use_desktop()
            program = self.start_without_tray()
            self.tray_comes_up(program)
            self.hide_to_tray(program)
            self.second_start(program)
            self.hide_to_tray(program)
            self.menu_from_tray(program, "window hidden")
            self.menu_from_tray(program, "window shown")
            self.bar_restarts(program)
            self.quit_from_menu(program)
        finally:
            for program in self.programs:
                program.kill()
            self.collect()
            self.desktop.stop()


def main():
    return run_main(Run, __doc__, needs_bus=False, options=("--hands",))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

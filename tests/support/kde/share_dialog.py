"""The KDE portal's "Screen Sharing" dialog, answered as a user would: with the pointer.

xdg-desktop-portal-kde 5.27 shows, for a ScreenCast Start without a usable restore token, a dialog
with a "New Virtual Output" card followed by one card per output, and keeps Share disabled until
a card is picked. Through AT-SPI its cards offer no action and every element reports its y equal
to its x, so the places below are measured on Debian 12's dialog (its own area 512 or 556 by 507,
with one output) and found through KWin's window list (kwin_windows.py); the pointer and the keys
come from the session's fake-input client (fake_input.py).

    confirm(bus, hands, after_share)   picks the output's card, presses Share (then runs
                          after_share, if given) and waits for the dialog to close
    escape(bus, hands)    refuses with Escape and waits likewise
    wait_active(bus)      waits until the dialog is KWin's active window
    wait_ready(bus, picture)   waits until it is, and its output's card previews the output

Each waits first for the dialog to be KWin's active window. The dialog's back end has been seen to
crash when the dialog closes before its preview of the output has had a frame (about one run in
twenty on a KWin that sends none): where KWin sends frames, wait_ready() first avoids that.
"""

import os
import subprocess
import sys
import tempfile
import time

import kwin_windows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_session import DesktopError, wait_until  # noqa: E402

DIALOG_CLASS = "org.freedesktop.impl.portal.desktop.kde"
# A place on the output's card, from the top-right corner of the dialog's own area: the cards of
# the first row ("New Virtual Output", then the output) grow with the dialog's width (512 or 556,
# after its text), the second keeps 31 pixels from the right edge.
OUTPUT_CARD = (60, 210)
# The middle of the Share button, from the bottom-right corner of the dialog's own area.
SHARE = (139, 25)
# A box inside the output card's preview of the output: its left edge's distance from the right
# edge of the dialog's own area, its top's from the top, its width and height. Until the preview
# has had a frame the card is blank there.
OUTPUT_PREVIEW = (225, 185, 170, 100)
# The sizes of the dialog's own area once laid out, after the width its text needs.
DIALOG_SIZES = {(512, 507), (556, 507)}


class ShareDialogError(DesktopError):
    pass


def find(bus):
    """The dialog's window as kwin_windows.windows() gives it, with "screens" (the number of
    outputs) added; None while there is no dialog."""
    answer = kwin_windows.windows(bus)
    for window in answer["windows"]:
        if window["resourceClass"] == DIALOG_CLASS and window["caption"].startswith(
                "Screen Sharing"):
            return dict(window, screens=answer["screens"])
    return None


def wait_active(bus, timeout=30):
    def active():
        window = find(bus)
        return window if window and window["active"] else None
    return wait_until(active, timeout, 'the "Screen Sharing" dialog to be the active window',
                      step=0.1)


def _closed(bus, window, what):
    try:
        wait_until(lambda: find(bus) is None, 10, "the dialog to close", step=0.1)
    except DesktopError as error:
        raise ShareDialogError(f"the dialog stayed open after {what}: {error}; its window: "
                               f"{window}") from error


def _click(hands, window, offset, from_bottom):
    area = window["buffer"]
    x = area["x"] + area["width"] - offset[0]
    y = area["y"] + area["height"] - offset[1] if from_bottom else area["y"] + offset[1]
    hands.move_to(x, y)
    hands.click()


def confirm(bus, hands, after_share=None, timeout=30):
    window = wait_active(bus, timeout)
    if window["screens"] != 1:
        raise ShareDialogError(f"the dialog's cards are known for one output, not "
                               f"{window['screens']}")
    _click(hands, window, OUTPUT_CARD, from_bottom=False)
    _click(hands, window, SHARE, from_bottom=True)
    if after_share is not None:
        after_share()
    _closed(bus, window, "a click on the output's card and one on Share")


def escape(bus, hands, timeout=30, taps=5):
    """The first key after the dialog became active is lost (its keyboard focus comes later):
    Escape is pressed again each second until the dialog closes."""
    window = wait_active(bus, timeout)
    for _ in range(taps - 1):
        hands.tap("Escape")
        try:
            wait_until(lambda: find(bus) is None, 1, "the dialog to close", step=0.1)
            return
        except DesktopError:
            pass
    hands.tap("Escape")
    _closed(bus, window, f"Escape, pressed {taps} times")


def wait_ready(bus, picture, nudge, timeout=30):
    """Waits for the dialog to be active with its preview of the output drawn; picture(path)
    writes a PNG of the output (kde_desktop.KdeDesktop.picture). The preview gets a frame when
    KWin paints, and a still desktop paints nothing once the preview's stream has connected:
    nudge() (a pointer motion there and back) runs every second while the preview is awaited."""
    wait_active(bus, timeout)
    left, top, width, height = OUTPUT_PREVIEW
    seen = []
    nudged = [time.monotonic()]

    def previewed():
        if time.monotonic() - nudged[0] >= 1:
            nudge()
            nudged[0] = time.monotonic()
        # Read afresh each time: on a loaded machine the dialog becomes active before it has
        # grown to its size, and a box measured from its first size lies on the other card.
        window = find(bus)
        if window is None:
            return False
        area = window["buffer"]
        seen.append((area["width"], area["height"]))
        if (area["width"], area["height"]) not in DIALOG_SIZES:
            return False
        with tempfile.TemporaryDirectory() as folder:
            path = picture(os.path.join(folder, "output.png"))
            mean, spread = (float(value) for value in subprocess.run(
                ["convert", path, "-crop",
                 f"{width}x{height}+{area['x'] + area['width'] - left}+{area['y'] + top}",
                 "+repage", "-colorspace", "gray", "-format",
                 "%[fx:mean] %[fx:standard_deviation]", "info:"],
                check=True, capture_output=True, text=True).stdout.split())
        # The blank card is a plain light grey; any picture of the output differs. The dialog
        # must not have moved or grown while its picture was taken.
        again = find(bus)
        return (mean < 0.9 or spread > 0.05) and again is not None and \
            again["buffer"] == area
    try:
        wait_until(previewed, timeout, "the dialog's preview of the output", step=0.2)
    except DesktopError as error:
        raise ShareDialogError(f"{error}; the dialog's sizes seen: {sorted(set(seen))}") \
            from error

#pragma once

#include <QString>

namespace TestSupport {

// The control of the private desktop a test runs on: GNOME Shell
// (tests/support/gnome/with-gnome-session; clockwarden_add_test GNOME) or KWin
// (tests/support/kde/with-kde-session; clockwarden_add_test KDE). It answers as a user would,
// through the desktop's own keyboard and pointer. Each call waits in an event loop until the
// desktop has done it; a failure warns with the desktop's reason and returns false.
class TestDesktop final
{
public:
    // How long a test waits for the desktop (its compositor, portal, PipeWire) to do something
    // before it fails: on a busy machine that is the desktop's time, not the program's.
    static constexpr int patienceMs = 30000;

    // Whether the test runs on such a desktop.
    static bool isRunning();

    // Waits for the portal's sharing dialog (on KWin with frames, until it previews the output);
    // then shares every monitor (GNOME) or the one output (KWin), or refuses.
    static bool waitForShareDialog();
    static bool confirmShareDialog();
    // KWin with the frames library only: as confirmShareDialog(), and from the click on Share on
    // its screen casts get no frame (setFramesHeld(true)), the dialog's preview having had its own.
    static bool confirmShareDialogHoldingFrames();
    static bool cancelShareDialog();
    static bool shareDialogShown();

    // A key by its name ("Shift_L", "space", "a"), pressed and released.
    static bool pressKey(const QString &name);
    static bool movePointer(double dx, double dy);

    // KWin with the frames library only: while held, its screen casts get no frame, as from a
    // KWin whose outputs are never presented.
    static bool setFramesHeld(bool held);

    // Ends every program's screen share from the desktop's own sharing indicator: KWin's portal's
    // indicator menu "End", GNOME's top-bar "Stop Screen Sharing".
    static bool endScreenSharing();
    // The desktop's screen-cast streams shared with programs (its sharing indicator is on while
    // there are any); -1 when it cannot tell.
    static int screenCastStreams();

    // Ends the desktop's PipeWire and WirePlumber as a restart does (SIGTERM), and starts them
    // again: every connection to the daemon breaks, the compositor's casts with them.
    static bool stopPipeWire();
    static bool startPipeWire();
};

} // namespace TestSupport

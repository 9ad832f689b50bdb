/*
 * Turns each capture problem into the sentence shown to the user and into the label of the button
 * that asks again; CaptureNotice joins them into its strip.
 */
#include "ui/main/CaptureProblemText.h"

namespace UI {

namespace {

// Used alone for GrantFailed and as the tail of NotWorking, so both problems end with the same
// advice.
const QString kCouldNotStart = QStringLiteral(
        "This desktop could not start screen sharing. Try again, or check that its "
        "screen-sharing service is running.");

} // namespace

QString captureProblemText(Platform::CaptureProblem problem)
{
    switch (problem) {
    case Platform::CaptureProblem::None:
        break;
    case Platform::CaptureProblem::GrantFailed:
        return kCouldNotStart;
    case Platform::CaptureProblem::NotWorking:
        return QStringLiteral("Screen recording isn't working. ") + kCouldNotStart;
    case Platform::CaptureProblem::SharingEnded:
        return QStringLiteral("Screen sharing was ended from the desktop. Share your screen "
                              "again to take screenshots.");
    case Platform::CaptureProblem::Refused:
        return QStringLiteral("This desktop does not let other programs take screenshots.");
    }
    // Reached only for None, whose case breaks out of the switch; callers test for this empty
    // result and put their own text in its place.
    return {};
}

QString captureRetryLabel(Platform::CaptureProblem problem)
{
    switch (problem) {
    case Platform::CaptureProblem::GrantFailed:
    case Platform::CaptureProblem::NotWorking:
        return QStringLiteral("Try Again");
    case Platform::CaptureProblem::SharingEnded:
        return QStringLiteral("Share Screen");
    case Platform::CaptureProblem::None:
    case Platform::CaptureProblem::Refused:
        break;
    }
    // None and Refused fall through to this label. CaptureNotice replaces it with "Share Screen"
    // for None and hides the button for Refused.
    return QStringLiteral("Open Settings");
}

} // namespace UI

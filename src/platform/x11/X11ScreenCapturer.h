#pragma once

#include "platform/IScreenCapturer.h"

namespace Platform::X11 {

// One image per RandR output with a CRTC, grabbed from the root window with GetImage over a
// connection opened for each call and shared with nothing, so any thread may grab: the
// screen-capture service takes the screens off the GUI thread through anyThreadCapture(). Needs no
// grant: always available, requestAccess() does nothing.
class X11ScreenCapturer final : public IScreenCapturer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(X11ScreenCapturer)

public:
    X11ScreenCapturer() = default;

    // In RandR output order; an empty list when nothing could be grabbed.
    QList<QImage> captureScreens() override;
    std::function<QList<QImage>()> anyThreadCapture() const override;
    bool isAvailable() override { return true; }
    void requestAccess() override { }
};

} // namespace Platform::X11

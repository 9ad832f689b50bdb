#pragma once

#include "platform/IScreenCapturer.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace TestSupport {

// A capturer that hands out the images the test set and counts every call.
class FakeScreenCapturer final : public Platform::IScreenCapturer
{
    Q_OBJECT

public:
    using Platform::IScreenCapturer::IScreenCapturer;

    QList<QImage> captureScreens() override
    {
        ++captureCalls;
        if (duringCapture)
            duringCapture();
        return images;
    }
    bool isAvailable() override
    {
        ++availabilityCalls;
        return available;
    }
    void requestAccess() override { ++accessRequests; }
    void onSystemResumed() override { ++resumeNotices; }
    void onPermissionRevoked() override { ++revocations; }
    void startCapturing() override
    {
        ++captureStarts;
        capturing = true;
    }
    void stopCapturing() override
    {
        ++captureStops;
        capturing = false;
    }
    Platform::CaptureProblem captureProblem() const override { return problem; }
    // With anyThread set, the capture as a function of its own, which records the thread it ran
    // on and hands out a copy of the images as they were when it was asked for.
    std::function<QList<QImage>()> anyThreadCapture() const override
    {
        if (!anyThread)
            return {};
        return [images = images, thread = anyThreadCaptureThread] {
            thread->store(QThread::currentThread());
            return images;
        };
    }

    QList<QImage> images;
    bool available = true;
    int captureCalls = 0;
    // Runs inside captureScreens, as a capturer that waits for a portal or a frame would.
    std::function<void()> duringCapture;
    int availabilityCalls = 0;
    int accessRequests = 0;
    int resumeNotices = 0;
    int revocations = 0;
    // Between startCapturing() and stopCapturing().
    bool capturing = false;
    int captureStarts = 0;
    int captureStops = 0;
    Platform::CaptureProblem problem = Platform::CaptureProblem::None;
    bool anyThread = false;
    // The thread the last any-thread capture ran on.
    std::shared_ptr<std::atomic<QThread *>> anyThreadCaptureThread
            = std::make_shared<std::atomic<QThread *>>(nullptr);
};

} // namespace TestSupport

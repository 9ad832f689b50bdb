#pragma once

#include <QDateTime>

#include <optional>

namespace Services {

// Whether tracked work reaches the service: what the Tracker and the tray tell the user when it
// does not. A plain value, copied out of the upload service.
struct UploadDelivery
{
    // When the service last accepted a request of this run (a live heartbeat or a queued task),
    // on the wall clock; none yet.
    std::optional<QDateTime> lastDeliveredAt;
    // The elapsed clock (Time::Clock::elapsedMsecs) at that moment, or when work began to wait
    // if later (or uploads started, with nothing delivered yet): how long nothing has got through.
    qint64 quietSinceElapsedMs = 0;
    // Tracked work waits in the queue.
    bool workWaiting = false;
    // The company's gateway refuses screenshots for their size; they are kept until it lets them
    // through.
    bool screenshotsTooLarge = false;

    friend bool operator==(const UploadDelivery &, const UploadDelivery &) = default;
};

} // namespace Services

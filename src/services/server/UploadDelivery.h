#pragma once

#include <QDateTime>

#include <array>
#include <optional>

namespace Services {

// The kinds of queued work the user is told about apart: a gateway may let one through and
// refuse another.
enum class UploadWorkKind : int {
    Sessions = 0,    // session starts and final heartbeats
    Screenshots = 1, // screenshot files
    Activity = 2,    // activity segments
};

// Whether tracked work reaches the service: what the Tracker and the tray tell the user when it
// does not. A plain value, copied out of the upload service.
//
// Moments are on the elapsed clock (Time::Clock::elapsedMsecs), so a wall clock set meanwhile
// neither hides nor hastens the notice; the wall moments are for the text alone.
struct UploadDelivery
{
    // One kind of queued work.
    struct Work
    {
        // When the service last accepted queued work of this kind in this run, on the wall and
        // the elapsed clock; none yet.
        std::optional<QDateTime> lastDeliveredAt;
        qint64 lastDeliveredElapsedMs = 0;
        // When the oldest work of this kind that still waits was queued (in an earlier run too),
        // on the elapsed clock; none while nothing of it waits.
        std::optional<qint64> waitingSinceElapsedMs;

        // How long nothing of this kind has got through while some of it waited; 0 while
        // nothing waits.
        qint64 quietMs(qint64 elapsedNowMs) const;

        friend bool operator==(const Work &, const Work &) = default;
    };

    // When the service last accepted anything of this run (a live heartbeat or a queued task), on
    // the wall and the elapsed clock; none yet.
    std::optional<QDateTime> lastDeliveredAt;
    qint64 lastDeliveredElapsedMs = 0;
    // By UploadWorkKind.
    std::array<Work, 3> work;
    // The company's gateway refuses screenshots for their size; they are kept until it lets them
    // through.
    bool screenshotsTooLarge = false;

    Work &of(UploadWorkKind kind) { return work.at(std::size_t(kind)); }
    const Work &of(UploadWorkKind kind) const { return work.at(std::size_t(kind)); }
    // Tracked work waits in the queue.
    bool workWaiting() const;
    // When the oldest waiting work of any kind was queued, on the elapsed clock.
    std::optional<qint64> waitingSinceElapsedMs() const;
    // How long nothing at all has got through while work waited; 0 while nothing waits.
    qint64 quietMs(qint64 elapsedNowMs) const;

    friend bool operator==(const UploadDelivery &, const UploadDelivery &) = default;
};

} // namespace Services

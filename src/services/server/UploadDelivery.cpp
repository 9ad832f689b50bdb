#include "services/server/UploadDelivery.h"

#include <algorithm>

namespace Services {

namespace {

// From the later of the last delivery and the moment the oldest waiting work was queued: work
// queued after a delivery has waited only since it was queued.
qint64 quietSince(const std::optional<QDateTime> &lastDeliveredAt, qint64 lastDeliveredElapsedMs,
                  qint64 waitingSinceElapsedMs)
{
    return lastDeliveredAt ? std::max(lastDeliveredElapsedMs, waitingSinceElapsedMs)
                           : waitingSinceElapsedMs;
}

} // namespace

qint64 UploadDelivery::Work::quietMs(qint64 elapsedNowMs) const
{
    if (!waitingSinceElapsedMs)
        return 0;
    return std::max<qint64>(0, elapsedNowMs
                                       - quietSince(lastDeliveredAt, lastDeliveredElapsedMs,
                                                    *waitingSinceElapsedMs));
}

bool UploadDelivery::workWaiting() const
{
    return waitingSinceElapsedMs().has_value();
}

std::optional<qint64> UploadDelivery::waitingSinceElapsedMs() const
{
    std::optional<qint64> oldest;
    for (const Work &kind : work) {
        if (kind.waitingSinceElapsedMs)
            oldest = std::min(oldest.value_or(*kind.waitingSinceElapsedMs),
                              *kind.waitingSinceElapsedMs);
    }
    return oldest;
}

qint64 UploadDelivery::quietMs(qint64 elapsedNowMs) const
{
    const std::optional<qint64> waitingSince = waitingSinceElapsedMs();
    if (!waitingSince)
        return 0;
    return std::max<qint64>(
            0, elapsedNowMs - quietSince(lastDeliveredAt, lastDeliveredElapsedMs, *waitingSince));
}

} // namespace Services

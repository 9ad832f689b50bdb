#include "services/server/UploadDelivery.h"

#include <algorithm>

namespace Services {

qint64 UploadDelivery::Work::quietMs(qint64 elapsedNowMs) const
{
    if (!waitingSinceElapsedMs)
        return 0;
    // From the later of the last delivery and the moment the oldest waiting work was queued:
    // work queued after a delivery has waited only since it was queued.
    const qint64 since = lastDeliveredAt ? std::max(lastDeliveredElapsedMs, *waitingSinceElapsedMs)
                                         : *waitingSinceElapsedMs;
    return std::max<qint64>(0, elapsedNowMs - since);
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
    // All work as one kind: its last delivery of anything, its oldest waiting work.
    return Work{ lastDeliveredAt, lastDeliveredElapsedMs, waitingSinceElapsedMs() }.quietMs(
            elapsedNowMs);
}

} // namespace Services

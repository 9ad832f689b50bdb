#pragma once

#include "storage/SegmentKey.h"

#include <QDateTime>
#include <QTimeZone>

namespace Storage {

// Services::segmentKeyAt for a clock that moves forward: the key is worked out again only once the
// moment leaves the span over which the last one holds, which ends at the next ten-minute boundary
// of the zone's wall clock or at the zone's next change of offset, whichever comes first. A second
// then costs a comparison, not a time-zone conversion and a formatted date. One per caller; not
// thread-safe.
class SegmentKeyCache final
{
public:
    explicit SegmentKeyCache(const QTimeZone &zone = QTimeZone());

    // Forgets the span when the zone differs.
    void setZone(const QTimeZone &zone);
    const QTimeZone &zone() const { return m_zone; }

    // The same as segmentKeyAt(moment, zone()).
    Services::SegmentKey keyAt(const QDateTime &moment);

private:
    QTimeZone m_zone;
    Services::SegmentKey m_key;
    // [m_fromMs, m_untilMs) in milliseconds since the epoch, over which m_key holds; empty at
    // first.
    qint64 m_fromMs = 0;
    qint64 m_untilMs = 0;
};

} // namespace Storage

#include "storage/SegmentKeyCache.h"

#include <algorithm>

namespace Storage {

namespace {

constexpr qint64 segmentMs = 10 * 60 * 1000;

} // namespace

SegmentKeyCache::SegmentKeyCache(const QTimeZone &zone)
    : m_zone(zone)
{
}

void SegmentKeyCache::setZone(const QTimeZone &zone)
{
    if (zone == m_zone)
        return;
    m_zone = zone;
    m_untilMs = m_fromMs;
}

Services::SegmentKey SegmentKeyCache::keyAt(const QDateTime &moment)
{
    if (!moment.isValid())
        return Services::segmentKeyAt(moment, m_zone);
    const qint64 ms = moment.toMSecsSinceEpoch();
    if (ms >= m_fromMs && ms < m_untilMs)
        return m_key;

    m_key = Services::segmentKeyAt(moment, m_zone);
    m_fromMs = ms;
    m_untilMs = ms;
    if (!m_zone.isValid() || m_key.date.isEmpty())
        return m_key;
    // While the offset stays, the wall clock runs with the moment: the key holds until the wall
    // clock reaches the next multiple of ten minutes.
    const QTime wall = moment.toTimeZone(m_zone).time();
    const qint64 intoSegment
            = qint64(wall.minute() % 10) * 60000 + qint64(wall.second()) * 1000 + wall.msec();
    qint64 until = ms - intoSegment + segmentMs;
    if (m_zone.hasTransitions()) {
        const QTimeZone::OffsetData next = m_zone.nextTransition(moment);
        if (next.atUtc.isValid())
            until = std::min(until, next.atUtc.toMSecsSinceEpoch());
    } else if (m_zone.offsetFromUtc(moment)
               != m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(until - 1, Qt::UTC))) {
        // An offset that changes with no transition known: nothing is kept.
        return m_key;
    }
    m_untilMs = std::max(until, ms + 1);
    return m_key;
}

} // namespace Storage

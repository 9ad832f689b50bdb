/*
 * Answers both clocks from the time source a test installed, or else from the system: the wall
 * clock through QDateTime, the elapsed clock through CLOCK_BOOTTIME.
 */
#include "time/Clock.h"

#include <ctime>

namespace Time {

namespace {

qint64 systemElapsedMsecs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Nanoseconds are truncated to whole milliseconds: 12 s and 345678901 ns give 12345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::atomic<const TimeSource *> Clock::s_source{ nullptr };

qint64 Clock::wallMsecs()
{
    if (const TimeSource *source = s_source.load(std::memory_order_acquire))
        return source->wallMsecs();
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime Time::Clock::nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(wallMsecs(), Qt::UTC);
}

QDate Clock::today()
{
    return nowUtc().toLocalTime().date();
}

qint64 Clock::elapsedMsecs()
{
    if (const TimeSource *source = s_source.load(std::memory_order_acquire))
        return source->elapsedMsecs();
    return systemElapsedMsecs();
}

Clock::Reading Clock::read()
{
    // The source pointer is loaded once, so both readings come from the same source.
    if (const TimeSource *source = s_source.load(std::memory_order_acquire))
        return { source->wallMsecs(), source->elapsedMsecs() };
    return { QDateTime::currentMSecsSinceEpoch(), systemElapsedMsecs() };
}

} // namespace Time

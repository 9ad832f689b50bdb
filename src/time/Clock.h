#pragma once

#include <QDate>
#include <QDateTime>

#include <atomic>

namespace TestSupport {
class TestClock;
}

namespace Time {

// Where the clock reads its time. The program never provides one: without a source installed the
// clock reads the system's clocks. Tests install tests/support's TestClock.
class TimeSource
{
public:
    virtual ~TimeSource() = default;
    // Milliseconds since the epoch, UTC.
    virtual qint64 wallMsecs() const = 0;
    // Milliseconds on a clock that only moves forwards; only differences mean anything.
    virtual qint64 elapsedMsecs() const = 0;
};

// The program's one clock, in every layer. It gives two readings:
//
// - The wall clock (nowUtc, wallMsecs, today): what the calendar says. It names moments that are
//   stored or sent (interval starts, file stamps, due dates on disk) and decides days. Anyone may
//   set it while the program runs: it can jump hours either way.
// - The elapsed clock (elapsedMsecs): milliseconds since an arbitrary start, never set by anyone,
//   counting time the machine spent asleep (CLOCK_BOOTTIME). Every wait, retry, timeout and
//   "how long since" within a run is measured on it, so a set wall clock cannot stretch or cut
//   them.
//
// Telling a set clock from time passing: take read() at two moments; Reading::wallJumpSince gives
// how far the wall clock moved beyond the time that passed (positive: set forwards). A sleep moves
// both readings alike and is no jump. A tracker that counts worked time adds the elapsed difference
// between its readings, never the wall difference, and treats a jump as a break in tracking.
//
// Threading: any thread, at any time (the log calls it during static destruction).
class Clock final
{
public:
    Clock() = delete;

    struct Reading
    {
        qint64 wallMsecs = 0;
        qint64 elapsedMsecs = 0;

        // How far the wall clock was set between earlier and this reading: the wall clock's move
        // minus the time that passed. Zero when nobody set it.
        qint64 wallJumpSince(const Reading &earlier) const
        {
            return (wallMsecs - earlier.wallMsecs) - (elapsedMsecs - earlier.elapsedMsecs);
        }
        // wallJumpSince when someone set the wall clock, else zero: a smaller difference is the
        // clocks' drift and the time between reading them, and time syncs slew small errors
        // away, stepping only larger ones.
        qint64 wallSetSince(const Reading &earlier) const
        {
            const qint64 jump = wallJumpSince(earlier);
            return jump >= wallSetToleranceMs || jump <= -wallSetToleranceMs ? jump : 0;
        }
        QDateTime wall() const { return QDateTime::fromMSecsSinceEpoch(wallMsecs, Qt::UTC); }

        static constexpr qint64 wallSetToleranceMs = 2000;
    };

    // The wall clock as a UTC date-time with millisecond precision.
    static QDateTime nowUtc();
    // The wall clock as milliseconds since the epoch.
    static qint64 wallMsecs();
    // Today in the system's time zone (the company's zone decides days elsewhere).
    static QDate today();
    // The elapsed clock, in milliseconds.
    static qint64 elapsedMsecs();
    // Both clocks, read together.
    static Reading read();

private:
    // The test seam: set only by TestSupport::TestClock, which lives in the test libraries.
    friend class TestSupport::TestClock;
    static std::atomic<const TimeSource *> s_source;
};

} // namespace Time

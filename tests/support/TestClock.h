#pragma once

#include "time/Clock.h"

#include <QDateTime>

#include <atomic>

namespace TestSupport {

// The program's clock under a test's control for the object's lifetime: Time::Clock reads it
// instead of the system's clocks, on every thread. One at a time; stop the threads that read the
// clock before it goes. Any thread may read it; moving it belongs to the test's thread.
class TestClock final : public Time::TimeSource
{
public:
    // Stands still at moment until moved.
    explicit TestClock(const QDateTime &moment);
    // Runs with the system's clocks; each move shifts it from them.
    TestClock();
    ~TestClock() override;

    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    // The test clock the program reads now; null when it reads the system's clocks.
    static TestClock *installed();

    // Time passes: both the wall and the elapsed clock move on.
    void advance(qint64 milliseconds);
    void advanceSeconds(qint64 seconds) { advance(seconds * 1000); }
    // Someone sets the wall clock by this much, either way: the elapsed clock stays.
    void jumpWall(qint64 milliseconds);
    // Someone sets the wall clock to moment: the elapsed clock stays.
    void setWall(const QDateTime &moment);

    qint64 wallMsecs() const override;
    qint64 elapsedMsecs() const override;

private:
    void install();

    const bool m_running;
    // Stopped: the readings themselves. Running: what is added to the system's readings.
    std::atomic<qint64> m_wall;
    std::atomic<qint64> m_elapsed;
};

} // namespace TestSupport

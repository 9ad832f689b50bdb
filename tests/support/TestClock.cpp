#include "TestClock.h"

#include <QtGlobal>

#include <ctime>

namespace TestSupport {

namespace {

qint64 systemWallMsecs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 systemElapsedMsecs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Where a stopped clock's elapsed reading starts: far from zero, so that nothing can take a
// difference from zero for a duration by mistake and pass.
constexpr qint64 stoppedElapsedStart = qint64(1) << 40;

} // namespace

TestClock::TestClock(const QDateTime &moment)
    : m_running(false)
    , m_wall(moment.toMSecsSinceEpoch())
    , m_elapsed(stoppedElapsedStart)
{
    install();
}

TestClock::TestClock()
    : m_running(true)
    , m_wall(0)
    , m_elapsed(0)
{
    install();
}

void TestClock::install()
{
    const Time::TimeSource *previous = nullptr;
    if (!Time::Clock::s_source.compare_exchange_strong(previous, this))
        qFatal("TestClock: another test clock is installed");
}

TestClock *TestClock::installed()
{
    // Only a TestClock ever installs a source.
    return static_cast<TestClock *>(const_cast<Time::TimeSource *>(Time::Clock::s_source.load()));
}

TestClock::~TestClock()
{
    Time::Clock::s_source.store(nullptr);
}

void TestClock::advance(qint64 milliseconds)
{
    m_wall += milliseconds;
    m_elapsed += milliseconds;
}

void TestClock::jumpWall(qint64 milliseconds)
{
    m_wall += milliseconds;
}

void TestClock::setWall(const QDateTime &moment)
{
    const qint64 target = moment.toMSecsSinceEpoch();
    m_wall = m_running ? target - systemWallMsecs() : target;
}

qint64 TestClock::wallMsecs() const
{
    return m_running ? systemWallMsecs() + m_wall.load() : m_wall.load();
}

qint64 TestClock::elapsedMsecs() const
{
    return m_running ? systemElapsedMsecs() + m_elapsed.load() : m_elapsed.load();
}

} // namespace TestSupport

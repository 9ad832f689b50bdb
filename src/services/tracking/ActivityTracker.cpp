#include "services/tracking/ActivityTracker.h"

#include "platform/IInputMonitor.h"
#include "storage/Log.h"
#include "time/Clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Services {

ActivityTracker::ActivityTracker(Platform::IInputMonitor *monitor, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
{
    if (!monitor)
        return;
    connect(monitor, &Platform::IInputMonitor::keyPressed, this, &ActivityTracker::onKeyPressed);
    connect(monitor, &Platform::IInputMonitor::mouseMoved, this, &ActivityTracker::onMouseMoved);
    connect(monitor, &Platform::IInputMonitor::mouseClicked, this,
            &ActivityTracker::onMouseClicked);
    connect(monitor, &Platform::IInputMonitor::degraded, this, &ActivityTracker::onDegraded);
}

bool ActivityTracker::start()
{
    if (!m_started) {
        if (m_monitor)
            m_monitor->start();
        m_started = true;
    }
    return true;
}

void ActivityTracker::stop()
{
    if (!m_started)
        return;
    if (m_monitor)
        m_monitor->stop();
    m_started = false;
}

void ActivityTracker::reset()
{
    const QMutexLocker locker(&m_mutex);
    resetLocked();
}

void ActivityTracker::resetLocked()
{
    // Input counted before the reset belongs to no session.
    if (m_monitor)
        m_monitor->takeCounts();
    m_mouseMovements = 0;
    m_keyPresses = 0;
    m_activeSeconds = 0;
    m_resumedActiveSeconds = 0.0;
    m_hadInput = false;
    m_periodMouseMovements = 0;
    m_periodKeyPresses = 0;
    m_lastInputAt.reset();
}

void ActivityTracker::resumeFrom(const Snapshot &figures, double trackedSeconds)
{
    // A stored percentage that is no number (an earlier version's, or a damaged row) counts as 0.
    const double percent = std::isfinite(figures.activityPercent)
                                   ? std::clamp(figures.activityPercent, 0.0, 100.0)
                                   : 0.0;
    const QMutexLocker locker(&m_mutex);
    resetLocked();
    m_mouseMovements = std::max(figures.mouseMovements, 0);
    m_keyPresses = std::max(figures.keyPresses, 0);
    m_resumedActiveSeconds = percent / 100.0 * std::max(trackedSeconds, 0.0);
}

std::optional<QDateTime> ActivityTracker::lastActivityAt()
{
    const QMutexLocker locker(&m_mutex);
    takeOverMonitorCounts();
    return m_lastInputAt;
}

bool ActivityTracker::takeActivityFlag()
{
    const QMutexLocker locker(&m_mutex);
    takeOverMonitorCounts();
    return std::exchange(m_hadInput, false);
}

ActivityTracker::IntervalCounts ActivityTracker::takeIntervalCounts()
{
    const QMutexLocker locker(&m_mutex);
    takeOverMonitorCounts();
    return { std::exchange(m_periodMouseMovements, 0), std::exchange(m_periodKeyPresses, 0) };
}

ActivityTracker::Sample ActivityTracker::takeSample()
{
    const QMutexLocker locker(&m_mutex);
    takeOverMonitorCounts();
    return { std::exchange(m_hadInput, false),
             { std::exchange(m_periodMouseMovements, 0), std::exchange(m_periodKeyPresses, 0) } };
}

void ActivityTracker::addActiveSecond()
{
    const QMutexLocker locker(&m_mutex);
    ++m_activeSeconds;
}

ActivityTracker::Snapshot ActivityTracker::snapshot(double elapsedSeconds)
{
    const QMutexLocker locker(&m_mutex);
    takeOverMonitorCounts();
    double percent = 0.0;
    if (elapsedSeconds > 0)
        percent = std::clamp((m_activeSeconds + m_resumedActiveSeconds) / elapsedSeconds * 100.0,
                             0.0, 100.0);
    return { m_mouseMovements, m_keyPresses, percent };
}

void ActivityTracker::takeOverMonitorCounts()
{
    if (!m_monitor)
        return;
    const Platform::InputCounts counts = m_monitor->takeCounts();
    if (counts.isEmpty())
        return;
    m_keyPresses += counts.keyPresses;
    m_periodKeyPresses += counts.keyPresses;
    m_mouseMovements += counts.mouseMoves;
    m_periodMouseMovements += counts.mouseMoves;
    m_hadInput = true;
    const QDateTime at = counts.lastInputMsecs > 0
                                 ? QDateTime::fromMSecsSinceEpoch(counts.lastInputMsecs, Qt::UTC)
                                 : Time::Clock::nowUtc();
    if (!m_lastInputAt || *m_lastInputAt < at)
        m_lastInputAt = at;
}

void ActivityTracker::onKeyPressed()
{
    const QDateTime now = Time::Clock::nowUtc();
    const QMutexLocker locker(&m_mutex);
    ++m_keyPresses;
    ++m_periodKeyPresses;
    m_hadInput = true;
    m_lastInputAt = now;
}

void ActivityTracker::onMouseMoved()
{
    const QDateTime now = Time::Clock::nowUtc();
    const QMutexLocker locker(&m_mutex);
    ++m_mouseMovements;
    ++m_periodMouseMovements;
    m_hadInput = true;
    m_lastInputAt = now;
}

void ActivityTracker::onMouseClicked()
{
    const QDateTime now = Time::Clock::nowUtc();
    const QMutexLocker locker(&m_mutex);
    m_hadInput = true;
    m_lastInputAt = now;
}

void ActivityTracker::onDegraded()
{
    {
        const QMutexLocker locker(&m_mutex);
        if (m_degraded)
            return;
        m_degraded = true;
    }
    // Written after the lock is released: the log takes its own lock and may be slow.
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info,
                     QStringLiteral("ActivityTracker: input monitoring degraded — activity counts "
                                    "are approximated and keyboard count is 0 (Wayland)"));
}

} // namespace Services

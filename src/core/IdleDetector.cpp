#include "core/IdleDetector.h"

#include "time/Clock.h"

#include "platform/IIdleProvider.h"
#include "services/tracking/TrackingPulse.h"

#include <algorithm>

namespace Core {

using Beat = Services::TrackingPulse::Beat;

IdleDetector::IdleDetector(Platform::IIdleProvider *provider, QObject *parent)
    : IdleDetector(provider, nullptr, parent)
{
}

IdleDetector::IdleDetector(Platform::IIdleProvider *provider, Services::TrackingPulse *pulse,
                           QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_pulse(pulse ? pulse : new Services::TrackingPulse(this))
{
    m_pulse->setHandler(Beat::IdlePoll, this, [this](const QDateTime &now) { onPulse(now); });
}

IdleDetector::~IdleDetector()
{
    if (m_pulse->parent() != this)
        m_pulse->setOn(Beat::IdlePoll, false);
    onIdle = nullptr;
    onActive = nullptr;
}

void IdleDetector::start(int minutes)
{
    stop();
    m_thresholdSeconds = qint64(std::max(1, minutes)) * 60;
    m_pulsesSincePoll = 0;
    m_lastAnswer.reset();
    m_pulse->setOn(Beat::IdlePoll, true);
}

void IdleDetector::stop()
{
    m_pulse->setOn(Beat::IdlePoll, false);
    m_idle = false;
}

bool IdleDetector::isStarted() const
{
    return m_pulse->isOn(Beat::IdlePoll);
}

void IdleDetector::onPulse(const QDateTime &now)
{
    if (m_lastAnswer)
        ++m_lastAnswer->pulsesSince;
    if (++m_pulsesSincePoll < pulsesPerPoll)
        return;
    m_pulsesSincePoll = 0;
    if (!m_idle && !thresholdReachable(now))
        return;
    poll();
}

bool IdleDetector::thresholdReachable(const QDateTime &now) const
{
    if (!m_lastAnswer)
        return true;
    // The longest the time since the last answer can be: pulses are late when the loop is busy,
    // the monotonic clock stands still in suspend and the wall clock may be set back, so the
    // largest of the three. One second more for the fraction the answer's whole seconds dropped.
    const qint64 elapsedMs
            = std::max({ qint64(m_lastAnswer->pulsesSince) * Services::TrackingPulse::intervalMs,
                         m_lastAnswer->since.elapsed(), m_lastAnswer->at.msecsTo(now) });
    return (m_lastAnswer->idleSeconds + 1) * 1000 + elapsedMs >= m_thresholdSeconds * 1000;
}

void IdleDetector::assumeIdle()
{
    m_idle = true;
}

void IdleDetector::poll()
{
    if (!m_provider)
        return;
    const qint64 seconds = m_provider->idleSeconds();
    // Without an idle source the answer says nothing about the time to come.
    if (m_provider->isAvailable()) {
        m_lastAnswer.emplace(Answer{ seconds, Time::Clock::nowUtc(), {}, 0 });
        m_lastAnswer->since.start();
    } else {
        m_lastAnswer.reset();
    }
    if (seconds >= m_thresholdSeconds) {
        if (m_idle)
            return;
        m_idle = true;
        // A copy: the callback may replace or clear the member while it runs.
        const auto callback = onIdle;
        if (callback)
            callback();
    } else if (m_idle) {
        m_idle = false;
        const auto callback = onActive;
        if (callback)
            callback();
    }
}

} // namespace Core

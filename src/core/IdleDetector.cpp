#include "core/IdleDetector.h"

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
    m_pulse->setHandler(Beat::IdlePoll, this, [this](const QDateTime &) { onPulse(); });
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

void IdleDetector::onPulse()
{
    if (++m_pulsesSincePoll < pulsesPerPoll)
        return;
    m_pulsesSincePoll = 0;
    poll();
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

/*
 * Runs up to three beat handlers from one coarse one-second QTimer that the pulse owns. setHandler
 * fills a beat's slot, and setOn switches it and starts the timer while any beat is on, stopping
 * it once none is. Each timeout calls pulse, which reads the UTC time once and hands that same
 * moment to every beat that is on and whose context object still lives, in the fixed order
 * SegmentClock, SessionTick, IdlePoll.
 */
#include "services/tracking/TrackingPulse.h"

#include "time/Clock.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Services {

TrackingPulse::TrackingPulse(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(u"trackingPulseTimer"_s);
    m_timer->setInterval(intervalMs);
    // A coarse timer lets the system move a tick by a few percent of the second so that it can
    // share wake-ups.
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &TrackingPulse::pulse);
}

TrackingPulse::~TrackingPulse()
{
    m_timer->stop();
}

void TrackingPulse::setHandler(Beat beat, QObject *context, Handler handler)
{
    Follower &entry = follower(beat);
    entry.context = context;
    entry.handler = std::move(handler);
}

void TrackingPulse::setOn(Beat beat, bool on)
{
    follower(beat).on = on;
    // All three slots are checked, so turning one beat off stops the timer only when the other two
    // are off as well.
    const bool wanted = std::any_of(m_followers.cbegin(), m_followers.cend(),
                                    [](const Follower &entry) { return entry.on; });
    if (wanted && !m_timer->isActive())
        m_timer->start();
    else if (!wanted && m_timer->isActive())
        m_timer->stop();
}

bool TrackingPulse::isOn(Beat beat) const
{
    return follower(beat).on;
}

bool TrackingPulse::isRunning() const
{
    return m_timer->isActive();
}

void TrackingPulse::pulse()
{
    // One reading for all beats, so every handler in this pulse sees the same second.
    const QDateTime now = Time::Clock::nowUtc();
    for (const Beat beat : { Beat::SegmentClock, Beat::SessionTick, Beat::IdlePoll }) {
        const Follower &entry = follower(beat);
        // Looked at afresh for each beat: an earlier handler may have turned this one off.
        if (!entry.on || !entry.context)
            continue;
        // A copy: the handler may replace itself while it runs.
        const Handler handler = entry.handler;
        if (handler)
            handler(now);
    }
}

} // namespace Services

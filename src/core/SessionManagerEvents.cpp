// The session engine's reactions to what happens without a button: idleness and the company's idle
// policy, sleep and wake, saved screenshots, the per-second activity samples and the notices that
// end a session from outside.

#include "core/SessionManager.h"

#include "core/AppStateManager.h"
#include "core/IdleDetector.h"
#include "core/LiveHeartbeats.h"
#include "services/tracking/ActivityTracker.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>

namespace Core {

namespace {

constexpr qsizetype maxActivitySamples = 300;

void logCapture(const QString &message)
{
    Log::write(Log::Category::Capture, Log::Level::Info, message);
}

} // namespace

// --- Idleness ------------------------------------------------------------------------------------

void SessionManager::setIdleDiscardCutoff(const QDateTime &cutoff)
{
    if (!m_activeSession || m_activeSession->intervals.isEmpty())
        return;
    m_activeSession->idleDiscardCutoffAt = cutoff;
    persistActiveSession();
}

void SessionManager::onIdleDetected()
{
    const Locker locker(&m_mutex);
    if (m_phase != SessionPhase::Running)
        return;
    const QDateTime now = nowFollowingWallClock();
    m_idlePromptRaised = false;
    std::optional<QDateTime> cutoff = lastInputAt(now);
    if (!cutoff && m_activeSession && !m_activeSession->intervals.isEmpty())
        cutoff = m_activeSession->intervals.last().startedAt;
    setIdleDiscardCutoff(cutoff.value_or(now));
    pauseLocked(SessionPhase::IdlePaused);
    // The edge is queued: a midnight rollover or a new threshold may have restarted the detector
    // since, and a detector that forgot the idleness would never report the return.
    if (m_idleDetector)
        m_idleDetector->assumeIdle();
}

void SessionManager::onIdleEnded()
{
    Locker locker(&m_mutex);
    if (m_phase != SessionPhase::Running && !isIdlePhase(m_phase))
        return;
    const std::optional<Models::RemoteConfig> config = remoteConfig();
    const QString action
            = config && config->idleAction ? *config->idleAction : QStringLiteral("ask");
    if (action == QLatin1String("stop")) {
        locker.unlock();
        stopTracking(QStringLiteral("idle"));
        return;
    }
    if (m_phase == SessionPhase::Running)
        pauseLocked(SessionPhase::IdlePaused);
    if (action == QLatin1String("pause"))
        return;
    if (m_idlePromptRaised || m_phase == SessionPhase::AwaitingIdleDecision)
        return;
    m_statusMessage = QStringLiteral("You were idle. Continue tracking or stop the session.");
    enterPhase(SessionPhase::AwaitingIdleDecision);
    m_idlePromptRaised = true;
    emitTransition();
    if (m_idleDecisionPresenter)
        QMetaObject::invokeMethod(this, &SessionManager::runIdleDecisionPresenter,
                                  Qt::QueuedConnection);
}

void SessionManager::runIdleDecisionPresenter()
{
    // A copy, called without the lock: the dialog runs a nested event loop.
    const auto presenter = m_idleDecisionPresenter;
    if (presenter)
        presenter();
}

void SessionManager::stopAfterIdle()
{
    stopTracking(QStringLiteral("idle"));
}

void SessionManager::continueAfterIdle()
{
    // Any pause ends in a resume; the idle time up to now stays outside the session.
    resumeTracking();
}

// --- Sleep and wake ------------------------------------------------------------------------------

void SessionManager::onSleep()
{
    const Locker locker(&m_mutex);
    if (m_phase != SessionPhase::Running)
        return;
    // Unlike a pause by the user, no heartbeat marker is written and the tick sleeps too.
    const QDateTime now = nowFollowingWallClock();
    enterPhase(SessionPhase::SleepPaused);
    closeOpenInterval(now);
    persistActiveSession();
    Log::write(Log::Category::Session, Log::Level::Info,
               QStringLiteral("Tracking paused due to system sleep"));
    emitTransition();
}

void SessionManager::onWake()
{
    Locker locker(&m_mutex);
    if (m_interruptedSession)
        return;
    if (m_phase == SessionPhase::SleepPaused) {
        locker.unlock();
        resumeTracking();
        locker.relock();
    }
    checkMidnightRollover(nowFollowingWallClock());
}

// --- Capture, then heartbeat ---------------------------------------------------------------------

void SessionManager::handleCaptureComplete()
{
    const Locker locker(&m_mutex);
    logCapture(QStringLiteral("handleCaptureComplete received"));
    if (!m_activeSession || m_phase != SessionPhase::Running)
        return;
    const QDateTime now = nowFollowingWallClock();
    Models::Session session = *m_activeSession;
    const double elapsed = sessionElapsedAt(session, now);
    takeActivityInto(session, elapsed);
    m_activeSession = session;
    persistActiveSession();
    logCapture(QStringLiteral("Session updated: total=%1s mouse=%2 kb=%3 score=%4")
                       .arg(int(elapsed))
                       .arg(session.mouseCount)
                       .arg(session.keyboardCount)
                       .arg(QString::number(session.activityScore, 'g',
                                            QLocale::FloatingPointShortest)));
    logCapture(QStringLiteral("Uploading heartbeat, then screenshots if success"));
    if (!m_liveHeartbeats) {
        m_liveHeartbeats = new LiveHeartbeats(this);
        m_liveHeartbeats->isSessionOpen = [this](const QUuid &sessionId) {
            const Locker locker(&m_mutex);
            return isOpen(m_phase) && m_activeSession && m_activeSession->id == sessionId;
        };
    }
    // Sent from the event loop, so that the capture timer is free again at once: the heartbeat
    // waits for its answer in a nested event loop, in which ticks, stops and starts may run.
    m_liveHeartbeats->submit(session);
}

// --- Activity samples ----------------------------------------------------------------------------

Services::ActivitySample SessionManager::segmentActivitySnapshot(const QDateTime &)
{
    const Locker locker(&m_mutex);
    const bool running = m_phase == SessionPhase::Running;
    if (!m_activityTracker)
        return { false, running, 0, 0 };
    // Takes over the input monitor's counts: all input delivered before this tick is in it.
    const auto sample = m_activityTracker->takeSample();
    noteSampledInput(sample.hadInput);
    if (sample.hadInput && running)
        m_activityTracker->addActiveSecond();
    return { sample.hadInput, running, sample.counts.mouse, sample.counts.keys };
}

void SessionManager::recordActivitySample(bool hadInput)
{
    const Locker locker(&m_mutex);
    if (m_phase != SessionPhase::Running)
        return;
    m_activitySamples.append(hadInput);
    if (m_activitySamples.size() > maxActivitySamples)
        m_activitySamples.removeFirst();
    const auto active = std::count(m_activitySamples.cbegin(), m_activitySamples.cend(), true);
    m_activityPercent
            = std::clamp(double(active) / double(m_activitySamples.size()) * 100.0, 0.0, 100.0);
}

// --- Stops from outside --------------------------------------------------------------------------

void SessionManager::onForceClientUpdateChanged()
{
    if (!AppStateManager::instance().forceClientUpdate() || !isTracking())
        return;
    Log::write(Log::Category::Config, Log::Level::Warn,
               QStringLiteral("Force update required — stopping tracking"));
    stopTracking(QStringLiteral("Update required"));
}

void SessionManager::onAuthSessionInvalidated()
{
    if (isTracking())
        stopTracking(QStringLiteral("session-invalidated"));
}

void SessionManager::onSessionTakenOverByOtherDevice(const QUuid &sessionId, int)
{
    const Locker locker(&m_mutex);
    // Only a notice about the open session closes it: a late answer about an earlier session must
    // not end the one that replaced it.
    if (isOpen(m_phase) && m_activeSession && m_activeSession->id == sessionId)
        handleSessionTakenOver();
}

void SessionManager::handleSessionTakenOver()
{
    const Locker locker(&m_mutex);
    if (!m_activeSession)
        return;
    const QDateTime now = nowFollowingWallClock();
    closeOpenInterval(now);
    Models::Session session = *m_activeSession;
    const QDateTime end = !session.intervals.isEmpty() && session.intervals.last().stoppedAt
                                  ? *session.intervals.last().stoppedAt
                                  : now;
    const Models::Session completed = completedRecord(session, end, true);
    // No final heartbeat: the server holds the session on the other device.
    storeCompletion(completed, false);
    resetAfterSessionEnd();
    m_statusMessage = QStringLiteral("Session was resumed on another device.");
    Log::write(Log::Category::Session, Log::Level::Info,
               QStringLiteral("Session %1 closed locally after backend takeover.")
                       .arg(completed.id.toString(QUuid::WithoutBraces)));
    emitTransition();
}

} // namespace Core

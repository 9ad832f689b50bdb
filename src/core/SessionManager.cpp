#include "core/SessionManager.h"

#include "core/AppStateManager.h"
#include "core/IdleDetector.h"
#include "networking/ApiEndpoint.h"
#include "platform/IPlatformIntegration.h"
#include "platform/ISleepWatcher.h"
#include "services/server/AuthNotifications.h"
#include "services/tracking/ActivityTracker.h"
#include "services/tracking/ITrackingUploads.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "services/tracking/SegmentClockService.h"
#include "services/tracking/TrackingPulse.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/StopRecord.h"
#include "time/Clock.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace Core {

namespace {

constexpr int ticksPerCheckpoint = 5;
constexpr int checkpointsPerMarker = 12;
constexpr int defaultConfiguredMinutes = 5;
// While a write waits or the store reports a failure: how often writing is tried again.
constexpr int storageRetryMs = 5000;

void logSession(const QString &message)
{
    Log::write(Log::Category::Session, Log::Level::Info, message);
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

Models::Interval openIntervalAt(const QDateTime &start)
{
    return Models::Interval(QUuid::createUuid(), start, std::nullopt);
}

} // namespace

SessionManager &SessionManager::instance()
{
    static SessionManager manager;
    return manager;
}

SessionManager::SessionManager()
    : m_pulse(new Services::TrackingPulse(this))
    , m_zone(Services::ApiTimezone::zone())
    , m_nowKeys(m_zone)
    , m_storageRetryTimer(new QTimer(this))
{
    m_pulse->setHandler(Services::TrackingPulse::Beat::SessionTick, this,
                        [this](const QDateTime &) { onTick(); });
    m_storageRetryTimer->setObjectName(QStringLiteral("storageRetryTimer"));
    m_storageRetryTimer->setInterval(storageRetryMs);
    m_storageRetryTimer->setTimerType(Qt::CoarseTimer);
    connect(m_storageRetryTimer, &QTimer::timeout, this, &SessionManager::retryUnsavedWrites);
    connect(&AppStateManager::instance(), &AppStateManager::forceClientUpdateChanged, this,
            &SessionManager::onForceClientUpdateChanged, Qt::QueuedConnection);
    connect(&AppStateManager::instance(), &AppStateManager::remoteConfigChanged, this,
            &SessionManager::onRemoteConfigChanged);
}

SessionManager::SessionManager(TestInstance)
    : SessionManager()
{
}

SessionManager::~SessionManager()
{
    if (m_store)
        m_store->setWriteStateObserver({});
    // The segment clock's callbacks reach into the engine, so it goes first.
    delete m_segmentClock;
    delete m_screenCaptureService;
    delete m_activityTracker;
    delete m_idleDetector;
    m_idleDecisionPresenter = nullptr;
}

void SessionManager::setIdleDecisionPresenter(std::function<void()> presenter)
{
    m_idleDecisionPresenter = std::move(presenter);
}

// --- Getters ---------------------------------------------------------------------------------

bool SessionManager::isTracking() const
{
    const Locker locker(&m_mutex);
    return isOpen(m_phase);
}

bool SessionManager::isPaused() const
{
    const Locker locker(&m_mutex);
    return isPausedPhase(m_phase);
}

bool SessionManager::isIdle() const
{
    const Locker locker(&m_mutex);
    return isIdlePhase(m_phase);
}

bool SessionManager::needsIdleDecision() const
{
    const Locker locker(&m_mutex);
    return m_phase == SessionPhase::AwaitingIdleDecision;
}

double SessionManager::elapsedSeconds() const
{
    const Locker locker(&m_mutex);
    return m_elapsedSeconds;
}

double SessionManager::todayTotalSeconds() const
{
    const Locker locker(&m_mutex);
    return m_todayTotalSeconds;
}

std::optional<Models::Session> SessionManager::activeSession() const
{
    const Locker locker(&m_mutex);
    return m_activeSession;
}

std::optional<Models::Session> SessionManager::interruptedSession() const
{
    const Locker locker(&m_mutex);
    return m_interruptedSession;
}

std::optional<Models::Project> SessionManager::midnightResumeOffer() const
{
    const Locker locker(&m_mutex);
    return m_midnightResumeOffer;
}

QString SessionManager::selectedProjectId() const
{
    const Locker locker(&m_mutex);
    return m_selectedProjectId;
}

std::optional<double> SessionManager::activityPercent() const
{
    const Locker locker(&m_mutex);
    return m_activityPercent;
}

QString SessionManager::statusMessage() const
{
    const Locker locker(&m_mutex);
    return m_statusMessage;
}

void SessionManager::dismissMidnightResumeOffer()
{
    const Locker locker(&m_mutex);
    m_midnightResumeOffer.reset();
}

void SessionManager::setSelectedProjectId(const QString &projectId)
{
    const Locker locker(&m_mutex);
    if (m_selectedProjectId == projectId)
        return;
    m_selectedProjectId = projectId;
    emitTransition();
}

// --- The phase ---------------------------------------------------------------------------------

void SessionManager::enterPhase(SessionPhase next, bool renewed)
{
    const SessionPhase previous = std::exchange(m_phase, next);
    const bool fresh = renewed || (next == SessionPhase::Running && previous != next);
    if (!isOpen(next))
        m_lastReading.reset();
    else if (!m_lastReading)
        m_lastReading = Time::Clock::read();
    runServices(servicesOf(next), fresh);
}

void SessionManager::runServices(const PhaseServices &services, bool fresh)
{
    // What stays on keeps running as it was (a pause leaves the tick's count and the idle
    // detector's episode alone); what is fresh starts over.
    if (m_segmentClock)
        m_segmentClock->setRunning(services.segmentClock);
    if (m_activityTracker) {
        if (services.activityTracker)
            m_activityTracker->start();
        else
            m_activityTracker->stop();
    }
    if (m_idleDetector) {
        if (!services.idleDetector)
            m_idleDetector->stop();
        else if (fresh)
            startIdleDetector();
    }
    if (!services.tick)
        stopTickTimer();
    else if (fresh)
        startTickTimer();
    if (m_screenCaptureService) {
        if (!services.capture)
            m_screenCaptureService->stop();
        else if (fresh)
            startScreenCapture();
    }
}

// --- Shared steps (the lock is held) ------------------------------------------------------------

void SessionManager::closeOpenInterval(const QDateTime &at)
{
    if (!m_activeSession || m_activeSession->intervals.isEmpty())
        return;
    Models::Interval &last = m_activeSession->intervals.last();
    if (last.stoppedAt)
        return;
    last.stoppedAt = at;
    persistActiveSession();
}

void SessionManager::persistActiveSession()
{
    if (!m_store || !m_activeSession)
        return;
    m_activeSessionUnsaved = !m_store->saveActiveSession(*m_activeSession);
    if (m_activeSessionUnsaved)
        updateStorageRetry();
    else
        reserveStopRecord();
}

double SessionManager::sessionElapsedAt(const Models::Session &session, const QDateTime &at)
{
    if (session.reportedTotalSeconds)
        return *session.reportedTotalSeconds;
    return session.computedDurationSeconds(at);
}

double SessionManager::sessionElapsedNow(const Models::Session &session) const
{
    return sessionElapsedAt(session, Time::Clock::nowUtc());
}

double SessionManager::localTodayTotal() const
{
    double total = m_completedTodaySeconds;
    if (isOpen(m_phase) && m_activeSession)
        total += sessionElapsedNow(*m_activeSession);
    return total;
}

std::optional<Models::RemoteConfig> SessionManager::remoteConfig()
{
    return AppStateManager::instance().remoteConfig();
}

int SessionManager::configuredMinutes(int Models::RemoteConfig::*field) const
{
    const std::optional<Models::RemoteConfig> config = remoteConfig();
    if (!config)
        return defaultConfiguredMinutes;
    const int minutes = (*config).*field;
    return minutes <= 0 ? 1 : minutes;
}

void SessionManager::startIdleDetector()
{
    if (m_idleDetector)
        m_idleDetector->start(configuredMinutes(&Models::RemoteConfig::idleMinutesThreshold));
}

void SessionManager::startScreenCapture()
{
    if (!m_screenCaptureService || !m_activeSession)
        return;
    m_screenCaptureService->start(
            m_activeSession->id,
            configuredMinutes(&Models::RemoteConfig::screenshotIntervalMinutes),
            Networking::ApiEndpoint::domainKey());
}

void SessionManager::startTickTimer()
{
    m_tickCounter = 0;
    m_pulse->setOn(Services::TrackingPulse::Beat::SessionTick, true);
}

void SessionManager::stopTickTimer()
{
    m_pulse->setOn(Services::TrackingPulse::Beat::SessionTick, false);
}

void SessionManager::emitTransition()
{
    Q_EMIT stateChanged();
    Q_EMIT transitioned();
}

void SessionManager::enqueueSessionStart(const Models::Session &session)
{
    auto &uploads = Services::trackingUploads();
    uploads.enqueueSessionStart(session);
    uploads.wakeWorker();
}

void SessionManager::applyIdleDiscardCutoff(Models::Session &session) const
{
    if (!session.idleDiscardCutoffAt)
        return;
    const QDateTime cutoff = *std::exchange(session.idleDiscardCutoffAt, std::nullopt);
    const std::optional<Models::RemoteConfig> config = remoteConfig();
    if (config && !config->discardIdleTime)
        return;
    if (session.intervals.isEmpty())
        return;
    Models::Interval &last = session.intervals.last();
    if (!last.stoppedAt)
        return;
    last.stoppedAt = std::min(*last.stoppedAt, std::max(cutoff, last.startedAt));
}

Models::Session SessionManager::completedRecord(Models::Session session, const QDateTime &end,
                                                bool takeActivitySnapshot) const
{
    applyIdleDiscardCutoff(session);
    const double total = sessionElapsedAt(session, end);
    if (takeActivitySnapshot)
        takeActivityInto(session, total);
    session.status = Models::SessionStatus::completed;
    session.reportedTotalSeconds = total > 0 ? int(std::min(total, double(INT_MAX))) : 0;
    return session;
}

void SessionManager::takeActivityInto(Models::Session &session, double elapsedSeconds) const
{
    if (!m_activityTracker)
        return;
    const auto snapshot = m_activityTracker->snapshot(std::max(elapsedSeconds, 1.0));
    session.mouseCount = snapshot.mouseMovements;
    session.keyboardCount = snapshot.keyPresses;
    session.activityScore = snapshot.activityPercent;
}

void SessionManager::resetActivity()
{
    if (m_activityTracker)
        m_activityTracker->reset();
    m_lastInputElapsedMs.reset();
}

void SessionManager::resetAfterSessionEnd()
{
    m_checkpointCounter = 0;
    m_activeSession.reset();
    // A session's end that could not be written waits on its own (see storeCompletion).
    m_activeSessionUnsaved = false;
    m_captureFailure.reset();
    enterPhase(SessionPhase::Stopped);
    m_elapsedSeconds = 0.0;
    m_activityPercent.reset();
    recomputeCompletedToday();
    m_activitySamples.clear();
}

// --- Start, pause, resume, stop
// -------------------------------------------------------------------

void SessionManager::startTracking(const Models::Project &project)
{
    const Locker locker(&m_mutex);
    startLocked(project.id, project.name);
}

void SessionManager::startTrackingWithoutProject()
{
    const Locker locker(&m_mutex);
    startLocked(QString(), QString());
}

void SessionManager::startLocked(const QString &projectId, const QString &projectName)
{
    if (isOpen(m_phase))
        return;
    const auto refuse = [this](const QString &message) {
        m_statusMessage = message;
        emitTransition();
    };
    if (AppStateManager::instance().forceClientUpdate())
        return refuse(QStringLiteral("Update required before tracking can start."));
    const auto &permissions = Services::PermissionService::instance();
    if (!permissions.hasAllPermissions())
        return refuse(QStringLiteral("Required permissions are not granted."));
    if (!permissions.hasScreenCapturePermission())
        return refuse(QStringLiteral("Screen recording permission is required to start tracking."));
    if (!m_store)
        return;

    // Ends that wait go first: the stale completion must not find their rows.
    flushUnsavedCompletions();
    completeStaleActiveSessions();

    const QDateTime now = Time::Clock::nowUtc();
    Models::Session session;
    session.id = QUuid::createUuid();
    session.deviceId = Storage::deviceId();
    session.projectId = projectId;
    session.projectName = projectName;
    session.intervals = { openIntervalAt(now) };
    session.status = Models::SessionStatus::active;
    // Time that cannot be kept must not look tracked: the first write decides.
    if (!m_store->saveActiveSession(session)) {
        const QString reason = m_store->writeFailure().value_or(QString());
        Log::write(Log::Category::Session, Log::Level::Error,
                   QStringLiteral("Tracking not started: %1 cannot be written: %2")
                           .arg(m_store->folder(), reason));
        m_storageRefusal = QStringLiteral("Tracking can't start: your work can't be saved in the "
                                          "folder %1 (%2). Free some disk space or make the "
                                          "folder writable, then start again.")
                                   .arg(m_store->folder(), reason);
        updateStorageRetry();
        return refuse(m_storageRefusal);
    }
    m_storageRefusal.clear();
    m_activeSession = session;
    reserveStopRecord();
    m_selectedProjectId = projectId;
    m_midnightResumeOffer.reset();
    m_statusMessage.clear();

    enqueueSessionStart(session);

    // The counts are the new session's alone.
    resetActivity();
    m_checkpointCounter = 0;
    enterPhase(SessionPhase::Running);

    logSession(QStringLiteral("Tracking started, session %1, project %2")
                       .arg(idText(session.id), projectId));
    emitTransition();
}

void SessionManager::pause()
{
    const Locker locker(&m_mutex);
    if (m_phase != SessionPhase::Running)
        return;
    pauseLocked(SessionPhase::Paused);
}

void SessionManager::pauseLocked(SessionPhase pausedPhase)
{
    const QDateTime now = nowFollowingWallClock();
    enterPhase(pausedPhase);
    closeOpenInterval(now);
    persistActiveSession();
    if (m_activeSession)
        Storage::setLastHeartbeat(m_activeSession->id, now);
    logSession(QStringLiteral("Tracking paused"));
    emitTransition();
}

void SessionManager::resumeTracking()
{
    const Locker locker(&m_mutex);
    if (!isPausedPhase(m_phase))
        return;
    checkMidnightRollover(nowFollowingWallClock());
    if (!m_activeSession)
        return;

    const QDateTime now = Time::Clock::nowUtc();
    const bool firstInterval = m_activeSession->intervals.isEmpty();
    m_activeSession->idleDiscardCutoffAt.reset();
    m_activeSession->intervals.append(openIntervalAt(now));
    Storage::setLastHeartbeat(m_activeSession->id, now);
    enterPhase(SessionPhase::Running);
    persistActiveSession();
    // A session paused across midnight was replaced by one without intervals; its start can only
    // be sent now that it has one.
    if (firstInterval)
        enqueueSessionStart(*m_activeSession);
    logSession(QStringLiteral("Tracking resumed"));
    emitTransition();
}

void SessionManager::stopTracking(const std::optional<QString> &reason)
{
    const Locker locker(&m_mutex);
    if (!m_activeSession)
        return;
    const QDateTime now = nowFollowingWallClock();
    closeOpenInterval(now);

    const Models::Session &open = *m_activeSession;
    const QDateTime end = !open.intervals.isEmpty() && open.intervals.last().stoppedAt
                                  ? *open.intervals.last().stoppedAt
                                  : now;
    const Models::Session completed = completedRecord(open, end, true);
    storeCompletion(completed, true);
    resetAfterSessionEnd();

    if (reason)
        m_statusMessage = QStringLiteral("Tracking stopped: %1").arg(*reason);
    logSession(QStringLiteral("Tracking stopped, session %1%2")
                       .arg(idText(completed.id),
                            reason ? QStringLiteral(", reason: %1").arg(*reason) : QString()));
    emitTransition();
}

// --- Tick and shutdown ---------------------------------------------------------------------------

void SessionManager::onTick()
{
    const Locker locker(&m_mutex);
    // Before the day is looked at: a day the clock jumped over is no midnight.
    const QDateTime now = nowFollowingWallClock();
    checkMidnightRollover(now);
    if (!m_activeSession)
        return;
    m_elapsedSeconds = sessionElapsedAt(*m_activeSession, now);
    refreshTodayTotal();
    if (m_phase != SessionPhase::Running)
        return;
    if (++m_tickCounter >= ticksPerCheckpoint) {
        m_tickCounter = 0;
        if (++m_checkpointCounter >= checkpointsPerMarker) {
            m_checkpointCounter = 0;
            Storage::setLastHeartbeat(m_activeSession->id, now);
        }
    }
    Q_EMIT stateChanged();
}

void SessionManager::shutdown()
{
    const Locker locker(&m_mutex);
    stopTickTimer();
    const QDateTime now = nowFollowingWallClock();
    // What was counted since the last capture stays with the session, which a later run resumes
    // from its stored figures.
    const bool counted = m_activeSession && m_activityTracker && isOpen(m_phase);
    if (counted)
        takeActivityInto(*m_activeSession, sessionElapsedAt(*m_activeSession, now));
    if (m_phase == SessionPhase::Running) {
        closeOpenInterval(now);
        logSession(QStringLiteral("Tracking interval closed on app termination"));
    } else if (counted) {
        persistActiveSession();
    }
    // A last chance for what waits; what still cannot be written waits for the next run.
    flushUnsavedCompletions();
    if (m_activeSessionUnsaved)
        persistActiveSession();
    // The stored row still holds an interval open (the close here, or a pause before it, was not
    // written): the next run ends it at the marker. On a full home the preferences cannot take
    // the marker either, so the session's record keeps the moment in room it already has, or the
    // next run would end the interval at a marker up to a minute old.
    if (m_activeSessionUnsaved && m_activeSession && !m_activeSession->intervals.isEmpty()
        && m_activeSession->intervals.constLast().stoppedAt) {
        const QDateTime closed = *m_activeSession->intervals.constLast().stoppedAt;
        Storage::setLastHeartbeat(m_activeSession->id, closed);
        Storage::StopRecord::writeLastRunning(m_activeSession->id, closed);
    }
    // The session stays open for the next run: only what runs stops. The segment clock writes
    // its open segment whether it ran or not.
    if (m_segmentClock)
        m_segmentClock->stop();
    runServices(servicesOf(SessionPhase::Stopped), false);
}

} // namespace Core

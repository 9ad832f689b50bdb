// The session engine's ties to time and to the company: initialisation, recovery of a session an
// earlier run left open, the midnight rollover of the company day, today's total and the remote
// configuration.

#include "core/SessionManager.h"

#include "core/AppStateManager.h"
#include "core/IdleDetector.h"
#include "core/SessionRules.h"
#include "networking/ApiEndpoint.h"
#include "platform/IIdleProvider.h"
#include "platform/IInputMonitor.h"
#include "platform/IPlatformIntegration.h"
#include "platform/IScreenCapturer.h"
#include "platform/ISleepWatcher.h"
#include "services/server/AuthNotifications.h"
#include "services/tracking/ActivityTracker.h"
#include "services/tracking/ScreenCaptureService.h"
#include "services/tracking/SegmentClockService.h"
#include "services/tracking/TrackingPulse.h"
#include "storage/ApiTimezone.h"
#include "storage/DayBoundaries.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/SegmentKey.h"
#include "storage/StopRecord.h"
#include "time/Clock.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace Core {

namespace {

void logSession(const QString &message)
{
    Log::write(Log::Category::Session, Log::Level::Info, message);
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

int truncatedSeconds(double total)
{
    return total > 0 ? int(std::min(total, double(INT_MAX))) : 0;
}

QString isoWithoutMs(const QDateTime &moment)
{
    return moment.toString(Qt::ISODate);
}

} // namespace

// --- Initialisation ------------------------------------------------------------------------------

void SessionManager::initialize(Storage::SQLiteStore *store,
                                Platform::IPlatformIntegration *integration)
{
    const Locker locker(&m_mutex);
    m_store = store;
    m_platform = integration;
    refreshEffectiveTimeZone();
    if (m_store) {
        // Called on whichever thread wrote: only posted from there.
        m_store->setWriteStateObserver([this] {
            QMetaObject::invokeMethod(this, &SessionManager::onStoreWritesChanged,
                                      Qt::QueuedConnection);
        });
        updateStorageRetry();
    }
    if (!integration)
        return;

    delete m_segmentClock;
    delete m_screenCaptureService;
    delete m_activityTracker;
    delete m_idleDetector;

    m_idleDetector = new IdleDetector(integration->idleProvider(), m_pulse, this);
    m_idleDetector->onIdle = [this] {
        QMetaObject::invokeMethod(
                this, [this] { onIdleDetected(); }, Qt::QueuedConnection);
    };
    m_idleDetector->onActive = [this] {
        QMetaObject::invokeMethod(
                this, [this] { onIdleEnded(); }, Qt::QueuedConnection);
    };
    m_activityTracker = new Services::ActivityTracker(integration->inputMonitor(), this);
    m_screenCaptureService
            = new Services::ScreenCaptureService(integration->screenCapturer(), this);
    m_segmentClock = new Services::SegmentClockService(store, m_pulse, this);
    m_segmentClock->setTimeZone(m_zone);
    m_segmentClock->setActivitySampler(
            [this](const QDateTime &now) { return segmentActivitySnapshot(now); });
    m_segmentClock->setTickObserver([this](bool hadInput) { recordActivitySample(hadInput); });
    connect(m_screenCaptureService, &Services::ScreenCaptureService::screenshotSaved, this,
            &SessionManager::onScreenshotSaved);
    connect(m_screenCaptureService, &Services::ScreenCaptureService::screenshotNotSaved, this,
            &SessionManager::onScreenshotNotSaved);

    if (Platform::ISleepWatcher *watcher = integration->sleepWatcher()) {
        connect(watcher, &Platform::ISleepWatcher::aboutToSleep, this, &SessionManager::onSleep,
                Qt::UniqueConnection);
        connect(watcher, &Platform::ISleepWatcher::awoke, this, &SessionManager::onWake,
                Qt::UniqueConnection);
        watcher->start();
    }

    auto &notices = Services::AuthNotifications::instance();
    connect(&notices, &Services::AuthNotifications::authSessionDidInvalidate, this,
            &SessionManager::onAuthSessionInvalidated, Qt::UniqueConnection);
    connect(&notices, &Services::AuthNotifications::sessionTakenOverByOtherDevice, this,
            &SessionManager::onSessionTakenOverByOtherDevice,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(&notices, &Services::AuthNotifications::serverTodayTotalDidUpdate, this,
            &SessionManager::applyServerTodayTotal,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));

    if (Networking::ApiEndpoint::overrideHost() && m_store) {
        const QList<Models::Session> left = completeRequestedStops(m_store->loadActiveSessions());
        if (!left.isEmpty()) {
            m_interruptedSession = left.constFirst();
            m_statusMessage = QStringLiteral("Recovered interrupted session %1.")
                                      .arg(idText(m_interruptedSession->id));
            Q_EMIT interruptedSessionChanged();
        }
    }
    recomputeCompletedToday();
    if (m_segmentClock)
        m_segmentClock->setRunning(servicesOf(m_phase).segmentClock);
}

// --- Recovery ------------------------------------------------------------------------------------

bool SessionManager::closeDanglingInterval(Models::Session &session,
                                           const QDateTime &fallback) const
{
    if (session.intervals.isEmpty() || session.intervals.last().stoppedAt)
        return false;
    Models::Interval &last = session.intervals.last();
    // The later of the marker and the moment the session's record kept when neither the store
    // nor the preferences could take it (a full home).
    std::optional<QDateTime> marker = Storage::lastHeartbeat(session.id);
    if (const std::optional<QDateTime> kept = Storage::StopRecord::lastRunning(session.id);
        kept && (!marker || *marker < *kept))
        marker = kept;
    if (marker && *marker < last.startedAt) {
        Log::write(Log::Category::Session, Log::Level::Warn,
                   QStringLiteral("Stale heartbeat on recovery: heartbeat=%1 < intervalStart=%2; "
                                  "billing 0 for that interval")
                           .arg(isoWithoutMs(*marker), isoWithoutMs(last.startedAt)));
    }
    last.stoppedAt = resolveDanglingIntervalEnd(last.startedAt, marker, fallback);
    return true;
}

void SessionManager::completeStaleActiveSessions()
{
    if (!Networking::ApiEndpoint::overrideHost() || !m_store)
        return;
    const double before = localTodayTotal();
    const QDateTime now = Time::Clock::nowUtc();
    for (Models::Session session : m_store->loadActiveSessions()) {
        // Its end is known and waits to be written: completing it here would bill another end.
        if (hasUnsavedCompletion(session.id))
            continue;
        closeDanglingInterval(session, now);
        const QDateTime end = !session.intervals.isEmpty() && session.intervals.last().stoppedAt
                                      ? *session.intervals.last().stoppedAt
                                      : now;
        const Models::Session completed = completedRecord(session, end, false);
        storeCompletion(completed, true);
        logSession(QStringLiteral("Completed stale active session %1").arg(idText(completed.id)));
        // The offer on screen is this very row: it is gone now and must not be completed twice.
        if (m_interruptedSession && m_interruptedSession->id == completed.id) {
            m_interruptedSession.reset();
            Q_EMIT interruptedSessionChanged();
        }
    }
    recomputeCompletedToday();
    m_localTotalAtServerSync += localTodayTotal() - before;
    refreshTodayTotal();
}

void SessionManager::resumeInterruptedSession()
{
    Locker locker(&m_mutex);
    if (!m_interruptedSession || isOpen(m_phase))
        return;
    Models::Session session = *m_interruptedSession;
    const QDateTime now = Time::Clock::nowUtc();
    const double before = localTodayTotal();

    if (crossedMidnight(session, now)) {
        autoCompleteAcrossMidnight(now);
        m_interruptedSession.reset();
        m_midnightResumeOffer.reset();
        locker.unlock();
        startTracking(Models::Project{ session.projectId, session.projectName });
        return;
    }

    logSession(QStringLiteral("Tracking resumed (interrupted session)"));
    if (closeDanglingInterval(session, now))
        Storage::clearLastHeartbeat(session.id);
    applyIdleDiscardCutoff(session);
    // The run that opened the session's first interval queued its start, and the queue, which
    // outlives a crash, sends it: one more would reach the service twice (a real one answers
    // 409). Only a session carried over midnight while paused has no interval, and no start, yet.
    const bool startQueuedBefore = !session.intervals.isEmpty();
    // The counts go on from those the session kept, the last saved (at a capture): what an
    // earlier run counted after it is lost with that run. The stored activity stands for all
    // the time tracked before, so the completion weighs both runs by their time.
    if (m_activityTracker) {
        m_activityTracker->resumeFrom(
                { session.mouseCount, session.keyboardCount, session.activityScore },
                sessionElapsedAt(session, now));
    }
    session.intervals.append(Models::Interval(QUuid::createUuid(), now, std::nullopt));
    m_activeSession = session;
    m_interruptedSession.reset();
    m_midnightResumeOffer.reset();
    enterPhase(SessionPhase::Running);
    m_localTotalAtServerSync += localTodayTotal() - before;
    refreshTodayTotal();
    persistActiveSession();
    Storage::setLastHeartbeat(session.id, now);
    if (!startQueuedBefore)
        enqueueSessionStart(session);
    emitTransition();
    Q_EMIT interruptedSessionChanged();
}

void SessionManager::autoCompleteAcrossMidnight(const QDateTime &now)
{
    if (!m_interruptedSession || !crossedMidnight(*m_interruptedSession, now))
        return;
    Models::Session session = *m_interruptedSession;
    const QDateTime dayStart
            = Services::startOfDayOrSelf(session.intervals.constFirst().startedAt, m_zone);
    const QDateTime end = Services::startOfDayAfterDays(dayStart, 1, m_zone).addMSecs(-1);
    closeDanglingInterval(session, now);
    truncateIntervalsAt(session, end);
    applyIdleDiscardCutoff(session);
    session.status = Models::SessionStatus::completed;
    session.reportedTotalSeconds = truncatedSeconds(sessionElapsedAt(session, end));
    storeCompletion(session, true);

    m_interruptedSession.reset();
    m_midnightResumeOffer = Models::Project{ session.projectId, session.projectName };
    m_selectedProjectId = session.projectId;
    m_statusMessage = QStringLiteral("Session auto-completed because it crossed midnight.");
    Q_EMIT transitioned();
    Q_EMIT crossDayDetected();
}

void SessionManager::truncateIntervalsAt(Models::Session &session, const QDateTime &boundary)
{
    QList<Models::Interval> kept;
    for (const Models::Interval &interval : std::as_const(session.intervals)) {
        if (interval.startedAt > boundary)
            continue;
        const QDateTime stop = std::min(interval.stoppedAt.value_or(boundary), boundary);
        if (stop < interval.startedAt)
            continue;
        kept.append(Models::Interval(interval.id, interval.startedAt, stop));
    }
    if (kept.isEmpty() && !session.intervals.isEmpty()) {
        const Models::Interval &first = session.intervals.constFirst();
        const QDateTime moment = std::min(boundary, first.startedAt);
        kept.append(Models::Interval(first.id, moment, moment));
    }
    session.intervals = kept;
}

// --- The company day and the midnight rollover
// ----------------------------------------------------

void SessionManager::refreshEffectiveTimeZone()
{
    const std::optional<Models::RemoteConfig> config = remoteConfig();
    m_zone = config ? Services::ApiTimezone::fromIdentifier(config->appTimezone)
                    : Services::ApiTimezone::zone();
    m_nowKeys.setZone(m_zone);
    m_reference = QDateTime();
}

QString SessionManager::dayKey(const QDateTime &moment) const
{
    return m_nowKeys.keyAt(moment).date;
}

QString SessionManager::referenceDayKey(const QDateTime &reference) const
{
    // The same moment every tick until the interval changes: its day is kept, not worked out.
    if (reference != m_reference || !m_reference.isValid()) {
        m_reference = reference;
        m_referenceDay = Services::segmentKeyAt(reference, m_zone).date;
    }
    return m_referenceDay;
}

bool SessionManager::crossedMidnight(const Models::Session &session, const QDateTime &moment) const
{
    if (session.intervals.isEmpty())
        return false;
    return Services::startOfDayOrSelf(moment, m_zone)
           > Services::startOfDayOrSelf(session.intervals.constFirst().startedAt, m_zone);
}

bool SessionManager::checkMidnightRollover(const QDateTime &now)
{
    if (!isOpen(m_phase) || !m_activeSession || m_activeSession->intervals.isEmpty())
        return false;
    const Models::Interval &last = m_activeSession->intervals.constLast();
    const QDateTime reference = last.stoppedAt.value_or(last.startedAt);
    if (dayKey(now) == referenceDayKey(reference))
        return false;
    performMidnightRollover(now);
    return true;
}

void SessionManager::performMidnightRollover(const QDateTime &now)
{
    Models::Session finished = *m_activeSession;
    Models::Interval &last = finished.intervals.last();
    QDateTime boundary;
    if (!last.stoppedAt) {
        // The end of the interval's own company day: after a missed day the interval still ends
        // on its first day, and a clock set back never gives a stop before the start.
        const QDateTime dayEnd
                = Services::startOfDayAfterDays(last.startedAt, 1, m_zone).addMSecs(-1);
        boundary = std::max(last.startedAt, std::min(now, dayEnd));
        last.stoppedAt = boundary;
    } else {
        boundary = *last.stoppedAt;
    }
    const Models::Session completed = completedRecord(finished, boundary, true);
    storeCompletion(completed, true);
    m_checkpointCounter = 0;
    m_serverTodayTotal.reset();
    m_localTotalAtServerSync = 0.0;

    const bool wasPaused = isPausedPhase(m_phase);
    Models::Session next;
    next.id = QUuid::createUuid();
    next.deviceId = completed.deviceId;
    next.projectId = completed.projectId;
    next.projectName = completed.projectName;
    if (!wasPaused)
        next.intervals = { Models::Interval(QUuid::createUuid(), now, std::nullopt) };
    next.status = Models::SessionStatus::active;
    m_activeSession = next;
    // The new session is the open one before today's sum is taken, so it is not counted twice.
    recomputeCompletedToday();
    m_selectedProjectId = next.projectId;
    logSession(QStringLiteral("Midnight rollover: session %1 completed, new session %2")
                       .arg(idText(completed.id), idText(next.id)));

    // The new day starts without an idle episode or a question: a pause of any kind carries over
    // as a plain pause.
    m_idlePromptRaised = false;
    resetActivity();
    m_activityPercent.reset();
    m_activitySamples.clear();
    enterPhase(wasPaused ? SessionPhase::Paused : SessionPhase::Running, true);

    persistActiveSession();
    // A paused session gets its start when its first interval opens.
    if (!next.intervals.isEmpty())
        enqueueSessionStart(next);
    Q_EMIT transitioned();
    Q_EMIT crossDayDetected();
}

// --- Today's total -------------------------------------------------------------------------------

void SessionManager::recomputeCompletedToday()
{
    if (m_store) {
        const QDateTime now = Time::Clock::nowUtc();
        const QDateTime from = Services::startOfDayOrSelf(now, m_zone);
        const QDateTime to = Services::startOfDayAfterDays(now, 1, m_zone);
        double sum = 0.0;
        for (const auto &row : m_store->sessionSummaries(from, to))
            sum += row.durationSeconds;
        // Sessions whose end waits to be written count as the history row they will become.
        for (const UnsavedCompletion &unsaved : std::as_const(m_unsavedCompletions)) {
            const Models::Session &session = unsaved.session;
            if (!session.intervals.isEmpty() && session.intervals.constFirst().startedAt >= from
                && session.intervals.constFirst().startedAt < to)
                sum += sessionElapsedAt(session, now);
        }
        m_completedTodaySeconds = sum;
    }
    refreshTodayTotal();
}

void SessionManager::refreshTodayTotal()
{
    m_todayTotalSeconds = Services::ServerTodayTotal::effectiveTotal(
            m_serverTodayTotal, dayKey(Time::Clock::nowUtc()), localTodayTotal(),
            m_localTotalAtServerSync);
}

void SessionManager::applyServerTodayTotal(const Services::ServerTodayTotal &total)
{
    const Locker locker(&m_mutex);
    applyServerTodayTotalLocked(total);
    // A running tick shows the new total within the second. A drain of queued heartbeats brings
    // an answer every few dozen milliseconds, and each would redraw the session's card.
    const bool tickShowsIt = m_activeSession && m_phase == SessionPhase::Running
                             && m_pulse->isOn(Services::TrackingPulse::Beat::SessionTick);
    if (!tickShowsIt)
        Q_EMIT stateChanged();
}

void SessionManager::applyServerTodayTotalLocked(const Services::ServerTodayTotal &total)
{
    const QString today = dayKey(Time::Clock::nowUtc());
    if (total.isBefore(today)) {
        logSession(QStringLiteral("Ignoring outdated server today_total: dated %1, today is %2")
                           .arg(total.date, today));
        return;
    }
    if (total.isOlderThan(m_serverTodayTotal)) {
        logSession(QStringLiteral("Ignoring stale server today_total: incoming %1 < current %2")
                           .arg(total.date, m_serverTodayTotal->date));
        return;
    }
    const std::optional<Services::ServerTodayTotal> previous = m_serverTodayTotal;
    m_serverTodayTotal = total;
    if (previous && previous->date != total.date) {
        m_completedTodaySeconds = 0.0;
        logSession(QStringLiteral("Server today_date changed %1(%2s) → %3(%4s); local reset to 0")
                           .arg(previous->date)
                           .arg(previous->seconds)
                           .arg(total.date)
                           .arg(total.seconds));
    }
    m_localTotalAtServerSync = localTodayTotal();
    refreshTodayTotal();
}

// --- Remote configuration ------------------------------------------------------------------------

void SessionManager::applyRemoteConfig(const Models::RemoteConfig &config)
{
    AppStateManager::instance().setRemoteConfig(config);
}

void SessionManager::onRemoteConfigChanged()
{
    const Locker locker(&m_mutex);
    const std::optional<Models::RemoteConfig> config = remoteConfig();
    const std::optional<int> oldThreshold = m_idleThreshold;
    Services::ApiTimezone::storeFromConfig(config);
    refreshEffectiveTimeZone();
    if (config && !config->projects.isEmpty() && !m_selectedProjectId.isEmpty()) {
        const bool known = std::any_of(config->projects.cbegin(), config->projects.cend(),
                                       [this](const Models::Project &project) {
                                           return project.id == m_selectedProjectId;
                                       });
        if (!known)
            m_selectedProjectId = config->projects.constFirst().id;
    }
    if (m_segmentClock)
        m_segmentClock->setTimeZone(m_zone);
    if (m_store)
        m_store->setDomainKey(Networking::ApiEndpoint::domainKey());
    recomputeCompletedToday();
    const std::optional<int> newThreshold
            = config ? std::optional(config->idleMinutesThreshold) : std::nullopt;
    m_idleThreshold = newThreshold;
    if (config && config->todayTotalSeconds && config->todayDate)
        applyServerTodayTotalLocked({ *config->todayTotalSeconds, *config->todayDate });
    if (shouldRestartIdleDetector(oldThreshold, newThreshold, isOpen(m_phase),
                                  isPausedPhase(m_phase), isIdlePhase(m_phase)))
        startIdleDetector();
}

} // namespace Core

// The upload service's object, its enqueue operations, the live heartbeat and takeovers.

#include "services/server/UploadService.h"

#include "models/HeartbeatPayload.h"
#include "models/Session.h"
#include "models/StartSessionPayload.h"
#include "models/UploadTask.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthNotifications.h"
#include "services/server/ServerTodayTotal.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadInternals.h"
#include "storage/ApiTimezone.h"
#include "storage/Paths.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QDir>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Services {

namespace {

// Every task starts pending, with a fresh identifier, a retry count of zero and the current UTC
// time. The caller passes the priority constant for the task's type.
Models::UploadTask newTask(const QUuid &sessionId, Models::UploadTaskType type,
                           const std::optional<QString> &filePath,
                           const std::optional<QByteArray> &body, int priority)
{
    return Models::UploadTask(QUuid::createUuid(), sessionId, type, filePath, body, 0,
                              Time::Clock::nowUtc(), Models::UploadTaskStatus::pending, priority);
}

} // namespace

UploadService &UploadService::instance()
{
    static UploadService service;
    return service;
}

UploadService::UploadService() = default;

UploadService::~UploadService()
{
    stop();
}

void UploadService::wakeWorker()
{
    const QMutexLocker locker(&m_workerMutex);
    // The flag keeps the wake-up for a worker that was not yet waiting when wakeAll ran, because
    // wakeAll reaches only threads that are already waiting.
    m_wakePending = true;
    m_workerWake.wakeAll();
}

void UploadService::enqueueSessionStart(const Models::Session &session)
{
    // With no store the start is dropped, and nothing is marked as waiting.
    if (!m_store)
        return;
    const QByteArray body = Models::StartSessionPayload::build(session, ApiTimezone::zone());
    // An empty body means the payload could not be built. Nothing is queued and the delivery state
    // stays as it was.
    if (body.isEmpty()) {
        UploadInternals::warn(u"enqueueSessionStart: StartSessionPayload.build failed"_s);
        return;
    }
    m_store->enqueueUpload(newTask(session.id, Models::UploadTaskType::startSession, std::nullopt,
                                   body, Models::UploadTask::startSessionPriority));
    // Only the first task of a kind sets the waiting moment, so queueing more keeps the oldest
    // moment.
    noteWorkQueued(UploadWorkKind::Sessions);
}

void UploadService::enqueueSessionStop(const Models::Session &session)
{
    if (!m_store)
        return;
    // A stop is sent as a heartbeat with the status "completed". The session's screenshots are
    // queued right after it.
    m_store->enqueueUpload(sessionStopTask(session));
    noteWorkQueued(UploadWorkKind::Sessions);
    enqueueScreenshotsForSession(session.id);
}

Models::UploadTask UploadService::sessionStopTask(const Models::Session &session)
{
    return newTask(session.id, Models::UploadTaskType::heartbeat, std::nullopt,
                   Models::buildHeartbeatPayload(session, u"completed"_s, ApiTimezone::zone()),
                   Models::UploadTask::heartbeatPriority);
}

void UploadService::enqueueScreenshotsForSession(const Models::Session &session)
{
    enqueueScreenshotsForSession(session.id);
}

void UploadService::enqueueScreenshotsForSession(const QUuid &sessionId)
{
    if (!m_store)
        return;
    const QDir folder(Platform::Paths::capturesDirFor(Networking::ApiEndpoint::domainKey()));
    // Name filters ignore case unless told otherwise; the identifier in a name is upper case.
    const QStringList names
            = folder.entryList({ sessionId.toString(QUuid::WithoutBraces).toUpper() + u"_*"_s },
                               QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
    UploadInternals::info(u"Enqueueing %1 screenshot(s) for session %2"_s.arg(names.size())
                                  .arg(UploadInternals::idText(sessionId)));
    for (const QString &name : names) {
        // The sweep forms its paths the same way, or its duplicate check would miss.
        const QString path = folder.absoluteFilePath(name);
        // A second call for the same session queues only files that have no pending task yet, and
        // it marks screenshots as waiting only for those.
        if (!m_store->hasPendingScreenshotUpload(sessionId, path)) {
            m_store->enqueueUpload(newTask(sessionId, Models::UploadTaskType::screenshot, path,
                                           std::nullopt, Models::UploadTask::screenshotPriority));
            noteWorkQueued(UploadWorkKind::Screenshots);
        }
    }
}

UploadService::HeartbeatResult UploadService::uploadHeartbeatNow(const Models::Session &session)
{
    const QByteArray body
            = Models::buildHeartbeatPayload(session, u"active"_s, ApiTimezone::zone());
    // The body is parsed back only to check that it is a JSON object. A failed build returns
    // Failed before the breaker is consulted.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        UploadInternals::warn(u"uploadHeartbeatNow: buildHeartbeatPayload failed"_s);
        return HeartbeatResult::Failed;
    }
    UploadCircuitBreaker &breaker = UploadCircuitBreaker::instance();
    // The server named a time before which it wants no request: the screenshots wait in the
    // queue, which keeps to that time too.
    if (breaker.isHeldByServer()) {
        UploadInternals::info(u"uploadHeartbeatNow deferred (the server asked to wait)"_s);
        return HeartbeatResult::Deferred;
    }
    // The service must hear of a session before its heartbeats: this one goes right after the
    // start, which the worker sends first.
    if (isSessionStartQueued(session.id)) {
        {
            // The owed heartbeat is stored under its session's id. The worker is then woken, so
            // the queued start does not wait for a later pass.
            const QMutexLocker locker(&m_owedMutex);
            m_owedHeartbeats.insert(session.id, body);
        }
        UploadInternals::info(
                u"uploadHeartbeatNow: session %1 waits for its start, still queued; "
                "the heartbeat follows it"_s.arg(UploadInternals::idText(session.id)));
        wakeWorker();
        return HeartbeatResult::Deferred;
    }
    const Networking::APIResponse response = Networking::APIClient::instance().postCompactJson(
            UploadInternals::heartbeatPath, body, true, true);
    if (response.error) {
        const Networking::APIError &error = *response.error;
        // The server's named wait is kept on every error path below, deferred or failed, so the
        // queue respects it too. None of these paths counts a failure in the breaker.
        if (error.retryAfterSeconds)
            breaker.holdFor(*error.retryAfterSeconds);
        if (error.kind == Networking::APIError::Kind::RefreshDeferred) {
            UploadInternals::info(u"uploadHeartbeatNow deferred (token refresh in flight)"_s);
            return HeartbeatResult::Deferred;
        }
        // Only the service's own answer can say the session is gone; a gateway's page in front of
        // it says nothing about the session.
        if (error.kind == Networking::APIError::Kind::Server && error.serviceAnswer
            && (error.httpStatus == 404 || error.httpStatus == 409)) {
            // A takeover reports Failed, and every later call for the same session goes through
            // the same cleanup.
            handleSessionTakenOver(session.id, *error.httpStatus);
            return HeartbeatResult::Failed;
        }
        UploadInternals::error(u"uploadHeartbeatNow failed: %1"_s.arg(error.message));
        return HeartbeatResult::Failed;
    }
    // Passing no kind updates only the overall last delivery. Per-kind notices for queued work
    // still run until that kind gets through.
    noteDelivered(std::nullopt);
    // The service answers again: the queue need not wait out the breaker's window.
    const bool wasOpen = breaker.isOpen();
    breaker.recordSuccess();
    if (wasOpen)
        wakeWorker();
    if (const std::optional<ServerTodayTotal> total = ServerTodayTotal::fromReply(response.body))
        Q_EMIT AuthNotifications::instance().serverTodayTotalDidUpdate(*total);
    return HeartbeatResult::Ok;
}

void UploadService::handleSessionTakenOver(const QUuid &sessionId, int httpStatus)
{
    // The check and the insert share one lock, so only the first report for a session logs and
    // emits the signal, even when two threads meet the same answer.
    bool first = false;
    {
        const QMutexLocker locker(&m_takenOverMutex);
        if (!m_takenOver.contains(sessionId)) {
            m_takenOver.insert(sessionId);
            first = true;
        }
    }
    if (first) {
        UploadInternals::warn(
                u"Session %1 taken over by another device (status %2); stopping local "
                "tracking."_s.arg(UploadInternals::idText(sessionId))
                        .arg(httpStatus));
        Q_EMIT AuthNotifications::instance().sessionTakenOverByOtherDevice(sessionId, httpStatus);
    }
    {
        const QMutexLocker locker(&m_owedMutex);
        // The owed heartbeat is dropped so that it is not sent after a session the service no
        // longer takes.
        m_owedHeartbeats.remove(sessionId);
    }
    if (!m_store)
        return;
    // Only pending heartbeats and starts of the session are removed. Its screenshots and other
    // task types stay queued.
    const QList<QUuid> ids = m_store->pendingUploadIds(
            sessionId, { Models::UploadTaskType::heartbeat, Models::UploadTaskType::startSession });
    for (const QUuid &id : ids)
        m_store->removeUpload(id);
}

bool UploadService::isSessionStartQueued(const QUuid &sessionId)
{
    // Without a store this is false, so uploadHeartbeatNow posts straight away.
    return m_store
           && !m_store->pendingUploadIds(sessionId, { Models::UploadTaskType::startSession })
                       .isEmpty();
}

UploadDelivery UploadService::delivery() const
{
    // The caller gets a copy taken under the mutex, so readers on other threads never see a
    // half-made change.
    const QMutexLocker locker(&m_deliveryMutex);
    return m_delivery;
}

void UploadService::changeDelivery(const std::function<void(UploadDelivery &)> &change)
{
    bool changed = false;
    {
        const QMutexLocker locker(&m_deliveryMutex);
        // The change is applied to a copy under the lock and compared whole with the old state.
        // The signal is emitted after the lock is released, so a slot called directly can call
        // delivery() without locking the mutex a second time.
        UploadDelivery next = m_delivery;
        change(next);
        changed = next != m_delivery;
        m_delivery = next;
    }
    if (changed)
        Q_EMIT deliveryChanged();
}

void UploadService::noteDelivered(std::optional<UploadWorkKind> kind)
{
    const Time::Clock::Reading now = Time::Clock::read();
    changeDelivery([&now, kind](UploadDelivery &delivery) {
        // Both clocks are taken from one reading. The wall time is only for the notice's text, and
        // the elapsed time is what quietMs measures against.
        delivery.lastDeliveredAt = now.wall();
        delivery.lastDeliveredElapsedMs = now.elapsedMsecs;
        if (kind) {
            delivery.of(*kind).lastDeliveredAt = now.wall();
            delivery.of(*kind).lastDeliveredElapsedMs = now.elapsedMsecs;
        }
    });
}

void UploadService::noteWorkQueued(UploadWorkKind kind)
{
    const qint64 now = Time::Clock::elapsedMsecs();
    changeDelivery([kind, now](UploadDelivery &delivery) {
        std::optional<qint64> &since = delivery.of(kind).waitingSinceElapsedMs;
        if (!since)
            since = now;
    });
}

void UploadService::setScreenshotsTooLarge(bool refused)
{
    // Setting the same value again emits nothing, because changeDelivery signals only when the
    // state differs.
    changeDelivery([refused](UploadDelivery &delivery) { delivery.screenshotsTooLarge = refused; });
}

} // namespace Services

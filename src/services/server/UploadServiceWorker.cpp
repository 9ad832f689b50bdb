// The upload worker: launch cleanup, the thread and its loop, one pass over the queue, and the
// queued senders of session starts and heartbeats.

#include "services/server/UploadService.h"

#include "models/UploadTask.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "networking/NetworkMonitor.h"
#include "services/server/AuthNotifications.h"
#include "services/server/ServerTodayTotal.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadInternals.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>

using namespace Qt::StringLiterals;

namespace Services {

namespace {

constexpr int tasksPerPass = 20;
constexpr int passIntervalSeconds = 30;
constexpr int noStoreIntervalSeconds = 5;
constexpr int joinTimeoutMs = 5000;
constexpr int stuckWorkerExitStatus = 75;
constexpr int purgeCutoffDays = 30;
// Less than this between two readings of a moment on the elapsed clock is the clocks' drift.
constexpr qint64 clockDriftMs = 2000;

std::optional<QJsonObject> bodyObject(const Models::UploadTask &task)
{
    if (!task.jsonPayload)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*task.jsonPayload);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// The kind of work the user is told about that a task carries; none for metadata.
std::optional<UploadWorkKind> workKindOf(Models::UploadTaskType type)
{
    switch (type) {
    case Models::UploadTaskType::startSession:
    case Models::UploadTaskType::heartbeat:
        return UploadWorkKind::Sessions;
    case Models::UploadTaskType::screenshot:
        return UploadWorkKind::Screenshots;
    case Models::UploadTaskType::activitySegment:
        return UploadWorkKind::Activity;
    case Models::UploadTaskType::metadata:
        break;
    }
    return std::nullopt;
}

} // namespace

std::atomic_int UploadService::s_sweepIntervalMs{ defaultSweepIntervalMs };
std::atomic_int UploadService::s_workerRounds{ 0 };

void UploadService::start(Storage::SQLiteStore *store)
{
    if (m_worker)
        return;
    m_store = store;
    // An outcome kept from an earlier run of the worker is not written: its task is sent once
    // more at worst, and the new store may not hold it at all.
    m_unrecorded.reset();
    m_uploadsPaused = false;
    if (m_store) {
        m_store->requeueInProgressUploads();
        const QString cutoff
                = Time::Clock::today().addDays(-purgeCutoffDays).toString(u"yyyy-MM-dd"_s);
        // Signed in without a company endpoint (a direct sign-in, or the environment's base URL),
        // the "global" rows are the signed-in user's own work, not leftovers of another account.
        const bool globalRowsAreOwn = UploadInternals::storedAccessToken().has_value()
                                      && !Networking::ApiEndpoint::overrideHost();
        const int removed = m_store->purgeStaleRows(cutoff, std::nullopt, !globalRowsAreOwn);
        if (removed > 0)
            UploadInternals::info(
                    u"Launch cleanup: removed %1 unattributable row(s)"_s.arg(removed));
    }
    enqueueOrphanedScreenshots();
    m_segmentLook.reset();
    m_refusedBodyBytes.reset();
    if (m_store) {
        // Due times written by an earlier run under a wall clock set since.
        m_store->clampUploadAttempts(
                Time::Clock::nowUtc().addSecs(UploadInternals::longestTaskWaitSeconds));
        // From here on the queue follows the wall clock.
        m_store->followWallClock();
    }
    // What waits is looked at after the worker's first pass, which counts it from when it was
    // queued: work that pass delivers is no news to the user.
    changeDelivery([](UploadDelivery &delivery) {
        for (UploadDelivery::Work &work : delivery.work)
            work.waitingSinceElapsedMs.reset();
        delivery.screenshotsTooLarge = false;
    });
    if (m_store) {
        // Called with the store's lock held, on whichever thread wrote: only a wake.
        m_store->setWriteStateObserver(this, [this](bool writesWork) {
            if (writesWork)
                wakeWorker();
        });
    }

    // In this order: a stop that raced ahead of this start must not leave the abort flag clear
    // while the stop request is still set.
    m_stopRequested = false;
    Networking::APIClient::setAbortRequested(false);

    m_worker = QThread::create([this] { runWorkerLoop(); });
    // Named before it starts, so the native thread carries the name too.
    m_worker->setObjectName(u"upload.worker"_s);
    m_worker->start();
}

void UploadService::stop()
{
    m_stopRequested = true;
    Networking::APIClient::setAbortRequested(true);
    wakeWorker();
    if (!m_worker)
        return;
    if (!m_worker->wait(joinTimeoutMs)) {
        UploadInternals::warn(u"UploadService::stop: worker stuck after 5s; exiting immediately "
                              "without static destruction"_s);
        // A running QThread must never be destroyed, and static destructors would meet it too.
        std::_Exit(stuckWorkerExitStatus);
    }
    delete m_worker;
    m_worker = nullptr;
    if (m_store)
        m_store->setWriteStateObserver(this, {});
}

void UploadService::runWorkerLoop()
{
    QDeadlineTimer nextSweep(s_sweepIntervalMs.load());
    while (!m_stopRequested) {
        if (nextSweep.hasExpired()) {
            enqueueOrphanedScreenshots();
            nextSweep.setRemainingTime(s_sweepIntervalMs.load());
        }
        // Signed out, the tasks would go to the default host without a token: keep them all.
        const int waitSeconds
                = UploadInternals::storedAccessToken() ? processQueue() : passIntervalSeconds;

        ++s_workerRounds;

        QMutexLocker locker(&m_workerMutex);
        if (!m_stopRequested && !m_wakePending && waitSeconds > 0) {
            // A sweep that falls due while the worker sleeps runs on time, not after the wait.
            const qint64 waitMs = std::min(qint64(waitSeconds) * 1000, nextSweep.remainingTime());
            m_workerWake.wait(&m_workerMutex, QDeadlineTimer(waitMs));
        }
        m_wakePending = false;
    }
}

int UploadService::processQueue()
{
    const int waitSeconds = runPass();
    if (m_store)
        lookAtWaitingWork();
    return waitSeconds;
}

int UploadService::runPass()
{
    if (!Networking::NetworkMonitor::instance().isOnline()) {
        UploadInternals::info(u"processQueue: NetworkMonitor reports offline (advisory) — "
                              "proceeding anyway"_s);
    }
    // Waits and ages stay what they were when someone sets the wall clock.
    if (m_store)
        m_store->followWallClock();
    UploadCircuitBreaker &breaker = UploadCircuitBreaker::instance();
    if (breaker.isOpen()) {
        UploadInternals::info(u"processQueue skipped: circuit breaker open"_s);
        return secondsUntilNextAttempt();
    }
    if (!m_store)
        return noStoreIntervalSeconds;

    // What was sent and not recorded goes into the store before anything more is sent.
    if (!recordWaitingAttempt())
        return pauseUploads();
    // A store known to fail would only log the lost entry on every pass; the segments wait in
    // their own rows meanwhile.
    if (!m_store->writeFailure())
        queueSegmentTaskIfNeeded();

    // A full pass whose last request was delivered is followed by the next one at once, so a
    // backlog drains at the network's pace; one that met a failure keeps the wait between passes.
    bool delivering = true;
    const auto done = [this](const QUuid &id) { m_unrecorded = UnrecordedOutcome{ id, {} }; };
    // A task that is done with leaves the queue together with the pick of the next one: one
    // commit per task instead of two. Every way out of the pass removes it first, in the same
    // kind of commit.
    const auto endPass = [&](int waitSeconds) {
        if (m_unrecorded && !m_store->finishUpload(m_unrecorded->id))
            return pauseUploads();
        m_unrecorded.reset();
        return waitSeconds;
    };
    for (int taken = 0; taken < tasksPerPass; ++taken) {
        if (m_stopRequested)
            return endPass(passIntervalSeconds);
        if (breaker.isOpen())
            return endPass(secondsUntilNextAttempt());
        bool recorded = true;
        const std::optional<Models::UploadTask> next = m_store->takeNextDueUpload(
                Time::Clock::nowUtc(),
                m_unrecorded ? std::optional(m_unrecorded->id) : std::nullopt, &recorded);
        // Nothing of the step was kept: the finished task is still queued and stays in
        // m_unrecorded, and the one picked was not marked, so it is not sent.
        if (!recorded)
            return pauseUploads();
        m_unrecorded.reset();
        resumeUploads();
        if (!next)
            return secondsUntilNextAttempt();
        const Models::UploadTask &task = *next;
        // Its rows may stay unsent after it (some refused, or the task dropped): look again.
        if (task.type == Models::UploadTaskType::activitySegment)
            m_segmentLook.reset();
        if (isPastRetention(task.type, task.createdAt, Time::Clock::nowUtc())) {
            UploadInternals::warn(u"Dropping upload task %1 older than retention (%2)"_s.arg(
                    UploadInternals::idText(task.id), task.createdAt.toString(Qt::ISODate)));
            done(task.id);
            continue;
        }

        // Tells an Unauthorized that no refresh could mend from one after a renewed token.
        const std::optional<QString> tokenBefore = UploadInternals::storedAccessToken();
        // A screenshot's file is gone once delivered: its size is taken before.
        const qint64 fileBytes = task.type == Models::UploadTaskType::screenshot && task.filePath
                                         ? QFileInfo(*task.filePath).size()
                                         : 0;
        bool fileUnavailable = false;
        const std::optional<Networking::APIError> error = dispatch(task, &fileUnavailable);
        if (fileUnavailable) {
            done(task.id);
            continue;
        }
        if (!error) {
            done(task.id);
            breaker.recordSuccess();
            delivering = true;
            if (const std::optional<UploadWorkKind> kind = workKindOf(task.type))
                noteDelivered(kind);
            // The gateway took a screenshot as large as one it refused: its limit is lifted.
            if (m_refusedBodyBytes && fileBytes >= *m_refusedBodyBytes) {
                m_refusedBodyBytes.reset();
                setScreenshotsTooLarge(false);
            }
            if (task.type == Models::UploadTaskType::startSession)
                sendOwedHeartbeat(task.sessionId);
            continue;
        }
        if (error->httpStatus == 413 && !error->serviceAnswer && fileBytes > 0)
            m_refusedBodyBytes = std::min(m_refusedBodyBytes.value_or(fileBytes), fileBytes);
        if (m_stopRequested) {
            UploadInternals::info(u"Task %1 aborted by shutdown; left for next launch"_s.arg(
                    UploadInternals::idText(task.id)));
            return passIntervalSeconds;
        }
        handleFailure(task, *error, tokenBefore);
        if (m_unrecorded)
            return pauseUploads();
        delivering = false;
    }
    return endPass(delivering ? 0 : passIntervalSeconds);
}

int UploadService::secondsUntilNextAttempt()
{
    const QDateTime now = Time::Clock::nowUtc();
    std::optional<QDateTime> next = m_store ? m_store->nextUploadAttempt() : std::nullopt;
    const QDateTime latest = now.addSecs(UploadInternals::longestTaskWaitSeconds);
    if (next && *next > latest) {
        // Written under a wall clock set since: no task waits longer than its own back-off.
        m_store->clampUploadAttempts(latest);
        next = latest;
    }
    qint64 milliseconds = next ? now.msecsTo(*next) : qint64(passIntervalSeconds) * 1000;
    // Nothing goes out while the breaker is open, whatever falls due meanwhile.
    if (const std::optional<qint64> open = UploadCircuitBreaker::instance().openForMs())
        milliseconds = std::max(milliseconds, *open);
    // Rounded up: a wake a little early would find nothing due and wait once more.
    return int(std::clamp<qint64>((milliseconds + 999) / 1000, 1, passIntervalSeconds));
}

void UploadService::lookAtWaitingWork()
{
    const QList<std::pair<Models::UploadTaskType, QDateTime>> oldest
            = m_store->oldestWaitingUploads();
    const Time::Clock::Reading now = Time::Clock::read();
    std::array<std::optional<qint64>, 3> since;
    for (const auto &[type, createdAt] : oldest) {
        const std::optional<UploadWorkKind> kind = workKindOf(type);
        if (!kind || !createdAt.isValid())
            continue;
        // The queue's times follow the wall clock (the pass began by following it), so the age
        // read on it is time that passed; one that lies ahead was queued now.
        const qint64 queuedAt
                = now.elapsedMsecs
                  - std::max<qint64>(0, now.wallMsecs - createdAt.toMSecsSinceEpoch());
        std::optional<qint64> &first = since.at(std::size_t(*kind));
        first = std::min(first.value_or(queuedAt), queuedAt);
    }
    changeDelivery([&since](UploadDelivery &delivery) {
        for (std::size_t kind = 0; kind < since.size(); ++kind) {
            std::optional<qint64> &known = delivery.work.at(kind).waitingSinceElapsedMs;
            // The two clocks drift apart by milliseconds between passes: no news.
            if (!known || !since.at(kind) || std::abs(*known - *since.at(kind)) >= clockDriftMs)
                known = since.at(kind);
        }
    });
}

int UploadService::pauseUploads()
{
    if (!m_uploadsPaused) {
        m_uploadsPaused = true;
        UploadInternals::error(
                u"Uploads paused: the local database in %1 cannot record what the server received "
                "(%2); nothing more is sent until it can be written"_s.arg(
                        m_store->folder(), m_store->writeFailure().value_or(u"unknown reason"_s)));
    }
    return passIntervalSeconds;
}

void UploadService::resumeUploads()
{
    if (!std::exchange(m_uploadsPaused, false))
        return;
    UploadInternals::info(u"Uploads resume: the local database can be written again"_s);
}

bool UploadService::recordWaitingAttempt()
{
    if (!m_unrecorded || !m_unrecorded->failedAttempt)
        return true;
    const auto &[retryCount, nextAttempt] = *m_unrecorded->failedAttempt;
    if (!m_store->markUploadFailed(m_unrecorded->id, retryCount, nextAttempt))
        return false;
    m_unrecorded.reset();
    resumeUploads();
    return true;
}

std::optional<Networking::APIError> UploadService::dispatch(const Models::UploadTask &task,
                                                            bool *fileUnavailable)
{
    switch (task.type) {
    case Models::UploadTaskType::heartbeat:
        return sendHeartbeat(task);
    case Models::UploadTaskType::screenshot: {
        const ScreenshotUploadResult result = uploadScreenshot(task);
        switch (result.outcome) {
        case ScreenshotUploadOutcome::Uploaded:
            Q_EMIT screenshotUploaded();
            return std::nullopt;
        case ScreenshotUploadOutcome::FileUnavailable:
            *fileUnavailable = true;
            return std::nullopt;
        case ScreenshotUploadOutcome::Failed:
            break;
        }
        if (result.error)
            return result.error;
        return Networking::APIError::networkFailure(u"Screenshot upload failed"_s);
    }
    case Models::UploadTaskType::activitySegment:
        return sendSegmentsBatch(task);
    case Models::UploadTaskType::startSession:
        return sendSessionStart(task);
    case Models::UploadTaskType::metadata:
        break;
    }
    // Nothing sends metadata (or a type this version does not know): it leaves as a success.
    return std::nullopt;
}

std::optional<Networking::APIError> UploadService::sendSessionStart(const Models::UploadTask &task)
{
    const std::optional<QJsonObject> body = bodyObject(task);
    if (!body)
        return Networking::APIError::decodingFailed({});
    return Networking::APIClient::instance()
            .postJson(UploadInternals::startPath, *body, true, true)
            .error;
}

std::optional<Networking::APIError> UploadService::sendHeartbeat(const Models::UploadTask &task)
{
    const std::optional<QJsonObject> body = bodyObject(task);
    if (!body)
        return Networking::APIError::decodingFailed({});
    const Networking::APIResponse response = Networking::APIClient::instance().postJson(
            UploadInternals::heartbeatPath, *body, true, true);
    if (response.error)
        return response.error;
    if (const std::optional<ServerTodayTotal> total = ServerTodayTotal::fromReply(response.body))
        Q_EMIT AuthNotifications::instance().serverTodayTotalDidUpdate(*total);
    return std::nullopt;
}

void UploadService::sendOwedHeartbeat(const QUuid &sessionId)
{
    QByteArray body;
    {
        const QMutexLocker locker(&m_owedMutex);
        body = m_owedHeartbeats.take(sessionId);
    }
    if (body.isEmpty())
        return;
    const Networking::APIResponse response = Networking::APIClient::instance().postCompactJson(
            UploadInternals::heartbeatPath, body, true, true);
    if (!response.error) {
        noteDelivered(std::nullopt);
        if (const std::optional<ServerTodayTotal> total
            = ServerTodayTotal::fromReply(response.body)) {
            Q_EMIT AuthNotifications::instance().serverTodayTotalDidUpdate(*total);
        }
        return;
    }
    const Networking::APIError &error = *response.error;
    if (error.kind == Networking::APIError::Kind::Server && error.serviceAnswer
        && (error.httpStatus == 404 || error.httpStatus == 409)) {
        handleSessionTakenOver(sessionId, *error.httpStatus);
        return;
    }
    // Only a live heartbeat: the next capture's carries the session's figures again.
    UploadInternals::info(u"The heartbeat that waited for session %1's start was not delivered: "
                          "%2"_s.arg(UploadInternals::idText(sessionId), error.message));
}

} // namespace Services

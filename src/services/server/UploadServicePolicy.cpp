// What the upload worker does with a queued task that failed: classify, reschedule, back off,
// drop, or treat the session as taken over.

#include "services/server/UploadService.h"

#include "models/UploadTask.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadInternals.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QFile>
#include <QNetworkReply>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Services {

namespace {

constexpr qint64 maximumAgeSeconds = 604800;
constexpr int retryLimit = 5;
constexpr int offlineDelaySeconds = 60;
constexpr quint64 offlineJitterBuckets = 31;
// A kept task that only some tasks meet (a gateway's body limit) is tried again after the longest
// back-off.
constexpr qint64 parkedSeconds = UploadInternals::longestTaskWaitSeconds;

using Kind = Networking::APIError::Kind;
using Type = Models::UploadTaskType;

} // namespace

bool UploadService::isPermanentHttpStatus(int status, Models::UploadTaskType type)
{
    switch (status) {
    case 400:
        return type == Type::heartbeat || type == Type::activitySegment;
    case 404:
    case 409:
        return type == Type::startSession;
    case 413:
        return type == Type::screenshot;
    case 422:
        return true;
    default:
        return false;
    }
}

bool UploadService::isOfflineTransportError(const Networking::APIError &error)
{
    if (error.kind != Kind::Network || !error.networkError)
        return false;
    switch (*error.networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

UploadFailureClassification UploadService::classifyFailure(const Networking::APIError &error,
                                                           Models::UploadTaskType type,
                                                           const UploadFailureContext &context)
{
    using D = UploadFailureDisposition;
    if (isOfflineTransportError(error) || error.kind == Kind::RefreshDeferred)
        return { D::Offline, false, std::nullopt, true };
    // A 401 that no refresh mended (the refresh failed for now, or nobody is signed in) says
    // nothing about the task: counting it would drop queued starts and stops during a refresh
    // outage. One that persists after a renewed token says nothing about the task either, but
    // every task would meet it.
    if (error.kind == Kind::Unauthorized) {
        if (!context.tokenRenewed)
            return { D::Offline, false, std::nullopt, true };
        return { D::Held, false, error.httpStatus, true };
    }
    if (error.refused)
        return { D::Held, false, error.httpStatus, true };
    if (error.kind != Kind::Server || !error.httpStatus)
        return { D::Transient, false, std::nullopt, error.kind == Kind::Network };
    const int status = *error.httpStatus;
    if (status == 429)
        return { D::Held, false, status, true };
    if (status >= 500)
        return { D::Transient, false, status, true };
    // A refusal that is not the service's own answer is a gateway's: it says nothing about the
    // task, and the company can lift it. Its body limit refuses only large bodies.
    if (!error.serviceAnswer)
        return { status == 413 ? D::Parked : D::Held, false, status, true };
    if (type == Type::heartbeat && (status == 404 || status == 409)) {
        // The service cannot know a session whose start is still queued here.
        if (context.sessionStartQueued)
            return { D::Parked, false, status, true };
        return { D::SessionGone, false, status, false };
    }
    if (isPermanentHttpStatus(status, type))
        return { D::Permanent, type == Type::screenshot, status, false };
    return { D::Transient, false, status, false };
}

bool UploadService::isPastRetention(Models::UploadTaskType type, const QDateTime &createdAt,
                                    const QDateTime &now)
{
    return type == Type::screenshot && createdAt.isValid()
           && createdAt.msecsTo(now) > maximumAgeSeconds * 1000;
}

bool UploadService::isUnrecoverable(bool transient, int retryCount, qint64 ageSeconds)
{
    if (ageSeconds > maximumAgeSeconds)
        return true;
    if (transient)
        return false;
    return retryCount > retryLimit;
}

QDateTime UploadService::offlineRetryTime(const QDateTime &now)
{
    // A 32-bit draw scaled to 31 buckets: 0 to 30 whole seconds.
    const quint64 jitter
            = (quint64(QRandomGenerator::global()->generate()) * offlineJitterBuckets) >> 32;
    return now.addSecs(offlineDelaySeconds + static_cast<qint64>(jitter));
}

void UploadService::recordFailedAttempt(const QUuid &id, int retryCount,
                                        const QDateTime &nextAttempt)
{
    if (!m_store->markUploadFailed(id, retryCount, nextAttempt))
        m_unrecorded = UnrecordedOutcome{ id, std::pair(retryCount, nextAttempt) };
}

void UploadService::recordDrop(const QUuid &id)
{
    if (!m_store->removeUpload(id))
        m_unrecorded = UnrecordedOutcome{ id, std::nullopt };
}

UploadFailureContext UploadService::failureContext(const Models::UploadTask &task,
                                                   const Networking::APIError &error,
                                                   const std::optional<QString> &tokenBefore)
{
    UploadFailureContext context;
    if (error.kind == Kind::Unauthorized) {
        const std::optional<QString> tokenAfter = UploadInternals::storedAccessToken();
        context.tokenRenewed = tokenAfter && tokenAfter != tokenBefore;
    }
    if (task.type == Type::heartbeat && error.httpStatus)
        context.sessionStartQueued = isSessionStartQueued(task.sessionId);
    return context;
}

void UploadService::handleFailure(const Models::UploadTask &task, const Networking::APIError &error,
                                  const std::optional<QString> &tokenBefore)
{
    const UploadFailureClassification classification
            = classifyFailure(error, task.type, failureContext(task, error, tokenBefore));
    const QString id = UploadInternals::idText(task.id);
    const int status = classification.httpStatus.value_or(-1);
    const QDateTime now = Time::Clock::nowUtc();
    UploadCircuitBreaker &breaker = UploadCircuitBreaker::instance();

    switch (classification.disposition) {
    case UploadFailureDisposition::Offline: {
        // Every task would meet it: the queue waits, the task goes first when it resumes.
        const qint64 waitMs = now.msecsTo(offlineRetryTime(now));
        breaker.pauseFor(waitMs);
        UploadInternals::info(u"Task %1 offline transport error (%2); rescheduling without retry "
                              "penalty"_s.arg(id)
                                      .arg(error.networkError.value_or(-1)));
        recordFailedAttempt(task.id, task.retryCount, now);
        return;
    }
    case UploadFailureDisposition::SessionGone:
        handleSessionTakenOver(task.sessionId, classification.httpStatus.value_or(0));
        recordDrop(task.id);
        return;
    case UploadFailureDisposition::Permanent:
        UploadInternals::warn(u"Task %1 type=%2 permanent %3; dropping. The service said: %4"_s.arg(
                id, Models::uploadTaskTypeToString(task.type), QString::number(status),
                error.message));
        if (classification.deleteFile && task.filePath)
            QFile::remove(*task.filePath);
        recordDrop(task.id);
        return;
    case UploadFailureDisposition::Held:
    case UploadFailureDisposition::Parked:
    case UploadFailureDisposition::Transient:
        break;
    }

    // Only a back-off counts a try; a kept task waits with its count as it was.
    const bool backOff = classification.disposition == UploadFailureDisposition::Transient;
    const int retryCount = task.retryCount + (backOff ? 1 : 0);
    const qint64 age = task.createdAt.isValid() ? task.createdAt.secsTo(now) : 0;
    if (isUnrecoverable(classification.transient, retryCount, age)) {
        UploadInternals::warn(u"Task %1 unrecoverable (transient=%2 retry=%3 age=%4s), "
                              "discarding. Last answer: %5"_s.arg(id)
                                      .arg(classification.transient ? 1 : 0)
                                      .arg(retryCount)
                                      .arg(age)
                                      .arg(error.message));
        recordDrop(task.id);
        return;
    }

    switch (classification.disposition) {
    case UploadFailureDisposition::Held: {
        const qint64 heldMs = breaker.recordRefusal(error.retryAfterSeconds);
        // Due as soon as the breaker lets the queue go, and no later: any success closes it.
        recordFailedAttempt(task.id, task.retryCount, now);
        UploadInternals::warn(u"Task %1 kept (%2): the answer says nothing about the task; no "
                              "upload for %3 s"_s.arg(id, error.message)
                                      .arg((heldMs + 999) / 1000));
        return;
    }
    case UploadFailureDisposition::Parked:
        if (task.type == Type::screenshot && status == 413)
            setScreenshotsTooLarge(true);
        recordFailedAttempt(task.id, task.retryCount, now.addSecs(parkedSeconds));
        UploadInternals::warn(u"Task %1 type=%2 kept (%3): tried again in %4 s"_s.arg(
                id, Models::uploadTaskTypeToString(task.type), error.message,
                QString::number(parkedSeconds)));
        return;
    default:
        break;
    }

    breaker.recordFailure(classification.httpStatus);
    // A 503 that names its time: nothing goes out before it.
    if (error.retryAfterSeconds)
        breaker.holdFor(*error.retryAfterSeconds);
    recordFailedAttempt(task.id, retryCount,
                        now.addMSecs(UploadCircuitBreaker::retryDelayMs(retryCount)));
    UploadInternals::warn(u"Upload failed (retry %1): %2"_s.arg(retryCount).arg(error.message));
}

} // namespace Services

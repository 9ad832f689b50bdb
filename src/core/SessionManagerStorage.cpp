// The session engine while its store cannot write: nothing stored is given up for a write that
// failed. A session's end waits in memory until it can be written, the active session is saved
// again, and what the user should know about it is put into words.

#include "core/SessionManager.h"

#include "services/tracking/ITrackingUploads.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/StopRecord.h"
#include "time/Clock.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace Core {

namespace {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The moment a finished session ended: its last interval's stop.
QDateTime endOf(const Models::Session &session)
{
    if (session.intervals.isEmpty() || !session.intervals.constLast().stoppedAt)
        return Time::Clock::nowUtc();
    return *session.intervals.constLast().stoppedAt;
}

QString clockTime(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace

// --- What the user is told -----------------------------------------------------------------------

QString SessionManager::storageWarning() const
{
    const Locker locker(&m_mutex);
    if (!m_store)
        return QString();
    QStringList parts;
    const std::optional<QString> failure = m_store->writeFailure();
    if (!m_unsavedCompletions.isEmpty()) {
        const UnsavedCompletion &last = m_unsavedCompletions.constLast();
        parts.append(QStringLiteral("Your stop at %1 is not saved yet: the folder %2 can't be "
                                    "written (%3). It is saved as soon as it can be; free some "
                                    "disk space or make the folder writable.")
                             .arg(clockTime(endOf(last.session)), m_store->folder(),
                                  failure.value_or(last.reason)));
    } else if (failure) {
        parts.append(QStringLiteral("Your work can't be saved in the folder %1 (%2). Free some "
                                    "disk space or make the folder writable; what was saved "
                                    "before is kept.")
                             .arg(m_store->folder(), *failure));
    }
    if (m_captureFailure) {
        parts.append(QStringLiteral("Screenshots can't be saved in the folder %1 (%2).")
                             .arg(m_captureFailure->first, m_captureFailure->second));
    }
    return parts.join(u' ');
}

QString SessionManager::setAsideNotice() const
{
    const Locker locker(&m_mutex);
    if (!m_store || m_setAsideNoticeDismissed)
        return QString();
    const std::optional<Storage::SQLiteStore::SetAside> aside = m_store->setAside();
    if (!aside)
        return QString();
    return QStringLiteral("The data file was damaged (%1) and has been set aside as %2. Any work "
                          "it held that was not sent yet is kept in that file; tracking goes on "
                          "in a new one.")
            .arg(aside->reason, aside->path);
}

void SessionManager::dismissSetAsideNotice()
{
    const Locker locker(&m_mutex);
    if (std::exchange(m_setAsideNoticeDismissed, true))
        return;
    emitTransition();
}

// --- Completions ---------------------------------------------------------------------------------

bool SessionManager::storeCompletion(const Models::Session &session, bool sendFinalHeartbeat)
{
    if (!m_store) {
        Storage::clearLastHeartbeat(session.id);
        return true;
    }
    UnsavedCompletion completion{ session, std::nullopt, QString() };
    // A session without an interval never reached the server: there is nothing to close there.
    if (sendFinalHeartbeat && !session.intervals.isEmpty())
        completion.finalHeartbeat = Services::trackingUploads().sessionStopTask(session);
    // Earlier ends go first, so that the server hears of them in order.
    if (flushUnsavedCompletions() && writeCompletion(completion))
        return true;

    completion.reason = m_store->writeFailure().value_or(QString());
    const QDateTime end = endOf(session);
    // Until it is written, a crash leaves the stored row as it was: the stop record tells a later
    // run to complete it at this moment instead of offering it again. The record needs no new
    // space, for a home where the preferences cannot be written either.
    Storage::StopRecord::write(session.id, end);
    m_unsavedCompletions.append(completion);
    Log::write(Log::Category::Session, Log::Level::Error,
               QStringLiteral("Session %1 ended at %2 but could not be saved in %3 (%4); it is "
                              "kept and saved as soon as writes work again")
                       .arg(idText(session.id), end.toString(Qt::ISODateWithMs), m_store->folder(),
                            completion.reason));
    updateStorageRetry();
    return false;
}

bool SessionManager::writeCompletion(const UnsavedCompletion &completion)
{
    if (!m_store->completeSession(completion.session, completion.finalHeartbeat))
        return false;
    Storage::clearLastHeartbeat(completion.session.id);
    Storage::StopRecord::release(completion.session.id);
    if (m_stopRecordReserved == completion.session.id)
        m_stopRecordReserved = QUuid();
    if (completion.finalHeartbeat) {
        auto &uploads = Services::trackingUploads();
        uploads.enqueueScreenshotsForSession(completion.session);
        uploads.wakeWorker();
    }
    return true;
}

bool SessionManager::flushUnsavedCompletions()
{
    while (!m_unsavedCompletions.isEmpty()) {
        if (!writeCompletion(m_unsavedCompletions.constFirst()))
            return false;
        const Models::Session written = m_unsavedCompletions.takeFirst().session;
        Log::write(Log::Category::Session, Log::Level::Info,
                   QStringLiteral("Session %1, which ended at %2, is saved now")
                           .arg(idText(written.id), endOf(written).toString(Qt::ISODateWithMs)));
        recomputeCompletedToday();
    }
    return true;
}

bool SessionManager::hasUnsavedCompletion(const QUuid &sessionId) const
{
    return std::any_of(m_unsavedCompletions.cbegin(), m_unsavedCompletions.cend(),
                       [&sessionId](const UnsavedCompletion &completion) {
                           return completion.session.id == sessionId;
                       });
}

QList<Models::Session> SessionManager::completeRequestedStops(QList<Models::Session> sessions)
{
    QList<Models::Session> left;
    for (Models::Session &session : sessions) {
        const std::optional<QDateTime> stoppedAt = Storage::StopRecord::read(session.id);
        if (!stoppedAt) {
            left.append(session);
            continue;
        }
        // The moment the user stopped is known: the heartbeat marker, which may be older when
        // the preferences could not be written either, does not cut it short.
        if (!session.intervals.isEmpty() && !session.intervals.last().stoppedAt) {
            Models::Interval &last = session.intervals.last();
            last.stoppedAt = std::max(last.startedAt, *stoppedAt);
        }
        storeCompletion(completedRecord(session, endOf(session), false), true);
        Log::write(Log::Category::Session, Log::Level::Info,
                   QStringLiteral("Completed session %1, stopped at %2 by an earlier run")
                           .arg(idText(session.id), stoppedAt->toString(Qt::ISODateWithMs)));
    }
    return left;
}

void SessionManager::reserveStopRecord()
{
    if (!m_activeSession || m_stopRecordReserved == m_activeSession->id)
        return;
    // Called on the GUI thread at the start and at every save until it works: the record's sync
    // is left to a worker, which a stop right after the start need not wait for.
    if (Storage::StopRecord::reserveSyncingLater(m_activeSession->id))
        m_stopRecordReserved = m_activeSession->id;
}

// --- Trying again --------------------------------------------------------------------------------

void SessionManager::updateStorageRetry()
{
    const bool needed = m_store
                        && (m_store->writeFailure() || !m_unsavedCompletions.isEmpty()
                            || m_activeSessionUnsaved);
    if (!needed)
        m_storageRetryTimer->stop();
    else if (!m_storageRetryTimer->isActive())
        m_storageRetryTimer->start();
}

void SessionManager::retryUnsavedWrites()
{
    const Locker locker(&m_mutex);
    if (!m_store)
        return;
    // A write of no consequence first: while the fault lasts, each try costs that write and
    // logs nothing, and once it goes through (the store then posts the news), what waits is
    // written, here or in onStoreWritesChanged.
    if (m_store->writeFailure() && !m_store->checkWritesWork())
        return;
    const qsizetype waiting = m_unsavedCompletions.size();
    if (flushUnsavedCompletions() && m_activeSessionUnsaved)
        persistActiveSession();
    updateStorageRetry();
    if (m_unsavedCompletions.size() != waiting)
        emitTransition();
}

void SessionManager::onStoreWritesChanged()
{
    const Locker locker(&m_mutex);
    if (!m_store)
        return;
    if (!m_store->writeFailure()) {
        // Writes work again (another write of the program got through): what waits goes now, and
        // a start refused for want of space is no longer the news.
        flushUnsavedCompletions();
        if (m_activeSessionUnsaved)
            persistActiveSession();
        if (!m_storageRefusal.isEmpty() && m_statusMessage == m_storageRefusal)
            m_statusMessage.clear();
        m_storageRefusal.clear();
    }
    updateStorageRetry();
    emitTransition();
}

// --- Screenshots ---------------------------------------------------------------------------------

void SessionManager::onScreenshotSaved()
{
    {
        const Locker locker(&m_mutex);
        if (std::exchange(m_captureFailure, std::nullopt))
            emitTransition();
    }
    handleCaptureComplete();
}

void SessionManager::onScreenshotNotSaved(const QString &path, const QString &reason)
{
    {
        const Locker locker(&m_mutex);
        m_captureFailure = std::pair(QFileInfo(path).absolutePath(), reason);
        emitTransition();
    }
    // The live heartbeat needs no disk: the server still hears that the user works.
    handleCaptureComplete();
}

} // namespace Core

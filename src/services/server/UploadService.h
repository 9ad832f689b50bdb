#pragma once

#include "models/UploadTaskType.h"
#include "networking/APIError.h"
#include "services/server/UploadDelivery.h"
#include "services/server/UploadFailureClassification.h"
#include "storage/SQLiteStore.h"
#include "storage/SegmentKeyCache.h"
#include "time/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class QThread;

namespace Models {
struct Session;
struct UploadTask;
} // namespace Models

namespace Services {

class UploadServiceTestHooks;

// The one way tracked work reaches the service: session starts, final heartbeats, activity
// segments and screenshot files become rows of the store's upload queue, which the
// "upload.worker" thread drains; the live heartbeat after each capture goes out at once.
//
// Threading: start, stop, the enqueue operations, wakeWorker and the live heartbeat run on the
// caller's thread (the GUI thread); the passes, the queued senders and the periodic sweep run on
// the worker. The store serialises its own access; the worker holds no lock of its own while it
// talks to the server. The store is not owned and must outlive the worker.
//
// Failures never reach the caller: enqueueing without a store does nothing, a failed live
// heartbeat is its result, and queued tasks fail by the policy of classifyFailure.
class UploadService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadService)

public:
    enum class HeartbeatResult : qint32 {
        Ok = 0, // sent and accepted
        // not sent: a token refresh is running, the session's start is queued, or the server
        // asked to be left alone for now
        Deferred = 1,
        Failed = 2, // not sent, rejected, or the session was taken over
    };

    enum class ScreenshotUploadOutcome : qint32 {
        Uploaded = 0,        // sent, and the file deleted
        FileUnavailable = 1, // the file is missing or cannot be opened
        Failed = 2,          // the request failed, or the task has no file path
    };

    struct ScreenshotUploadResult
    {
        ScreenshotUploadOutcome outcome = ScreenshotUploadOutcome::Failed;
        std::optional<Networking::APIError> error;
    };

    // Whether a task queued under a session and path still waits (pending, failed, in progress).
    using QueuedPredicate = std::function<bool(const QUuid &sessionId, const QString &path)>;

    // Created on first use (the wiring, on the GUI thread); stops the worker at exit.
    static UploadService &instance();

    ~UploadService() override;

    // Launch cleanup, the first orphan sweep, then the worker thread. Does nothing while a worker
    // runs, not even change the store.
    void start(Storage::SQLiteStore *store);
    // Aborts running requests and joins the worker for up to 5 s; a worker stuck longer ends the
    // process with status 75.
    void stop();
    // Ends the worker's wait at once; harmless without a worker.
    void wakeWorker();

    // None of these wakes the worker: callers wake it after enqueueing.
    void enqueueSessionStart(const Models::Session &session);
    // The final "completed" heartbeat, then every capture file of the session not yet queued.
    void enqueueSessionStop(const Models::Session &session);
    // The queue row of the final "completed" heartbeat, not queued.
    static Models::UploadTask sessionStopTask(const Models::Session &session);
    // Every capture file of the session not yet queued.
    void enqueueScreenshotsForSession(const QUuid &sessionId);
    void enqueueScreenshotsForSession(const Models::Session &session);

    // The "active" heartbeat, sent synchronously on the calling thread through its own client.
    HeartbeatResult uploadHeartbeatNow(const Models::Session &session);

    // Announces a session that another device took over (once per session and run) and drops
    // its queued heartbeat and start tasks (every time).
    void handleSessionTakenOver(const QUuid &sessionId, int httpStatus);

    // The failure policy of queued tasks.
    static bool isPermanentHttpStatus(int status, Models::UploadTaskType type);
    static bool isOfflineTransportError(const Networking::APIError &error);
    static UploadFailureClassification classifyFailure(const Networking::APIError &error,
                                                       Models::UploadTaskType type,
                                                       const UploadFailureContext &context = {});
    static bool isPastRetention(Models::UploadTaskType type, const QDateTime &createdAt,
                                const QDateTime &now);
    static bool isUnrecoverable(bool transient, int retryCount, qint64 ageSeconds);
    // 60 to 90 whole seconds after now.
    static QDateTime offlineRetryTime(const QDateTime &now);

    // What reached the service, and what waits; a copy, for any thread.
    UploadDelivery delivery() const;

Q_SIGNALS:
    // A screenshot file reached the service: its report of the day has a new capture. Emitted on
    // the worker thread.
    void screenshotUploaded();
    // delivery() changed. Emitted on the thread that changed it (the worker, or the GUI thread).
    void deliveryChanged();

private:
    friend class UploadServiceTestHooks;

    static constexpr int defaultSweepIntervalMs = 900000;
    // Tests shorten it.
    static std::atomic_int s_sweepIntervalMs;
    // Rounds of the worker loop so far, run or skipped, for tests that must see one go by.
    static std::atomic_int s_workerRounds;

    UploadService();

    // What the worker could not write into the store about a task it is done with: a removal
    // (failedAttempt absent) or its next attempt (retry count, time). Written before anything
    // more is sent.
    struct UnrecordedOutcome
    {
        QUuid id;
        std::optional<std::pair<int, QDateTime>> failedAttempt;
    };

    void runWorkerLoop();
    // One pass over the queue, then a look at what still waits; returns the seconds to wait
    // before the next one: none after a pass that took its 20 tasks and delivered the last, so a
    // backlog drains without pauses; until the next attempt falls due (at most 30) when nothing
    // is due; 30 while the store cannot record what was sent.
    int processQueue();
    // processQueue without the look.
    int runPass();
    // Seconds until the next queued attempt falls due or the breaker closes, 1 to 30.
    int secondsUntilNextAttempt();
    // The store could not record an outcome: nothing more is sent until it can (the store's
    // write-state observer wakes the worker); logged once. Returns the wait.
    int pauseUploads();
    void resumeUploads();
    // Writes a waiting next attempt; false when it still cannot be written.
    bool recordWaitingAttempt();
    void queueSegmentTaskIfNeeded();
    // tokenBefore: the stored access token when the task was sent.
    void handleFailure(const Models::UploadTask &task, const Networking::APIError &error,
                       const std::optional<QString> &tokenBefore);
    UploadFailureContext failureContext(const Models::UploadTask &task,
                                        const Networking::APIError &error,
                                        const std::optional<QString> &tokenBefore);
    // The outcome of a failed task into the store, or into m_unrecorded when it cannot be.
    void recordFailedAttempt(const QUuid &id, int retryCount, const QDateTime &nextAttempt);
    void recordDrop(const QUuid &id);
    std::optional<Networking::APIError> dispatch(const Models::UploadTask &task,
                                                 bool *fileUnavailable);

    std::optional<Networking::APIError> sendSessionStart(const Models::UploadTask &task);
    // The live heartbeat that waited for its session's start, sent once the start went through.
    void sendOwedHeartbeat(const QUuid &sessionId);
    std::optional<Networking::APIError> sendHeartbeat(const Models::UploadTask &task);
    std::optional<Networking::APIError> sendSegmentsBatch(const Models::UploadTask &task);
    // The batch's body for rows (see SQLiteStore::pendingActivitySegments), as QJsonDocument
    // writes the object compact.
    static QByteArray
    segmentsBatchBody(const QString &deviceId, const QString &zone,
                      const QList<Storage::SQLiteStore::ActivitySegmentRow> &rows);
    ScreenshotUploadResult uploadScreenshot(const Models::UploadTask &task);

    void enqueueOrphanedScreenshots();
    static QByteArray restampScreenshotName(const QString &fileName, const QUuid &sessionId,
                                            const QTimeZone &zone);
    static QList<Models::UploadTask>
    scanCaptureFolder(const QString &folder, const QueuedPredicate &isQueued, const QDateTime &now);

    // Whether a start task of the session still waits, so a 404 or 409 on its heartbeat only
    // means the server has not heard of the session yet.
    bool isSessionStartQueued(const QUuid &sessionId);

    // The service accepted a request: queued work of a kind, or a live heartbeat (no kind).
    void noteDelivered(std::optional<UploadWorkKind> kind);
    // Work of the kind was queued from outside the worker.
    void noteWorkQueued(UploadWorkKind kind);
    // Reads from the store when the oldest waiting work of each kind was queued.
    void lookAtWaitingWork();
    void setScreenshotsTooLarge(bool refused);
    // Changes the delivery under its mutex and announces a change.
    void changeDelivery(const std::function<void(UploadDelivery &)> &change);

    Storage::SQLiteStore *m_store = nullptr;
    QThread *m_worker = nullptr;
    std::atomic_bool m_stopRequested{ false };
    QMutex m_workerMutex;
    QWaitCondition m_workerWake;
    // Set by wakeWorker under the worker mutex, so a wake between a pass and the wait counts.
    bool m_wakePending = false;
    // Worker thread only. A task done with whose outcome is not in the store yet: a delivered
    // one leaves the queue with the next task's pick, or is kept here while the store cannot
    // record it, so it is not sent again.
    std::optional<UnrecordedOutcome> m_unrecorded;
    // Worker thread only: the store failed to record an outcome and nothing is sent.
    bool m_uploadsPaused = false;
    QMutex m_takenOverMutex;
    QSet<QUuid> m_takenOver;
    // Live heartbeats that wait for their session's start, by session: the latest body of each.
    QMutex m_owedMutex;
    QHash<QUuid, QByteArray> m_owedHeartbeats;
    mutable QMutex m_deliveryMutex;
    UploadDelivery m_delivery;
    // Worker thread only: the smallest screenshot a gateway refused for its size this run.
    std::optional<qint64> m_refusedBodyBytes;
    // What the worker's last look for unsent segments saw, when it found nothing to queue; the
    // look is made again only once one of them changed. Worker thread only.
    struct SegmentLook
    {
        QString domainKey;
        SegmentKey open;
        quint64 writes = 0;
        friend bool operator==(const SegmentLook &, const SegmentLook &) = default;
    };
    std::optional<SegmentLook> m_segmentLook;
    Storage::SegmentKeyCache m_segmentKeys;
};

} // namespace Services

#pragma once

#include "core/SessionPhase.h"
#include "models/Project.h"
#include "models/RemoteConfig.h"
#include "models/Session.h"
#include "models/UploadTask.h"
#include "services/server/ServerTodayTotal.h"
#include "services/tracking/ActivitySample.h"
#include "storage/SegmentKeyCache.h"
#include "time/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class QTimer;

namespace Platform {
class IPlatformIntegration;
}

namespace Storage {
class SQLiteStore;
}

namespace Services {
class ActivityTracker;
class ScreenCaptureService;
class SegmentClockService;
class TrackingPulse;
} // namespace Services

namespace Core {

class IdleDetector;
class LiveHeartbeats;

// The session engine: the one object that knows whether the employee is working. It owns the open
// session and its intervals, counts time once a second, drives the idle detector, the activity
// tracker, the screen-capture service and the segment clock, writes every change of the session to
// the store and hands starts, completions and screenshots to the uploads. Its tick, the segment
// clock and the idle poll share one tracking pulse, so a tracked second wakes the program once.
//
// Threading: GUI thread only. One recursive mutex is held for the whole of every public
// operation, slot and getter. The live heartbeat runs from the event loop, not from the capture
// (see LiveHeartbeats), without the lock. The lock is given up before the stop of the "stop" idle
// policy, around the resume after a wake and before the fresh start that follows a cross-midnight
// resumption; no reference into the engine's state is kept across those points. Times are UTC from
// Core::Clock; days are days of the company zone.
class SessionManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionManager)
    Q_PROPERTY(bool isTracking READ isTracking NOTIFY stateChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY stateChanged)
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY stateChanged)
    Q_PROPERTY(bool needsIdleDecision READ needsIdleDecision NOTIFY stateChanged)
    Q_PROPERTY(double elapsedSeconds READ elapsedSeconds NOTIFY stateChanged)
    Q_PROPERTY(double todayTotalSeconds READ todayTotalSeconds NOTIFY stateChanged)

public:
    // Selects the test-only constructor; the program reaches the engine through instance().
    struct TestInstance
    {
        explicit TestInstance() = default;
    };

    static SessionManager &instance();
    explicit SessionManager(TestInstance);
    ~SessionManager() override;

    // Once, after the store is open. Creates the four services over the integration's back ends
    // (none without an integration), wires the notices and offers a session left open by an
    // earlier run while a company endpoint is stored. Neither pointer is owned.
    void initialize(Storage::SQLiteStore *store, Platform::IPlatformIntegration *integration);
    // Shows the idle-decision dialog; called later from the event loop, never inside a lock.
    void setIdleDecisionPresenter(std::function<void()> presenter);

    void startTracking(const Models::Project &project);
    void startTrackingWithoutProject();
    void pause();
    void resumeTracking();
    // A missing reason keeps the status message; a given one (even empty) replaces it.
    void stopTracking(const std::optional<QString> &reason = std::nullopt);
    void stopAfterIdle();
    void continueAfterIdle();
    void resumeInterruptedSession();
    void dismissMidnightResumeOffer();
    void setSelectedProjectId(const QString &projectId);
    // Makes it the company's configuration: the state holder keeps it, and the engine follows the
    // holder (as it follows every configuration handed to the holder).
    void applyRemoteConfig(const Models::RemoteConfig &config);
    // At quit: closes a running interval and keeps the session as the active row.
    void shutdown();

    bool isTracking() const;
    bool isPaused() const;
    bool isIdle() const;
    bool needsIdleDecision() const;
    double elapsedSeconds() const;
    double todayTotalSeconds() const;
    std::optional<Models::Session> activeSession() const;
    std::optional<Models::Session> interruptedSession() const;
    std::optional<Models::Project> midnightResumeOffer() const;
    QString selectedProjectId() const;
    std::optional<double> activityPercent() const;
    QString statusMessage() const;
    // While the store cannot write, a session's end waits to be written or screenshots cannot be
    // saved: what the user should know, naming the folder and the reason; else empty.
    QString storageWarning() const;
    // Once the start set a damaged data file aside, until dismissed: where it is and that its
    // unsent work stays there; else empty.
    QString setAsideNotice() const;
    void dismissSetAsideNotice();

    Q_INVOKABLE void handleSessionTakenOver();
    Q_INVOKABLE void applyServerTodayTotal(const Services::ServerTodayTotal &total);

    // The segment clock's two per-second callbacks.
    Services::ActivitySample segmentActivitySnapshot(const QDateTime &now);
    void recordActivitySample(bool hadInput);

Q_SIGNALS:
    // A server total that arrives while the tick runs is shown by the tick's.
    void stateChanged();
    // With every stateChanged but those that only mark time passing (the tick's, a new server
    // total's) and at a midnight rollover: a start, pause, resume or stop, idleness, sleep, a new
    // message or storage warning. For views that show no running clock, and for hidden views.
    void transitioned();
    void crossDayDetected();
    void interruptedSessionChanged();

private Q_SLOTS:
    void onIdleDetected();
    void onIdleEnded();
    void onSleep();
    void onWake();
    void onTick();
    void handleCaptureComplete();
    void onScreenshotSaved();
    void onScreenshotNotSaved(const QString &path, const QString &reason);
    void onForceClientUpdateChanged();
    // The state holder's configuration changed (also to none, at a sign-out).
    void onRemoteConfigChanged();
    void onAuthSessionInvalidated();
    void onSessionTakenOverByOtherDevice(const QUuid &sessionId, int statusCode);
    void runIdleDecisionPresenter();
    // Queued from the store's write-state observer.
    void onStoreWritesChanged();
    void retryUnsavedWrites();

private:
    using Locker = QMutexLocker<QRecursiveMutex>;

    SessionManager();

    // Each expects the lock to be held.

    // The one place the phase changes. Starts and stops the tick, the capture, the idle detector,
    // the activity tracker and the segment clock as the new phase has them (servicesOf). Entering
    // Running from another phase, or a new session at midnight (renewed), starts afresh what
    // runs: the capture's first shot a minute on, the idle detector with today's threshold.
    void enterPhase(SessionPhase next, bool renewed = false);
    void runServices(const PhaseServices &services, bool fresh);
    // The wall clock now, having followed a change of it. When the wall clock was set while a
    // session is open (by hand, or by a time sync stepping it), the session's moments so far are
    // read on the clock as set (moveOpenSessionMoments): it then reads as the time that passed,
    // in order and ending now, and a day the clock jumped over is no midnight.
    QDateTime nowFollowingWallClock();
    // Moves the open session's moments by the jump: the stored session, its heartbeat marker, the
    // live heartbeats still waiting and a start not sent yet follow; today is the day of now.
    void moveOpenSessionMoments(qint64 jumpMs, const QDateTime &now);
    void requeueUnsentStart();
    // Keeps the moment of the last input a second's sample saw on the elapsed clock.
    void noteSampledInput(bool hadInput);
    // The last input as a moment of the wall clock now, whatever the clock did since; none
    // without input since the activity was reset.
    std::optional<QDateTime> lastInputAt(const QDateTime &now);
    // The activity tracker's counts and score over elapsedSeconds of tracked time, into session.
    void takeActivityInto(Models::Session &session, double elapsedSeconds) const;
    // Zeroes the activity tracker and forgets the last input.
    void resetActivity();
    void startLocked(const QString &projectId, const QString &projectName);
    // Closes the open interval and enters the given paused phase.
    void pauseLocked(SessionPhase pausedPhase);
    void closeOpenInterval(const QDateTime &at);
    void persistActiveSession();
    static double sessionElapsedAt(const Models::Session &session, const QDateTime &at);
    double sessionElapsedNow(const Models::Session &session) const;
    double localTodayTotal() const;
    // The company's configuration, as the state holder keeps it.
    static std::optional<Models::RemoteConfig> remoteConfig();
    int configuredMinutes(int Models::RemoteConfig::*field) const;
    void startIdleDetector();
    void startScreenCapture();
    void startTickTimer();
    void stopTickTimer();
    // stateChanged, then transitioned.
    void emitTransition();
    void enqueueSessionStart(const Models::Session &session);
    void applyIdleDiscardCutoff(Models::Session &session) const;
    // Cutoff, total up to end, status and reported total; the activity counts when asked to.
    Models::Session completedRecord(Models::Session session, const QDateTime &end,
                                    bool takeActivitySnapshot) const;

    // A finished session as it waits to be written: the record and its final heartbeat.
    struct UnsavedCompletion
    {
        Models::Session session;
        std::optional<Models::UploadTask> finalHeartbeat;
        QString reason;
    };
    // Stores a finished session: the history row (only for a session that ever had an interval),
    // the final heartbeat when asked and the session ever reached the server, and the active row's
    // removal, all at once; then the heartbeat marker goes and the screenshots are queued. When
    // the store cannot write, nothing stored changes: the completion waits in memory (and, for a
    // later run, in the session's stop record) until writes work. False in that case.
    bool storeCompletion(const Models::Session &session, bool sendFinalHeartbeat);
    // Sets the active session's stop record aside once the session is saved, while the disk
    // still has room for it.
    void reserveStopRecord();
    bool writeCompletion(const UnsavedCompletion &completion);
    // Writes the waiting completions in order; false when one still cannot be written.
    bool flushUnsavedCompletions();
    bool hasUnsavedCompletion(const QUuid &sessionId) const;
    // Completes, at the moment it ended, every stored session whose end a previous run could not
    // write; returns the stored sessions left.
    QList<Models::Session> completeRequestedStops(QList<Models::Session> sessions);
    // Runs the retry while anything waits to be written or the store reports a failure.
    void updateStorageRetry();
    void resetAfterSessionEnd();
    void setIdleDiscardCutoff(const QDateTime &cutoff);

    // The company day.
    QTimeZone effectiveTimeZone() const { return m_zone; }
    void refreshEffectiveTimeZone();
    // The company day of now, and of the last interval's start or stop.
    QString dayKey(const QDateTime &moment) const;
    QString referenceDayKey(const QDateTime &reference) const;
    bool crossedMidnight(const Models::Session &session, const QDateTime &moment) const;
    bool checkMidnightRollover(const QDateTime &now);
    void performMidnightRollover(const QDateTime &now);
    void refreshTodayTotal();
    void recomputeCompletedToday();
    void applyServerTodayTotalLocked(const Services::ServerTodayTotal &total);

    // Recovery.
    bool closeDanglingInterval(Models::Session &session, const QDateTime &fallback) const;
    void completeStaleActiveSessions();
    void autoCompleteAcrossMidnight(const QDateTime &now);
    static void truncateIntervalsAt(Models::Session &session, const QDateTime &boundary);

    mutable QRecursiveMutex m_mutex;
    std::function<void()> m_idleDecisionPresenter;
    Storage::SQLiteStore *m_store = nullptr;
    Platform::IPlatformIntegration *m_platform = nullptr;
    IdleDetector *m_idleDetector = nullptr;
    Services::ActivityTracker *m_activityTracker = nullptr;
    Services::ScreenCaptureService *m_screenCaptureService = nullptr;
    Services::SegmentClockService *m_segmentClock = nullptr;
    Services::TrackingPulse *m_pulse = nullptr;
    // Made at the first capture.
    LiveHeartbeats *m_liveHeartbeats = nullptr;
    SessionPhase m_phase = SessionPhase::Stopped;
    // The clocks as last read while a session was open, to tell a set wall clock from time
    // passing.
    std::optional<Time::Clock::Reading> m_lastReading;
    // The elapsed clock at the last input the samples saw, and at the last sample.
    std::optional<qint64> m_lastInputElapsedMs;
    std::optional<qint64> m_lastSampleElapsedMs;
    // The question of this idle episode was asked: it is not asked again until idleness begins
    // anew (or a new day begins), also when the user resumed meanwhile.
    bool m_idlePromptRaised = false;
    double m_elapsedSeconds = 0.0;
    double m_todayTotalSeconds = 0.0;
    double m_completedTodaySeconds = 0.0;
    std::optional<Services::ServerTodayTotal> m_serverTodayTotal;
    double m_localTotalAtServerSync = 0.0;
    std::optional<double> m_activityPercent;
    QString m_statusMessage;
    QString m_selectedProjectId;
    int m_tickCounter = 0;
    int m_checkpointCounter = 0;
    QList<bool> m_activitySamples;
    std::optional<Models::Session> m_activeSession;
    std::optional<Models::Session> m_interruptedSession;
    // The idle threshold of the configuration last followed, to see whether a new one changes it.
    std::optional<int> m_idleThreshold;
    std::optional<Models::Project> m_midnightResumeOffer;
    QTimeZone m_zone;
    mutable Storage::SegmentKeyCache m_nowKeys;
    mutable QDateTime m_reference;
    mutable QString m_referenceDay;
    QList<UnsavedCompletion> m_unsavedCompletions;
    // The active session's last save failed; it is saved again as soon as writes work.
    bool m_activeSessionUnsaved = false;
    // The session whose stop record (Storage::StopRecord) is set aside.
    QUuid m_stopRecordReserved;
    // The folder and reason of the last screenshot that could not be saved, until one is.
    std::optional<std::pair<QString, QString>> m_captureFailure;
    // The start refusal shown for a store that could not write, cleared once writes work.
    QString m_storageRefusal;
    bool m_setAsideNoticeDismissed = false;
    QTimer *m_storageRetryTimer = nullptr;
};

} // namespace Core

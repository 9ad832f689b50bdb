#pragma once

#include "platform/IScreenCapturer.h"
#include "platform/wayland/IDmaBufImporter.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QTimer;
struct spa_buffer;
struct spa_pod;

namespace Platform::Wayland {

class WaylandPortalRequest;
struct PipeWireState;
struct StreamData;

// The next recovery delay after `attempt` earlier ones: 2 s doubling to 16 s, then 30 s.
int recoveryDelayMs(int attempt);

// The screen capturer of a Wayland session with the xdg-desktop-portal ScreenCast interface.
//
// The portal conversation (CreateSession, SelectSources, Start, OpenPipeWireRemote) runs
// asynchronously on the GUI thread; its restore token lives in the preferences and is sent again
// with every later start. The shared screens then arrive as PipeWire streams on the thread loop
// "tembrix-screencast": their callbacks run under the loop's lock, store each stream's latest image
// under the frame mutex, and mark the capturer available once every stream has one.
// captureScreens() wakes the streams and blocks the GUI thread for at most 1500 ms.
//
// The screen share is open only while a tracked session wants it (startCapturing() to
// stopCapturing()) or while a grant the user asked for is on its way; a stored restore token
// reopens it without a dialog, and counts as permission while it is closed. A portal that hands
// out no token keeps the share open from the grant on: closing it would mean asking again at every
// start. A share the desktop ends is a lost grant: the token goes, and only the user shares again.
//
// Locks: the GUI thread takes the loop lock only to set the streams active, never while it holds
// the frame mutex. Streams are created and destroyed only while the loop is stopped.
class WaylandScreenCapturer final : public IScreenCapturer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WaylandScreenCapturer)

public:
    // Seams for tests; the defaults are the real behaviour.
    struct Hooks
    {
        // Replaces the real PipeWire start; takes ownership of the descriptor.
        std::function<void(int fd, const QList<quint32> &nodeIds)> startPipeWire;
        std::function<std::unique_ptr<IDmaBufImporter>()> makeImporter;
        int createSessionTimeoutMs = 120000;
        int selectSourcesTimeoutMs = 120000;
        int startTimeoutMs = 600000;
    };

    explicit WaylandScreenCapturer(QObject *parent = nullptr);
    explicit WaylandScreenCapturer(Hooks hooks, QObject *parent = nullptr);
    ~WaylandScreenCapturer() override;

    QList<QImage> captureScreens() override;
    bool isAvailable() override;
    void requestAccess() override;
    void onSystemResumed() override;
    void onPermissionRevoked() override;
    void startCapturing() override;
    void stopCapturing() override;
    CaptureProblem captureProblem() const override;

    // Failed opens of a stored grant, in a row, before the window says capture is not working.
    static constexpr int failedOpensBeforeNotice = 3;

private Q_SLOTS:
    // The portal's Session.Closed: the desktop ended a session of this capturer's.
    void onPortalSessionClosed(const QVariantMap &details, const QDBusMessage &message);

private:
    friend struct WaylandScreenCapturerTestAccess;

    // The portal conversation.
    void startSession();
    void onCreateSession(uint response, const QVariantMap &results);
    void onSelectSources(uint response, const QVariantMap &results);
    void onStart(uint response, const QVariantMap &results);
    void callPortal(const QString &method, const QList<QVariant> &arguments,
                    const QString &handleToken,
                    std::function<void(uint, const QVariantMap &)> callback, int timeoutMs);
    QString nextHandleToken();
    void openPipeWireRemote(const QList<quint32> &nodeIds);
    void onPipeWireRemoteOpened(QDBusPendingCallWatcher *watcher, const QList<quint32> &nodeIds);
    void closePortalSession();
    void watchSession(const QString &path);
    void unwatchSession(const QString &path);

    // cancelled: the user said no in the desktop's dialog.
    void failSession(const QString &message, bool cancelled = false);
    void notifyGrantFailure();
    // An open that failed: the user's own grant says so at once, a stored grant after a few.
    void noteFailedOpen(bool cancelled);
    void scheduleRecovery();
    void cancelRecovery();
    void onRecoveryTimer();
    // A stream of the given PipeWire session failed.
    void onSessionLost(quint64 session);
    // Every stream of the given PipeWire session has sent a first frame (GUI thread).
    void onFirstFrames(quint64 session);
    // The desktop ended the share: a live one loses its grant; one still opening failed to open.
    void onShareEnded();
    void forgetGrant();
    // Emits availabilityChanged when isAvailable() or the problem differs from what was told.
    void publishStatus();
    void teardown(bool notify);

    // PipeWire streams and frames.
    void startPipeWire(int fd, const QList<quint32> &nodeIds);
    void startPipeWireStreams(int fd, const QList<quint32> &nodeIds);
    void destroyPipeWire();
    void setStreamsActive(bool active);
    static void onStreamStateChanged(void *data, int oldState, int newState, const char *error);
    static void onStreamParamChanged(void *data, uint32_t id, const spa_pod *param);
    static void onStreamProcess(void *data);
    void processBuffer(StreamData &stream);
    void convertDmaBufBuffer(StreamData &stream, const spa_buffer &buffer, qint64 now);
    void storeFrame(int index, const QImage &image);
    QImage importDmaBufFrame(quint32 fourcc, quint64 modifier, int width, int height,
                             int planeCount, const IDmaBufImporter::PlaneInts &fds,
                             const IDmaBufImporter::PlaneOffsets &offsets,
                             const IDmaBufImporter::PlaneStrides &strides);
    void warnDmaBufImportFailed();
    std::unique_ptr<IDmaBufImporter> makeImporter() const;
    static void initPipeWireOnce();

    Hooks m_hooks;
    QDBusConnection m_bus;
    QPointer<WaylandPortalRequest> m_pendingRequest;
    QString m_sessionHandle;
    bool m_starting = false;
    bool m_usedRestoreToken = false;
    bool m_interactive = false;
    bool m_dmaBufWarned = false;
    bool m_recoveryScheduled = false;
    int m_recoveryAttempts = 0;
    QTimer *m_recoveryTimer = nullptr;
    // A tracked session wants the share open.
    bool m_castWanted = false;
    // The stored restore token has given frames (this run, or stored by an earlier one).
    bool m_grantWorked = false;
    // The running conversation is a grant the user asked for.
    bool m_askedByUser = false;
    int m_failedOpens = 0;
    CaptureProblem m_problem = CaptureProblem::None;
    bool m_publishedAvailable = false;
    CaptureProblem m_publishedProblem = CaptureProblem::None;
    // Counts conversations and teardowns: a reply for an older one belongs to nobody.
    quint64 m_conversation = 0;
    // The portal sessions whose Closed signal is followed.
    QStringList m_watchedSessions;
    std::atomic_bool m_available{ false };
    std::atomic_bool m_capturing{ false };
    QMutex m_frameMutex;
    QWaitCondition m_frameArrived;
    QList<QImage> m_frames;
    int m_streamCount = 0;
    int m_streamsWithFrame = 0;
    int m_freshCount = 0;
    QByteArray m_freshFlags;
    std::unique_ptr<PipeWireState> m_pipeWire;
    // Counts the PipeWire sessions started; the current one is the latest.
    quint64 m_pipeWireSession = 0;
};

} // namespace Platform::Wayland

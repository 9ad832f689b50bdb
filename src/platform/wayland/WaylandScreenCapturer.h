#pragma once

#include "platform/IScreenCapturer.h"
#include "platform/wayland/IDmaBufImporter.h"
#include "platform/wayland/ScreenCastFrames.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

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
// in ScreenCastFrames, and mark the capturer available once every stream has one.
// captureScreens() wakes the streams and blocks the GUI thread for at most 1500 ms.
//
// The screen share is open only while a tracked session wants it (startCapturing() to
// stopCapturing()) or while a grant the user asked for is on its way; a stored restore token
// reopens it without a dialog, and counts as permission while it is closed. A portal that hands
// out no token keeps the share open from the grant on: closing it would mean asking again at every
// start. A share the desktop ends is a lost grant: the token goes, and only the user shares again.
// A share whose PipeWire daemon went away (stopped or restarted) was not ended by anyone: it opens
// again with the stored token, 2 s later and then with the back-off, and the window tells of it
// only when that keeps failing. The portal's Session.Closed may come either way, and may come
// before the streams' thread has seen the connection break: a round trip through the daemon
// decides which it was.
//
// Where the share stands is one value, ShareState, changed only by enter(); who asked for the
// running open, whether a tracked session wants the share, and the retry and failure counts are
// data beside it.
//
// Locks: the GUI thread takes the loop lock only to set the streams active and to send a sync,
// never inside ScreenCastFrames. Streams are created and destroyed only while the loop is stopped.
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

    enum class ShareState {
        // No portal session, nothing in flight.
        Closed,
        // The portal conversation runs: CreateSession, SelectSources, Start.
        Negotiating,
        // Start gave streams; OpenPipeWireRemote is on its way.
        Opening,
        // The PipeWire streams run and wait for every stream's first frame.
        Connecting,
        // Every stream has sent a frame.
        Open,
        // Closed until the retry timer opens the share again with the stored grant.
        Retrying,
    };

    // How an open failed.
    enum class OpenFailure {
        Failed,
        // The user said no in the desktop's dialog.
        Cancelled,
        // The stored grant opens nothing any more: trying again cannot help.
        GrantGone,
    };

    // How the PipeWire side of a share went away.
    enum class StreamLoss {
        // The streams ended while the connection to the daemon held: the desktop ended them.
        StreamsEnded,
        // The connection to the PipeWire daemon broke: the daemon stopped or restarted.
        DaemonGone,
    };

    // The one place the share's state changes: entering Closed or Retrying lets go of the portal
    // session, the streams and their frames; entering Retrying arms the retry timer.
    void enter(ShareState next);
    void release();

    // The portal conversation.
    void negotiate();
    void onCreateSession(uint response, const QVariantMap &results);
    void onSelectSources(uint response, bool usedRestoreToken);
    void onStart(uint response, const QVariantMap &results, bool usedRestoreToken);
    void callPortal(const QString &method, const QList<QVariant> &arguments,
                    const QString &handleToken,
                    std::function<void(uint, const QVariantMap &)> callback, int timeoutMs);
    QString nextHandleToken();
    void openPipeWireRemote(const QList<quint32> &nodeIds);
    void onPipeWireRemoteOpened(QDBusPendingCallWatcher *watcher, const QList<quint32> &nodeIds);
    void closePortalSession();
    void watchSession(const QString &path);
    void unwatchSession(const QString &path);

    // A step before Start's answer failed: a grant the user asked for earns a desktop notice.
    void negotiationFailed(const QString &message, bool cancelled);
    void notifyGrantFailure();
    // The share did not open: closed, told as noteFailedOpen() says, and retried when it can be.
    void openFailed(OpenFailure failure);
    // The user's own grant says so at once (not a cancel), a stored grant after a few in a row.
    void noteFailedOpen(OpenFailure failure);
    // Retrying when a tracked session wants the share and the stored grant can open it; else
    // Closed.
    void retryOrClose();
    void onRetryTimer();
    // The streams of the given PipeWire session went away (GUI thread).
    void onStreamsLost(quint64 session, StreamLoss loss);
    // Every stream of the given PipeWire session has sent a first frame (GUI thread).
    void onFirstFrames(quint64 session);
    // The desktop ended the share: a live one loses its grant; one still opening failed to open.
    void onShareEnded();
    // The PipeWire daemon went away under the share: the portal's grant still holds.
    void onDaemonLost();
    // The portal closed the session of a live connection: asks the daemon for a round trip, whose
    // answer (onConnectionHeld) or broken connection (onStreamsLost) tells what ended the share.
    void checkConnectionAfterClose();
    // The daemon answered the round trip asked for after the portal closed the session.
    void onConnectionHeld(quint64 session);
    void forgetGrant();
    // Emits availabilityChanged when isAvailable() or the problem differs from what was told.
    void publishStatus();
    bool hasStoredGrant() const;

    // PipeWire streams and frames.
    void startPipeWire(int fd, const QList<quint32> &nodeIds);
    void startPipeWireStreams(int fd, const QList<quint32> &nodeIds);
    void destroyPipeWire();
    void setStreamsActive(bool active);
    static void onCoreError(void *data, uint32_t id, int seq, int res, const char *message);
    static void onCoreDone(void *data, uint32_t id, int seq);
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
    ShareState m_state = ShareState::Closed;
    // A grant the user asked for runs (from requestAccess() to its first frames or its failure):
    // its failure is told at once, and a step's failure before Start's answer with a notice.
    bool m_userAsked = false;
    // A tracked session wants the share open.
    bool m_castWanted = false;
    // The stored restore token has given frames (this run, or stored by an earlier one).
    bool m_grantWorked = false;
    // Retries armed since the share last was open or the system resumed; chooses the delay.
    int m_retries = 0;
    // Failed opens of the stored grant in a row.
    int m_failedOpens = 0;
    CaptureProblem m_problem = CaptureProblem::None;
    QTimer *m_retryTimer = nullptr;
    QPointer<WaylandPortalRequest> m_pendingRequest;
    QString m_sessionHandle;
    // Counts conversations and releases: a reply for an older one belongs to nobody.
    quint64 m_conversation = 0;
    // The portal sessions whose Closed signal is followed.
    QStringList m_watchedSessions;
    // What availabilityChanged last told.
    bool m_publishedAvailable = false;
    CaptureProblem m_publishedProblem = CaptureProblem::None;
    bool m_dmaBufWarned = false;
    std::atomic_bool m_available{ false };
    ScreenCastFrames m_frames;
    std::unique_ptr<PipeWireState> m_pipeWire;
    // Counts the PipeWire sessions started; the current one is the latest.
    quint64 m_pipeWireSession = 0;
};

} // namespace Platform::Wayland

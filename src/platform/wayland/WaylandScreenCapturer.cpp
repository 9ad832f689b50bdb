#include "platform/wayland/WaylandScreenCapturer.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include "platform/DesktopNotifier.h"
#include "platform/wayland/PipeWireState.h"
#include "platform/wayland/WaylandPortalRequest.h"
#include "storage/Log.h"
#include "storage/Preferences.h"

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString screenCastInterface = u"org.freedesktop.portal.ScreenCast"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;

void logInfo(const QString &message)
{
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info, message);
}

void logError(const QString &message)
{
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Error, message);
}

QString storedRestoreToken()
{
    return Storage::Preferences::instance()
            .value(Storage::PreferenceKeys::screencastRestoreToken)
            .toString();
}

// The "streams" result of Start, a(ua{sv}): the node ids in order; the property maps are unused.
QList<quint32> streamNodeIds(const QVariant &streams)
{
    QList<quint32> nodeIds;
    if (!streams.canConvert<QDBusArgument>())
        return nodeIds;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        quint32 nodeId = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> nodeId >> properties;
        argument.endStructure();
        nodeIds.append(nodeId);
    }
    argument.endArray();
    return nodeIds;
}

} // namespace

int recoveryDelayMs(int attempt)
{
    if (attempt < 0)
        return 2000;
    if (attempt <= 3)
        return 2000 << attempt;
    return 30000;
}

WaylandScreenCapturer::WaylandScreenCapturer(QObject *parent)
    : WaylandScreenCapturer(Hooks(), parent)
{
}

WaylandScreenCapturer::WaylandScreenCapturer(Hooks hooks, QObject *parent)
    : IScreenCapturer(parent)
    , m_hooks(std::move(hooks))
    , m_bus(QDBusConnection::sessionBus())
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &WaylandScreenCapturer::onRetryTimer);
    // A token an earlier run stored came from a share that started; the share opens when a
    // session is tracked, and stays closed until then.
    m_grantWorked = !storedRestoreToken().isEmpty();
    m_publishedAvailable = isAvailable();
}

WaylandScreenCapturer::~WaylandScreenCapturer()
{
    release();
}

bool WaylandScreenCapturer::isAvailable()
{
    if (m_available.load())
        return true;
    if (m_problem != CaptureProblem::None)
        return false;
    return hasStoredGrant();
}

bool WaylandScreenCapturer::hasStoredGrant() const
{
    return m_grantWorked && !storedRestoreToken().isEmpty();
}

CaptureProblem WaylandScreenCapturer::captureProblem() const
{
    return m_problem;
}

void WaylandScreenCapturer::enter(ShareState next)
{
    if (next != ShareState::Retrying)
        m_retryTimer->stop();
    if (next == ShareState::Closed || next == ShareState::Retrying)
        release();
    else if (next == ShareState::Negotiating)
        ++m_conversation;
    m_state = next;
    if (next == ShareState::Retrying) {
        const int delay = recoveryDelayMs(m_retries);
        ++m_retries;
        logInfo(u"WaylandScreenCapturer: scheduling ScreenCast recovery in %1 ms"_s.arg(delay));
        m_retryTimer->start(delay);
    }
}

void WaylandScreenCapturer::release()
{
    if (m_pendingRequest)
        m_pendingRequest->cancel();
    destroyPipeWire();
    m_frames.reset(0);
    ++m_conversation;
    closePortalSession();
    m_available = false;
}

void WaylandScreenCapturer::requestAccess()
{
    // The user asks now: a failure the window showed is theirs to retry, not a pending retry's.
    m_problem = CaptureProblem::None;
    m_failedOpens = 0;
    if (m_available.load()) {
        publishStatus();
        return;
    }
    switch (m_state) {
    case ShareState::Negotiating:
    case ShareState::Opening:
        // The user's own grant goes on; a retry gives way to it.
        if (m_userAsked) {
            publishStatus();
            return;
        }
        logInfo(u"WaylandScreenCapturer: the user asks to share the screen — the retry in "
                "flight gives way"_s);
        enter(ShareState::Closed);
        break;
    case ShareState::Retrying:
        enter(ShareState::Closed);
        break;
    case ShareState::Closed:
    // Streams that never sent a frame run on until the ones asked for now replace them.
    case ShareState::Connecting:
    case ShareState::Open:
        break;
    }
    m_userAsked = true;
    publishStatus();
    negotiate();
}

void WaylandScreenCapturer::startCapturing()
{
    m_castWanted = true;
    if (m_state != ShareState::Closed)
        return;
    // A share the desktop ended, or a grant that failed, waits for the user.
    if (m_problem == CaptureProblem::SharingEnded || m_problem == CaptureProblem::GrantFailed)
        return;
    if (storedRestoreToken().isEmpty())
        return;
    logInfo(u"WaylandScreenCapturer: a session is tracked — opening the screen cast"_s);
    negotiate();
}

void WaylandScreenCapturer::stopCapturing()
{
    m_castWanted = false;
    if (m_state == ShareState::Retrying)
        enter(ShareState::Closed);
    // Without a token the share could not be opened again without the desktop's dialog; a grant
    // the user asked for goes on to its end.
    if (storedRestoreToken().isEmpty() || m_userAsked || m_state == ShareState::Closed)
        return;
    logInfo(u"WaylandScreenCapturer: nothing is tracked — closing the screen cast"_s);
    enter(ShareState::Closed);
    publishStatus();
}

QString WaylandScreenCapturer::nextHandleToken()
{
    // Counted for the process, not per capturer: all capturers share the session bus's name, and
    // a new capturer's session must not take the path of one whose Close is still on its way.
    static std::atomic<int> counter = 0;
    return u"tembrix%1"_s.arg(++counter);
}

void WaylandScreenCapturer::callPortal(const QString &method, const QList<QVariant> &arguments,
                                       const QString &handleToken,
                                       std::function<void(uint, const QVariantMap &)> callback,
                                       int timeoutMs)
{
    // Subscribed before the call leaves, so a Response sent ahead of the reply is still seen.
    m_pendingRequest = WaylandPortalRequest::create(m_bus, handleToken, std::move(callback), this,
                                                    timeoutMs);

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       screenCastInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, conversation = m_conversation](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (!finished->isError() || conversation != m_conversation)
                    return;
                if (m_pendingRequest)
                    m_pendingRequest->cancel();
                negotiationFailed(
                        u"ScreenCast %1 call failed: %2"_s.arg(method, finished->error().message()),
                        false);
            });
}

void WaylandScreenCapturer::negotiate()
{
    if (!m_bus.isConnected()) {
        logError(u"WaylandScreenCapturer: no session bus — cannot start ScreenCast"_s);
        return;
    }
    enter(ShareState::Negotiating);
    const QString handleToken = nextHandleToken();
    const QString sessionToken = nextHandleToken();
    const QVariantMap options{ { u"handle_token"_s, handleToken },
                               { u"session_handle_token"_s, sessionToken } };
    callPortal(
            u"CreateSession"_s, { options }, handleToken,
            [this](uint response, const QVariantMap &results) {
                onCreateSession(response, results);
            },
            m_hooks.createSessionTimeoutMs);
}

void WaylandScreenCapturer::onCreateSession(uint response, const QVariantMap &results)
{
    if (response != 0) {
        negotiationFailed(u"ScreenCast CreateSession failed/cancelled"_s, response == 1);
        return;
    }
    const QVariant handle = results.value(u"session_handle"_s);
    m_sessionHandle = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                              ? handle.value<QDBusObjectPath>().path()
                              : handle.toString();
    if (m_sessionHandle.isEmpty()) {
        openFailed(OpenFailure::Failed);
        return;
    }
    logInfo(u"ScreenCast CreateSession ok, session=%1"_s.arg(m_sessionHandle));
    watchSession(m_sessionHandle);

    const QString handleToken = nextHandleToken();
    const QString restoreToken = storedRestoreToken();
    const bool usedRestoreToken = !restoreToken.isEmpty();
    QVariantMap options{ { u"handle_token"_s, handleToken },
                         { u"types"_s, QVariant::fromValue(quint32(1)) },
                         { u"multiple"_s, true },
                         { u"cursor_mode"_s, QVariant::fromValue(quint32(1)) },
                         { u"persist_mode"_s, QVariant::fromValue(quint32(2)) } };
    if (usedRestoreToken)
        options.insert(u"restore_token"_s, restoreToken);
    callPortal(
            u"SelectSources"_s, { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), options },
            handleToken,
            [this, usedRestoreToken](uint response, const QVariantMap &) {
                onSelectSources(response, usedRestoreToken);
            },
            m_hooks.selectSourcesTimeoutMs);
}

void WaylandScreenCapturer::onSelectSources(uint response, bool usedRestoreToken)
{
    if (response != 0) {
        negotiationFailed(u"ScreenCast SelectSources failed/cancelled"_s, response == 1);
        return;
    }
    logInfo(u"ScreenCast SelectSources ok, calling Start"_s);
    const QString handleToken = nextHandleToken();
    const QVariantMap options{ { u"handle_token"_s, handleToken } };
    callPortal(
            u"Start"_s,
            { QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QString(), options },
            handleToken,
            [this, usedRestoreToken](uint response, const QVariantMap &results) {
                onStart(response, results, usedRestoreToken);
            },
            m_hooks.startTimeoutMs);
}

void WaylandScreenCapturer::onStart(uint response, const QVariantMap &results,
                                    bool usedRestoreToken)
{
    // A failed Start earns no desktop notice.
    if (response != 0) {
        logError(u"ScreenCast Start failed/cancelled (code=%1, keys=%2)"_s.arg(response).arg(
                results.keys().join(u',')));
        openFailed(response == 1 ? OpenFailure::Cancelled : OpenFailure::Failed);
        return;
    }

    // Restore tokens are single use: each Start hands out the one to send next time.
    const QString restoreToken = results.value(u"restore_token"_s).toString();
    if (!restoreToken.isEmpty()) {
        Storage::Preferences::instance().setValue(Storage::PreferenceKeys::screencastRestoreToken,
                                                  restoreToken);
    }
    const QList<quint32> nodeIds = streamNodeIds(results.value(u"streams"_s));
    logInfo(u"ScreenCast Start ok: %1 stream(s), restore_token=%2"_s.arg(nodeIds.size())
                    .arg(restoreToken.isEmpty() ? u"(none)"_s : u"(set)"_s));

    if (!nodeIds.isEmpty()) {
        enter(ShareState::Opening);
        openPipeWireRemote(nodeIds);
        return;
    }
    if (usedRestoreToken) {
        Storage::Preferences::instance().remove(Storage::PreferenceKeys::screencastRestoreToken);
        m_grantWorked = false;
        logError(u"ScreenCast Start returned no streams; cleared restore_token"_s);
    }
    openFailed(OpenFailure::GrantGone);
}

void WaylandScreenCapturer::openPipeWireRemote(const QList<quint32> &nodeIds)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
            portalService, portalPath, screenCastInterface, u"OpenPipeWireRemote"_s);
    call.setArguments({ QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QVariantMap() });
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, nodeIds, conversation = m_conversation](QDBusPendingCallWatcher *finished) {
                // A share closed meanwhile (tracking stopped) is not started after all.
                if (conversation != m_conversation) {
                    finished->deleteLater();
                    return;
                }
                onPipeWireRemoteOpened(finished, nodeIds);
            });
}

void WaylandScreenCapturer::onPipeWireRemoteOpened(QDBusPendingCallWatcher *watcher,
                                                   const QList<quint32> &nodeIds)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError() || !reply.value().isValid()) {
        logError(u"OpenPipeWireRemote failed"_s);
        openFailed(OpenFailure::Failed);
        return;
    }
    // The received descriptor belongs to the reply object; PipeWire gets a duplicate of its own.
    const int fd = ::dup(reply.value().fileDescriptor());
    if (fd < 0) {
        logError(u"OpenPipeWireRemote: dup(fd) failed"_s);
        openFailed(OpenFailure::Failed);
        return;
    }
    logInfo(u"OpenPipeWireRemote ok (fd=%1), starting PipeWire"_s.arg(fd));
    enter(ShareState::Connecting);
    startPipeWire(fd, nodeIds);
}

void WaylandScreenCapturer::closePortalSession()
{
    if (m_sessionHandle.isEmpty())
        return;
    unwatchSession(m_sessionHandle);
    // A session left open keeps the desktop's sharing indicator on; the answer does not matter.
    const QDBusMessage close = QDBusMessage::createMethodCall(portalService, m_sessionHandle,
                                                              sessionInterface, u"Close"_s);
    m_bus.call(close, QDBus::NoBlock);
    logInfo(u"WaylandScreenCapturer: ScreenCast session %1 closed"_s.arg(m_sessionHandle));
    m_sessionHandle.clear();
}

void WaylandScreenCapturer::watchSession(const QString &path)
{
    if (m_watchedSessions.contains(path))
        return;
    // The portal does not send Closed for a Close of the program's own.
    if (m_bus.connect(portalService, path, sessionInterface, u"Closed"_s, this,
                      SLOT(onPortalSessionClosed(QVariantMap, QDBusMessage))))
        m_watchedSessions.append(path);
}

void WaylandScreenCapturer::unwatchSession(const QString &path)
{
    if (!m_watchedSessions.removeOne(path))
        return;
    m_bus.disconnect(portalService, path, sessionInterface, u"Closed"_s, this,
                     SLOT(onPortalSessionClosed(QVariantMap, QDBusMessage)));
}

void WaylandScreenCapturer::onPortalSessionClosed(const QVariantMap &, const QDBusMessage &message)
{
    const QString path = message.path();
    if (!m_watchedSessions.contains(path))
        return;
    logInfo(u"WaylandScreenCapturer: the desktop closed ScreenCast session %1"_s.arg(path));
    unwatchSession(path);
    const bool live = m_pipeWire && m_pipeWire->sessionHandle == path;
    if (live || path == m_sessionHandle) {
        // Closed already: no Close goes back.
        if (path == m_sessionHandle)
            m_sessionHandle.clear();
        if (m_pipeWire)
            m_pipeWire->sessionHandle.clear();
        // A desktop closes the session too when its casts went with the PipeWire daemon, and
        // the streams' thread may not have seen the broken connection yet: only a round trip
        // through the daemon tells the two apart.
        if (live && m_pipeWire->daemonGone)
            onDaemonLost();
        else if (live)
            checkConnectionAfterClose();
        else
            onShareEnded();
    }
}

void WaylandScreenCapturer::negotiationFailed(const QString &message, bool cancelled)
{
    logError(message);
    if (m_userAsked)
        notifyGrantFailure();
    openFailed(cancelled ? OpenFailure::Cancelled : OpenFailure::Failed);
}

void WaylandScreenCapturer::notifyGrantFailure()
{
    logError(u"WaylandScreenCapturer: interactive screen-capture grant failed to establish a "
             "session — notifying the user"_s);
    const QString summary = u"Tembrix Clockwarden"_s;
    const QString body = u"Couldn't start screen capture. This Wayland session may not support "
                         "screen sharing (xdg-desktop-portal ScreenCast). Screenshots will be "
                         "unavailable — an Xorg (X11) session works without extra setup."_s;
    DesktopNotifier::instance();
    DesktopNotifier::notify(summary, body, 5000);
}

void WaylandScreenCapturer::openFailed(OpenFailure failure)
{
    enter(ShareState::Closed);
    noteFailedOpen(failure);
    retryOrClose();
}

void WaylandScreenCapturer::noteFailedOpen(OpenFailure failure)
{
    if (m_userAsked) {
        m_userAsked = false;
        // The user said no: nothing went wrong to tell them about.
        if (failure != OpenFailure::Cancelled)
            m_problem = CaptureProblem::GrantFailed;
    } else if (m_castWanted) {
        ++m_failedOpens;
        if (m_problem == CaptureProblem::None && failure == OpenFailure::GrantGone) {
            logError(u"WaylandScreenCapturer: the stored screen-capture grant cannot open the "
                     "share again — telling the user"_s);
            m_problem = CaptureProblem::NotWorking;
        } else if (m_problem == CaptureProblem::None && m_failedOpens >= failedOpensBeforeNotice) {
            logError(u"WaylandScreenCapturer: the stored screen-capture grant failed %1 times in "
                     "a row — telling the user"_s.arg(m_failedOpens));
            m_problem = CaptureProblem::NotWorking;
        }
    }
    publishStatus();
}

void WaylandScreenCapturer::retryOrClose()
{
    if (storedRestoreToken().isEmpty()) {
        logInfo(u"WaylandScreenCapturer: session lost and no restore_token — not "
                "auto-recovering"_s);
        return;
    }
    // The share is opened again when a session is tracked.
    if (m_castWanted)
        enter(ShareState::Retrying);
}

void WaylandScreenCapturer::onRetryTimer()
{
    if (m_state != ShareState::Retrying)
        return;
    enter(ShareState::Closed);
    if (m_castWanted)
        negotiate();
}

void WaylandScreenCapturer::onStreamsLost(quint64 session, StreamLoss loss)
{
    if (!m_pipeWire)
        return;
    // Destroying replaced streams reports them lost too (queued, so it arrives after their
    // successors started): the session the user granted since must stay.
    if (session != m_pipeWireSession) {
        logInfo(u"WaylandScreenCapturer: streams of a replaced ScreenCast session ended — the "
                "current session stays"_s);
        return;
    }
    if (loss == StreamLoss::DaemonGone || m_pipeWire->daemonGone) {
        onDaemonLost();
        return;
    }
    logInfo(u"WaylandScreenCapturer: ScreenCast session lost — tearing down"_s);
    onShareEnded();
}

void WaylandScreenCapturer::onDaemonLost()
{
    logInfo(u"WaylandScreenCapturer: the connection to PipeWire broke (its daemon stopped or "
            "restarted) — the share opens again with the stored grant"_s);
    if (!m_available.load()) {
        openFailed(OpenFailure::Failed);
        return;
    }
    // An open share was cut, not ended by anyone: its retries start again from the first delay,
    // and only retries that keep failing are told.
    m_retries = 0;
    m_failedOpens = 0;
    enter(ShareState::Closed);
    if (storedRestoreToken().isEmpty())
        noteFailedOpen(OpenFailure::GrantGone);
    else
        publishStatus();
    retryOrClose();
}

void WaylandScreenCapturer::onConnectionHeld(quint64 session)
{
    // A share the broken connection, the streams' end or the program closed meanwhile is
    // decided already.
    if (!m_pipeWire || session != m_pipeWireSession || !m_pipeWire->closedByDesktop)
        return;
    logInfo(u"WaylandScreenCapturer: PipeWire answers after the desktop closed the session"_s);
    if (m_pipeWire->daemonGone)
        onDaemonLost();
    else
        onShareEnded();
}

void WaylandScreenCapturer::onShareEnded()
{
    // A share that ended before its first frames failed to open.
    if (!m_available.load()) {
        openFailed(OpenFailure::Failed);
        return;
    }
    // A share the desktop ended (its "stop sharing", the stream gone) is not opened again behind
    // the user's back, in this run or the next: its token goes.
    enter(ShareState::Closed);
    forgetGrant();
    logInfo(u"WaylandScreenCapturer: the screen share ended — the grant is dropped until the "
            "user shares again"_s);
    m_problem = CaptureProblem::SharingEnded;
    publishStatus();
}

void WaylandScreenCapturer::forgetGrant()
{
    Storage::Preferences::instance().remove(Storage::PreferenceKeys::screencastRestoreToken);
    m_grantWorked = false;
    m_userAsked = false;
    m_failedOpens = 0;
    m_retries = 0;
}

void WaylandScreenCapturer::onFirstFrames(quint64 session)
{
    if (!m_pipeWire || session != m_pipeWireSession || !m_available.load())
        return;
    if (m_state == ShareState::Negotiating || m_state == ShareState::Opening) {
        // The streams asked for again sent their frames meanwhile: the new conversation is moot.
        if (m_pendingRequest)
            m_pendingRequest->cancel();
        ++m_conversation;
        if (m_sessionHandle != m_pipeWire->sessionHandle)
            closePortalSession();
        m_sessionHandle = m_pipeWire->sessionHandle;
    }
    enter(ShareState::Open);
    m_grantWorked = true;
    m_userAsked = false;
    m_failedOpens = 0;
    m_problem = CaptureProblem::None;
    if (!m_castWanted && !storedRestoreToken().isEmpty()) {
        logInfo(u"WaylandScreenCapturer: the grant works; nothing is tracked — closing the "
                "screen cast"_s);
        enter(ShareState::Closed);
    }
    publishStatus();
}

void WaylandScreenCapturer::publishStatus()
{
    const bool available = isAvailable();
    if (available == m_publishedAvailable && m_problem == m_publishedProblem)
        return;
    m_publishedAvailable = available;
    m_publishedProblem = m_problem;
    Q_EMIT availabilityChanged();
}

void WaylandScreenCapturer::onSystemResumed()
{
    if (m_state == ShareState::Closed || m_state == ShareState::Retrying)
        return;
    if (storedRestoreToken().isEmpty()) {
        logInfo(u"WaylandScreenCapturer: system resumed but no restore_token — leaving the "
                "existing ScreenCast session untouched"_s);
        return;
    }
    logInfo(u"WaylandScreenCapturer: system resumed — re-establishing ScreenCast session"_s);
    enter(ShareState::Closed);
    m_retries = 0;
    retryOrClose();
}

void WaylandScreenCapturer::onPermissionRevoked()
{
    logInfo(u"WaylandScreenCapturer: permission revoked — restore_token cleared, dropping live "
            "session"_s);
    // A retry left armed would start a conversation without a token: the desktop's dialog,
    // unasked.
    forgetGrant();
    m_problem = CaptureProblem::None;
    enter(ShareState::Closed);
    publishStatus();
}

} // namespace Platform::Wayland

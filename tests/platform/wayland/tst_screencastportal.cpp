/*
 * Tests the portal half of WaylandScreenCapturer: the D-Bus conversation CreateSession,
 * SelectSources, Start, then OpenPipeWireRemote, run against a FakePortal whose replies each test
 * configures (code, results, error, delay, respond, responseFirst). The PipeWire half is swapped
 * for a hook that only records the node ids it is handed. Tests drive the capturer through
 * requestAccess, startCapturing, stopCapturing, onSystemResumed and onPermissionRevoked. They then
 * check the portal's recorded calls, the restore token kept in Preferences, log lines tailed since
 * init(), Notify calls on a mock notification daemon, and captureProblem and availability. init()
 * must run before each test so that counts start from zero; the pure helpers recoveryDelayMs and
 * requestPath are checked directly.
 */
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "DBusMock.h"
#include "DueTimers.h"
#include "FakePortal.h"
#include "LogTail.h"
#include "TestEnvironment.h"
#include "platform/wayland/WaylandPortalRequest.h"
#include "platform/wayland/WaylandScreenCapturer.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::WaylandScreenCapturer;

namespace {

// Preference key that holds the restore token; init() removes it, so a test has a stored grant
// only if it sets one.
const QString tokenKey = Storage::PreferenceKeys::screencastRestoreToken;
// A wait for a retry the capturer schedules in seconds: it ends when the retry comes, and only
// fails after this long.
constexpr int retriedMs = 30000;

// Whether the capturer's retry of its share is scheduled (its one timer runs).
bool retryPending(const WaylandScreenCapturer *capturer)
{
    // Only direct children are searched, and the first QTimer found is taken; with no such child
    // the function answers false.
    const auto *retry = capturer->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    return retry && retry->isActive();
}

// An absent key yields an empty string, since an invalid QVariant converts to an empty QString.
QString storedToken()
{
    return Storage::Preferences::instance().value(tokenKey).toString();
}

// The fake portal records each call as JSON with an "options" object keyed by option name; a
// missing key gives an undefined QJsonValue, which the restore_token checks use to prove an option
// was not sent.
QJsonValue option(const QJsonValue &call, const QString &key)
{
    return call.toObject().value(u"options"_s).toObject().value(key);
}

// The value of a string option, without its type letter.
QString optionText(const QJsonValue &call, const QString &key)
{
    // A recorded option is a two-element array [type letter, value]; a missing option yields an
    // empty string.
    return option(call, key).toArray().at(1).toString();
}

// Builds the same [letter, value] shape the fake portal records, so one QCOMPARE checks both the
// D-Bus type and the value, e.g. typed("u", 1) for an unsigned option equal to 1.
QJsonArray typed(const QString &letter, const QJsonValue &value)
{
    return QJsonArray{ letter, value };
}

// Receives the portal's Response on one request path, as the capturer would.
class ResponseCounter : public QObject
{
    Q_OBJECT

public:
    // Incremented once per Response; the timeout test expects exactly one late Response to reach
    // the bus after the capturer has given up on it.
    int count = 0;

public Q_SLOTS:
    // The signature must match the SLOT string used when connecting; both arguments are ignored.
    void onResponse(uint, const QVariantMap &) { ++count; }
};

} // namespace

// The portal and the notification mock live for the whole run and are started once; each test gets
// its own capturer and log tail.
class TestScreenCastPortal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void predictsTheRequestPath();
    void recoveryDelayGrowsThenStays_data();
    void recoveryDelayGrowsThenStays();

    void conversationSendsTypedOptionsAndKeepsTheNewestToken();
    void storedTokenOpensOnlyWhenCapturingBeginsAndNotInteractively();
    void responseBeforeReplyIsSeen();
    void cancelAtSelectSourcesNotifiesOnceAndClosesTheSession();
    void cancelAtStartShowsNoNotice();
    void dbusErrorOfAStepFailsTheSession();
    void tokenWithoutStreamsIsDroppedAndNotRecovered();
    void failedOpenPipeWireRemoteClosesAndRecovers();
    void emptySessionHandleRecoversSilently();
    void recoveryWaitsTwoThenFourSeconds();
    void wakeDuringAConversationRestartsWithoutNotice();
    void wakeWhileIdleDoesNothing();
    void revokeDropsTokenAndSession();
    void timedOutStepEndsWithCode2AndIgnoresTheLateResponse();
    void failedStartOfTheUsersGrantIsToldInTheWindowOnly();
    void storedGrantFailingAgainIsToldAndTheUsersClickGoesFirst();
    void stopCapturingClosesTheShareAndEndsRetries();
    void desktopClosingAShareStillOpeningIsRetried();
    void trackingStartedAsTheGrantOpensTakesThatShare();

private:
    WaylandScreenCapturer *makeCapturer(WaylandScreenCapturer::Hooks hooks = {});
    QString firstSessionPath() const;

    TestSupport::FakePortal m_portal;
    // Mock of the desktop notification service on the session bus; its Notify count is the number
    // of notices shown to the user.
    TestSupport::DBusMock m_notifications{ u"notification_daemon"_s,
                                           TestSupport::DBusMock::Bus::Session };
    std::optional<LogTail> m_log;

    // Lines logged since init() that contain the text.
    int logged(const QString &text) const { return int(m_log->lines().filter(text).size()); }
    // Owned here and destroyed in cleanup(), so a capturer never outlives its test and never acts
    // on the next test's portal state.
    std::unique_ptr<WaylandScreenCapturer> m_capturer;
    // One entry per call of the startPipeWire hook, holding the node ids handed over; its size
    // counts how often a conversation got all the way to PipeWire.
    QList<QList<quint32>> m_pipeWireStarts;
};

void TestScreenCastPortal::initTestCase()
{
    // The log is installed before any LogTail is made, so each tail sees the capturer's lines.
    Core::Log::install();
    QVERIFY(m_portal.start());
    QVERIFY(m_notifications.start(u"org.freedesktop.Notifications"_s,
                                  u"/org/freedesktop/Notifications"_s));
}

void TestScreenCastPortal::init()
{
    // Clears the configured replies and the recorded calls, so every call count in a test starts
    // at zero.
    m_portal.reset();
    // A session an earlier test's capturer never learnt of (an empty handle) goes.
    m_portal.closeSessions();
    // Two default streams; the conversation test expects exactly these ids to reach PipeWire.
    m_portal.setStreams({ 42, 43 });
    m_notifications.clearCalls();
    Storage::Preferences::instance().remove(tokenKey);
    m_pipeWireStarts.clear();
    // A new tail means logged() counts only the lines written from here on.
    m_log.emplace();
}

void TestScreenCastPortal::cleanup()
{
    // Destroying the capturer ends its timers and conversation before the next init() resets the
    // portal.
    m_capturer.reset();
}

// Any startPipeWire hook the caller set is overwritten, so every capturer here records instead of
// connecting. The received fd is closed at once because nothing reads it, which avoids leaking one
// descriptor per start.
WaylandScreenCapturer *TestScreenCastPortal::makeCapturer(WaylandScreenCapturer::Hooks hooks)
{
    // The PipeWire half is tested against a real daemon elsewhere; here it only records.
    hooks.startPipeWire = [this](int fd, const QList<quint32> &nodeIds) {
        ::close(fd);
        // Appended in call order, so first() is the earliest start.
        m_pipeWireStarts.append(nodeIds);
    };
    // Replacing the unique_ptr destroys any earlier capturer; the returned pointer stays valid
    // until cleanup() or the next makeCapturer().
    m_capturer = std::make_unique<WaylandScreenCapturer>(std::move(hooks));
    return m_capturer.get();
}

// Builds the session path from the caller's unique name and the session_handle_token: ":1.42" with
// token "tembrix5" gives "/org/freedesktop/portal/desktop/session/1_42/tembrix5" (mid(1) drops the
// colon, dots become underscores). Returns empty if no CreateSession was recorded.
QString TestScreenCastPortal::firstSessionPath() const
{
    const QJsonArray created = m_portal.calls(u"CreateSession"_s);
    if (created.isEmpty())
        return {};
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    return u"/org/freedesktop/portal/desktop/session/%1/%2"_s.arg(
            sender, optionText(created.first(), u"session_handle_token"_s));
}

void TestScreenCastPortal::predictsTheRequestPath()
{
    // The request path follows the same rule as the session path: the unique name ":1.42" becomes
    // "1_42".
    QCOMPARE(Platform::Wayland::WaylandPortalRequest::requestPath(u":1.42"_s, u"tembrix1"_s),
             u"/org/freedesktop/portal/desktop/request/1_42/tembrix1"_s);
}

void TestScreenCastPortal::recoveryDelayGrowsThenStays_data()
{
    // The delay doubles from 2000 ms and is capped at 30000: attempt 3 gives 2000·2³ = 16000,
    // attempt 4 would give 32000 and is held at 30000. A negative attempt is treated like the
    // first.
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("negative") << -1 << 2000;
    QTest::newRow("first") << 0 << 2000;
    QTest::newRow("second") << 1 << 4000;
    QTest::newRow("third") << 2 << 8000;
    QTest::newRow("fourth") << 3 << 16000;
    QTest::newRow("fifth") << 4 << 30000;
    QTest::newRow("twentieth") << 19 << 30000;
}

void TestScreenCastPortal::recoveryDelayGrowsThenStays()
{
    QFETCH(int, attempt);
    QFETCH(int, delayMs);
    QCOMPARE(Platform::Wayland::recoveryDelayMs(attempt), delayMs);
}

void TestScreenCastPortal::conversationSendsTypedOptionsAndKeepsTheNewestToken()
{
    // Start answers with restore token "abc", which the capturer is expected to store.
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->requestAccess();
    // QTRY because the conversation runs asynchronously over D-Bus.
    QTRY_COMPARE(m_pipeWireStarts.size(), 1);
    QCOMPARE(m_pipeWireStarts.first(), (QList<quint32>{ 42, 43 }));
    QCOMPARE(storedToken(), u"abc"_s);
    // The file follows the stored value on the preferences' writer thread.
    Storage::Preferences::instance().sync();
    QFile preferences(Platform::Paths::configDir() + u"/preferences.ini"_s);
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    // The token lands under the [wayland] section as screencast_restore_token.
    QVERIFY(preferences.readAll().contains("[wayland]\nscreencast_restore_token=abc\n"));

    const QJsonValue create = m_portal.calls(u"CreateSession"_s).at(0);
    QCOMPARE(create[u"signature"_s].toString(), u"a{sv}"_s);
    // Tokens count on for the whole process, so that no two capturers share a path.
    const QString prefix = u"tembrix"_s;
    // The base is read from the first token, so the test holds whatever count earlier tests left.
    // Each later request takes the next number: if the first is tembrix7, then
    // session_handle_token is tembrix8, SelectSources tembrix9 and Start tembrix10.
    const QString first = optionText(create, u"handle_token"_s);
    QVERIFY2(first.startsWith(prefix), qPrintable(first));
    bool numbered = false;
    const int base = first.mid(prefix.size()).toInt(&numbered);
    QVERIFY(numbered);
    const auto token = [&prefix, base](int step) { return prefix + QString::number(base + step); };
    QCOMPARE(option(create, u"handle_token"_s), typed(u"s"_s, token(0)));
    QCOMPARE(option(create, u"session_handle_token"_s), typed(u"s"_s, token(1)));

    const QJsonValue select = m_portal.calls(u"SelectSources"_s).at(0);
    QCOMPARE(select[u"signature"_s].toString(), u"oa{sv}"_s);
    QCOMPARE(select[u"args"_s][0], typed(u"o"_s, firstSessionPath()));
    QCOMPARE(option(select, u"handle_token"_s), typed(u"s"_s, token(2)));
    QCOMPARE(option(select, u"types"_s), typed(u"u"_s, 1));
    QCOMPARE(option(select, u"multiple"_s), typed(u"b"_s, true));
    QCOMPARE(option(select, u"cursor_mode"_s), typed(u"u"_s, 1));
    QCOMPARE(option(select, u"persist_mode"_s), typed(u"u"_s, 2));
    // No token is stored at the first request, so none is sent.
    QVERIFY(option(select, u"restore_token"_s).isUndefined());

    const QJsonValue start = m_portal.calls(u"Start"_s).at(0);
    QCOMPARE(start[u"signature"_s].toString(), u"osa{sv}"_s);
    // Start's second argument is sent as an empty string.
    QCOMPARE(start[u"args"_s][1], typed(u"s"_s, QString()));
    QCOMPARE(option(start, u"handle_token"_s), typed(u"s"_s, token(3)));

    const QJsonValue open = m_portal.calls(u"OpenPipeWireRemote"_s).at(0);
    QCOMPARE(open[u"signature"_s].toString(), u"oa{sv}"_s);
    QCOMPARE(open[u"args"_s][0], typed(u"o"_s, firstSessionPath()));

    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    // Proves the Response subscription was made at the request path named by the first handle
    // token.
    QCOMPARE(logged(u"PortalRequest: subscribing Response at "
                    "/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(sender, token(0))),
             1);
    // The log says only "(set)" and never prints the token itself.
    QCOMPARE(logged(u"ScreenCast Start ok: 2 stream(s), restore_token=(set)"_s), 1);
    QVERIFY(logged(u"OpenPipeWireRemote ok (fd="_s) > 0);

    // The token is used once: the next start sends it, and the answer's token replaces it.
    m_capturer.reset();
    // The stored token "abc" survives in Preferences; only the portal's replies and calls are
    // cleared.
    m_portal.reset();
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"def"_s } } } });
    // With a stored token, startCapturing alone opens the share, with no requestAccess.
    makeCapturer()->startCapturing();
    QTRY_COMPARE(m_pipeWireStarts.size(), 2);
    QCOMPARE(option(m_portal.calls(u"SelectSources"_s).at(0), u"restore_token"_s),
             typed(u"s"_s, u"abc"_s));
    QCOMPARE(storedToken(), u"def"_s);
}

void TestScreenCastPortal::storedTokenOpensOnlyWhenCapturingBeginsAndNotInteractively()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // SelectSources answers code 1.
    m_portal.configure(u"SelectSources"_s, { { u"code"_s, 1 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    // The grant an earlier run stored counts while its share is closed.
    QVERIFY(capturer->isAvailable());
    bool ran = false;
    // A queued call runs only after any work the constructor queued, so the next check proves that
    // construction alone makes no portal call.
    QMetaObject::invokeMethod(
            capturer, [&ran] { ran = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(ran);
    QCOMPARE(m_portal.calls().size(), 0);

    capturer->startCapturing();
    QTRY_COMPARE(m_portal.calls(u"SelectSources"_s).size(), 1);
    QTRY_VERIFY(logged(u"ScreenCast SelectSources failed/cancelled"_s) > 0);
    // A failure of the non-interactive, token-driven open raises no notice.
    QCOMPARE(m_notifications.callCount(u"Notify"_s), 0);
    QCOMPARE(logged(u"notifying the user"_s), 0);
}

void TestScreenCastPortal::responseBeforeReplyIsSeen()
{
    // Each step's Response signal arrives before its method reply; the conversation must still
    // finish.
    for (const QString &method : { u"CreateSession"_s, u"SelectSources"_s, u"Start"_s })
        m_portal.configure(method, { { u"responseFirst"_s, true } });
    makeCapturer()->requestAccess();
    QTRY_COMPARE(m_pipeWireStarts.size(), 1);
}

void TestScreenCastPortal::cancelAtSelectSourcesNotifiesOnceAndClosesTheSession()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    m_portal.configure(u"SelectSources"_s, { { u"code"_s, 1 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->requestAccess();
    // A session is tracked meanwhile: its share is what the recovery opens again.
    capturer->startCapturing();

    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    // Close targets the session path the portal derived from this capturer's token.
    QCOMPARE(m_portal.calls(u"Close"_s).at(0)[u"path"_s].toString(), firstSessionPath());
    QCOMPARE(logged(u"[ERROR] [config] ScreenCast SelectSources failed/cancelled"_s), 1);
    QCOMPARE(logged(u"interactive screen-capture grant failed to establish a session — "
                    "notifying the user"_s),
             1);
    QTRY_COMPARE(m_notifications.callCount(u"Notify"_s), 1);
    // A stored token and a tracked session make the failure recoverable, so a retry is scheduled
    // with the first delay.
    QCOMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);

    // The recovery is not the user's request: its cancellation shows no second notice.
    QTRY_COMPARE_WITH_TIMEOUT(m_portal.calls(u"SelectSources"_s).size(), 2, retriedMs);
    QTRY_COMPARE(logged(u"ScreenCast SelectSources failed/cancelled"_s), 2);
    QCOMPARE(m_notifications.callCount(u"Notify"_s), 1);
    // The user's own no is no failure to report in the window.
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::None);
}

void TestScreenCastPortal::cancelAtStartShowsNoNotice()
{
    // Start answers code 1, with an extra key in its results that the failure log lists.
    m_portal.configure(u"Start"_s,
                       { { u"code"_s, 1 }, { u"results"_s, QJsonObject{ { u"why"_s, u"x"_s } } } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->requestAccess();

    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QVERIFY(logged(u"ScreenCast Start failed/cancelled (code=1, keys="_s) > 0);
    QCOMPARE(logged(u"notifying the user"_s), 0);
    QCOMPARE(m_notifications.callCount(u"Notify"_s), 0);
    // No token is stored, so nothing is retried.
    QCOMPARE(logged(u"session lost and no restore_token — not auto-recovering"_s), 1);
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::None);
}

void TestScreenCastPortal::dbusErrorOfAStepFailsTheSession()
{
    // SelectSources fails with a D-Bus error reply rather than a Response code.
    m_portal.configure(u"SelectSources"_s,
                       { { u"error"_s, u"org.freedesktop.DBus.Error.AccessDenied"_s } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->requestAccess();

    QTRY_VERIFY(logged(u"ScreenCast SelectSources call failed: fake portal refuses SelectSources"_s)
                > 0);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QTRY_COMPARE(m_notifications.callCount(u"Notify"_s), 1);
    QCOMPARE(m_portal.calls(u"Start"_s).size(), 0);
    // The user's own request failed on an error, not a cancellation, so the window reports
    // GrantFailed.
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::GrantFailed);
}

void TestScreenCastPortal::tokenWithoutStreamsIsDroppedAndNotRecovered()
{
    Storage::Preferences::instance().setValue(tokenKey, u"stale"_s);
    // The stored token is kept while Start answers with zero streams.
    m_portal.setStreams({});
    WaylandScreenCapturer *capturer = makeCapturer();
    QSignalSpy availability(capturer, &WaylandScreenCapturer::availabilityChanged);
    capturer->startCapturing();

    QTRY_VERIFY(logged(u"ScreenCast Start returned no streams; cleared restore_token"_s) > 0);
    QVERIFY(!Storage::Preferences::instance().contains(tokenKey));
    // The grant is gone for good: the window says so at once.
    QVERIFY(!capturer->isAvailable());
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::NotWorking);
    QCOMPARE(availability.count(), 1);
    QCOMPARE(logged(u"ScreenCast Start ok: 0 stream(s), restore_token=(none)"_s), 1);
    QCOMPARE(logged(u"session lost and no restore_token — not auto-recovering"_s), 1);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    // With no node ids, PipeWire is never started.
    QCOMPARE(m_pipeWireStarts.size(), 0);
}

void TestScreenCastPortal::failedOpenPipeWireRemoteClosesAndRecovers()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // OpenPipeWireRemote fails with a D-Bus error after Start succeeded.
    m_portal.configure(u"OpenPipeWireRemote"_s,
                       { { u"error"_s, u"org.freedesktop.DBus.Error.Failed"_s } });
    makeCapturer()->startCapturing();

    QTRY_VERIFY(logged(u"[ERROR] [config] OpenPipeWireRemote failed"_s) > 0);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QCOMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);
    QCOMPARE(m_pipeWireStarts.size(), 0);
}

void TestScreenCastPortal::emptySessionHandleRecoversSilently()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // CreateSession succeeds but names an empty session handle.
    m_portal.configure(u"CreateSession"_s,
                       { { u"results"_s, QJsonObject{ { u"session_handle"_s, QString() } } } });
    makeCapturer()->startCapturing();

    QTRY_VERIFY(logged(u"scheduling ScreenCast recovery in 2000 ms"_s) > 0);
    QCOMPARE(m_portal.calls(u"SelectSources"_s).size(), 0);
    // Treated as a quiet failure: no error line is logged and the step counts as not ok.
    QCOMPARE(logged(u"[ERROR]"_s), 0);
    QCOMPARE(logged(u"CreateSession ok"_s), 0);
}

void TestScreenCastPortal::recoveryWaitsTwoThenFourSeconds()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // Every CreateSession answers code 2, so each retry fails as well.
    m_portal.configure(u"CreateSession"_s, { { u"code"_s, 2 } });
    makeCapturer()->startCapturing();

    QTRY_COMPARE(m_portal.calls(u"CreateSession"_s).size(), 1);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_portal.calls(u"CreateSession"_s).size(), 2, retriedMs);
    // The bound is 1900 rather than 2000 to allow for timer slack.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    // The second failure doubles the wait to 4000 ms.
    QTRY_COMPARE(logged(u"scheduling ScreenCast recovery in 4000 ms"_s), 1);
    QCOMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);
    QCOMPARE(logged(u"ScreenCast CreateSession failed/cancelled"_s), 2);
}

void TestScreenCastPortal::wakeDuringAConversationRestartsWithoutNotice()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // Start never responds, so the conversation stays open at that step.
    m_portal.configure(u"Start"_s, { { u"respond"_s, false } });
    WaylandScreenCapturer *capturer = makeCapturer();
    QSignalSpy availability(capturer, &WaylandScreenCapturer::availabilityChanged);
    capturer->startCapturing();
    QTRY_COMPARE(m_portal.calls(u"Start"_s).size(), 1);

    // Reset so that only the calls made after the wake are counted.
    m_portal.reset();
    capturer->onSystemResumed();
    QCOMPARE(logged(u"system resumed — re-establishing ScreenCast session"_s), 1);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_portal.calls(u"CreateSession"_s).size(), 1, retriedMs);
    // The reopen after a wake waits about 2000 ms; 1800 allows for slack.
    QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(m_pipeWireStarts.size(), 1);
    // The grant held throughout, so observers hear nothing.
    QCOMPARE(availability.count(), 0);
}

void TestScreenCastPortal::wakeWhileIdleDoesNothing()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    // After the failed CreateSession only a retry is pending; no conversation is in flight when
    // the wake comes.
    m_portal.configure(u"CreateSession"_s, { { u"code"_s, 1 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->startCapturing();
    QTRY_VERIFY(logged(u"scheduling ScreenCast recovery"_s) > 0);
    // A fresh tail, so an empty log proves the wake itself logged nothing.
    m_log.emplace();
    m_portal.reset();

    capturer->onSystemResumed();
    // Checked at once: the wake neither logs nor calls the portal.
    QVERIFY(m_log->lines().isEmpty());
    QCOMPARE(m_portal.calls().size(), 0);
}

void TestScreenCastPortal::revokeDropsTokenAndSession()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    m_portal.configure(u"Start"_s, { { u"respond"_s, false } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->startCapturing();
    QTRY_COMPARE(m_portal.calls(u"Start"_s).size(), 1);

    // Revoked while Start is still pending; the token goes at once, and the session closes.
    capturer->onPermissionRevoked();
    QVERIFY(!Storage::Preferences::instance().contains(tokenKey));
    QCOMPARE(logged(u"permission revoked — restore_token cleared, dropping live session"_s), 1);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);

    m_portal.reset();
    capturer->requestAccess();
    QTRY_COMPARE(m_portal.calls(u"SelectSources"_s).size(), 1);
    // After a revoke, a new request carries no restore token.
    QVERIFY(option(m_portal.calls(u"SelectSources"_s).at(0), u"restore_token"_s).isUndefined());
}

void TestScreenCastPortal::timedOutStepEndsWithCode2AndIgnoresTheLateResponse()
{
    // The Start reply comes 800 ms late, while the 150 ms step timeout gives up first.
    m_portal.configure(u"Start"_s, { { u"delay"_s, 800 } });
    WaylandScreenCapturer::Hooks hooks;
    hooks.startTimeoutMs = 150;
    WaylandScreenCapturer *capturer = makeCapturer(hooks);

    capturer->requestAccess();
    // The answer comes 800 ms after the call: time to listen on the request it names.
    QTRY_COMPARE(m_portal.calls(u"Start"_s).size(), 1);
    ResponseCounter late;
    // Listens on the request path the Start handle token names, to see the late Response
    // independently of the capturer.
    QVERIFY(QDBusConnection::sessionBus().connect(
            u"org.freedesktop.portal.Desktop"_s,
            Platform::Wayland::WaylandPortalRequest::requestPath(
                    QDBusConnection::sessionBus().baseService(),
                    optionText(m_portal.calls(u"Start"_s).at(0), u"handle_token"_s)),
            u"org.freedesktop.portal.Request"_s, u"Response"_s, &late,
            SLOT(onResponse(uint, QVariantMap))));

    // A timed-out step is reported as code 2 with no result keys.
    QTRY_COMPARE(logged(u"ScreenCast Start failed/cancelled (code=2, keys=)"_s), 1);
    // The late Response does reach the bus, yet it starts no PipeWire, logs no success and opens
    // no remote.
    QTRY_COMPARE(late.count, 1);
    QCOMPARE(m_pipeWireStarts.size(), 0);
    QCOMPARE(logged(u"ScreenCast Start ok"_s), 0);
    QCOMPARE(m_portal.calls(u"OpenPipeWireRemote"_s).size(), 0);
}

void TestScreenCastPortal::failedStartOfTheUsersGrantIsToldInTheWindowOnly()
{
    // A desktop whose screen-sharing service cannot start (a portal without a GPU answers 2).
    m_portal.configure(u"Start"_s, { { u"code"_s, 2 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    QSignalSpy availability(capturer, &WaylandScreenCapturer::availabilityChanged);
    capturer->requestAccess();

    // A failed interactive grant sets GrantFailed and changes availability once.
    QTRY_COMPARE(capturer->captureProblem(), Platform::CaptureProblem::GrantFailed);
    QCOMPARE(availability.count(), 1);
    QVERIFY(!capturer->isAvailable());
    QCOMPARE(logged(u"ScreenCast Start failed/cancelled (code=2, keys="_s), 1);
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    // Reported only through captureProblem; no notification is sent.
    QCOMPARE(m_notifications.callCount(u"Notify"_s), 0);

    // Try again: the problem goes as the user asks, and a working desktop grants.
    m_portal.reset();
    capturer->requestAccess();
    // requestAccess clears the problem synchronously, and that change is announced as the second
    // availability change.
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::None);
    QCOMPARE(availability.count(), 2);
    QTRY_COMPARE(m_pipeWireStarts.size(), 1);
}

void TestScreenCastPortal::storedGrantFailingAgainIsToldAndTheUsersClickGoesFirst()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    m_portal.configure(u"Start"_s, { { u"code"_s, 2 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    QSignalSpy availability(capturer, &WaylandScreenCapturer::availabilityChanged);
    capturer->startCapturing();

    // Two retries are quiet (2 s, then 4 s later); the third failure is told.
    QTRY_COMPARE_WITH_TIMEOUT(logged(u"ScreenCast Start failed"_s), 2, retriedMs);
    // After two failures the stored grant still counts and nothing is reported.
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::None);
    QVERIFY(capturer->isAvailable());
    QTRY_COMPARE_WITH_TIMEOUT(capturer->captureProblem(), Platform::CaptureProblem::NotWorking,
                              retriedMs);
    // Reporting the third failure is the first and only availability change so far.
    QCOMPARE(availability.count(), 1);
    QVERIFY(!capturer->isAvailable());
    QCOMPARE(logged(u"the stored screen-capture grant failed 3 times in a row — telling the "
                    "user"_s),
             1);
    // The retries go on behind the message.
    QTRY_COMPARE(logged(u"scheduling ScreenCast recovery in 8000 ms"_s), 1);

    // The user's click does not wait for the retry's 8 s: the retry is called off, and the
    // click's own session is asked for.
    const qsizetype before = m_portal.calls(u"CreateSession"_s).size();
    // The retry timer is running; requestAccess stops it synchronously.
    QVERIFY(retryPending(capturer));
    capturer->requestAccess();
    QVERIFY(!retryPending(capturer));
    QTRY_COMPARE_WITH_TIMEOUT(m_portal.calls(u"CreateSession"_s).size(), before + 1, retriedMs);
    // The click's own session also gets code 2, so the problem becomes GrantFailed.
    QTRY_COMPARE(capturer->captureProblem(), Platform::CaptureProblem::GrantFailed);
}

void TestScreenCastPortal::stopCapturingClosesTheShareAndEndsRetries()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    m_portal.configure(u"Start"_s, { { u"respond"_s, false } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->startCapturing();
    QTRY_COMPARE(m_portal.calls(u"Start"_s).size(), 1);

    // Stopping while Start is pending closes the session but keeps the token, so the capturer
    // stays available.
    capturer->stopCapturing();
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QCOMPARE(m_portal.calls(u"Close"_s).at(0)[u"path"_s].toString(), firstSessionPath());
    QVERIFY(capturer->isAvailable());

    // A failing share retried while tracked is not retried once tracking stops.
    m_portal.reset();
    // Every CreateSession fails, so a retry is scheduled while tracking lasts.
    m_portal.configure(u"CreateSession"_s, { { u"code"_s, 2 } });
    capturer->startCapturing();
    QTRY_COMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);
    capturer->stopCapturing();
    // The retry would have come by now.
    QVERIFY(TestSupport::waitPastTimersOf(2000));
    // Still one CreateSession: stopping the tracking called the retry off.
    QCOMPARE(m_portal.calls(u"CreateSession"_s).size(), 1);
}

void TestScreenCastPortal::desktopClosingAShareStillOpeningIsRetried()
{
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);
    m_portal.configure(u"Start"_s, { { u"respond"_s, false } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->startCapturing();
    QTRY_COMPARE(m_portal.calls(u"Start"_s).size(), 1);

    // One session is open while Start hangs; the desktop closes it.
    QCOMPARE(m_portal.closeSessions(), 1);
    QTRY_COMPARE(logged(u"WaylandScreenCapturer: the desktop closed ScreenCast session"_s), 1);
    QTRY_COMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);
    // Closed by the desktop: no Close goes back, and the grant stands.
    QCOMPARE(m_portal.calls(u"Close"_s).size(), 0);
    QCOMPARE(capturer->captureProblem(), Platform::CaptureProblem::None);
    QCOMPARE(storedToken(), u"tok"_s);
}

void TestScreenCastPortal::trackingStartedAsTheGrantOpensTakesThatShare()
{
    // Granted in Settings, and Start clicked while the portal hands over the PipeWire connection.
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    // The PipeWire handover is delayed 2000 ms, so startCapturing lands in the middle of it.
    m_portal.configure(u"OpenPipeWireRemote"_s, { { u"delay"_s, 2000 } });
    WaylandScreenCapturer *capturer = makeCapturer();
    capturer->requestAccess();
    QTRY_COMPARE(m_portal.calls(u"OpenPipeWireRemote"_s).size(), 1);

    capturer->startCapturing();
    // The handover in progress is reused: exactly one PipeWire start.
    QTRY_COMPARE_WITH_TIMEOUT(m_pipeWireStarts.size(), 1, 10000);
    // One conversation, one portal session: none left open behind the program's back.
    QCOMPARE(m_portal.calls(u"CreateSession"_s).size(), 1);
    QCOMPARE(m_portal.openSessions(), 1);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestScreenCastPortal)

#include "tst_screencastportal.moc"

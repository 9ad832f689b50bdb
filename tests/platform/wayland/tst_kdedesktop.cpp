#include <cstdio>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "DBusMock.h"
#include "DueTimers.h"
#include "LogTail.h"
#include "TestDesktop.h"
#include "TestEnvironment.h"
#include "platform/IPlatformIntegration.h"
#include "platform/PlatformIntegrationFactory.h"
#include "platform/wayland/PowerInhibitionWatcher.h"
#include "platform/wayland/WaylandIdleNotification.h"
#include "platform/wayland/WaylandIdleProvider.h"
#include "platform/wayland/WaylandInputMonitor.h"
#include "platform/wayland/WaylandScreenCapturer.h"
#include "storage/Log.h"
#include "storage/Preferences.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::WaylandIdleNotification;
using Platform::Wayland::WaylandIdleProvider;
using Protocol = WaylandIdleNotification::Protocol;
using TestSupport::TestDesktop;

namespace {

const QString tokenKey = Storage::PreferenceKeys::screencastRestoreToken;
const QString streamsStarted = u"PipeWire streams started (1)"_s;
const QString startFailed = u"ScreenCast Start failed"_s;
const QString firstFrames = u"every stream has sent a frame"_s;
constexpr int desktopMs = TestDesktop::patienceMs;

// Moves the pointer back and forth by a pixel: KWin paints, and a cast gets a frame.
bool nudgePointer()
{
    static int step = 1;
    step = -step;
    return TestDesktop::movePointer(step, step);
}

QString errorOfIdleTimeAt(const QString &path)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(u"org.freedesktop.ScreenSaver"_s, path,
                                           u"org.freedesktop.ScreenSaver"_s,
                                           u"GetSessionIdleTime"_s),
            QDBus::Block, 5000);
    return reply.errorName();
}

} // namespace

// The Wayland back end against a real KWin 5.27, KDE Plasma's compositor, with its lock screen:
// the screen saver's refusal, the idle protocols it offers, and the portal's grant. The desktop's
// input comes through KWin's fake-input protocol, and its casts get frames
// (tests/support/kde/with-kde-session).
class TestKdeDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void screenSaverRefusesAndTheIdleProtocolIsChosen();
    void idleGrowsFromTheLastInputAndInputResetsIt_data();
    void idleGrowsFromTheLastInputAndInputResetsIt();
    void inputMonitorEstimatesMovementFromTheProtocol();
    void idleInhibitionCountsNoMovement();
    void grantAskedAgainKeepsTheSessionThatReplacedTheFirst();
    void pipeWireRestartReopensTheShareWithoutTheDialog();
    void shareIsOpenWhileCapturingAndEndsFromTheIndicator();

private:
    qsizetype logged(const QString &text) const { return m_log->lines().filter(text).size(); }

    std::optional<LogTail> m_log;
};

void TestKdeDesktop::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("CLOCKWARDEN_KDE_DESKTOP") && TestDesktop::isRunning(),
             "run on tests/support/kde/with-kde-session");
    Core::Log::install();
    QCOMPARE(QGuiApplication::platformName(), u"wayland"_s);
}

void TestKdeDesktop::init()
{
    m_log.emplace();
}

void TestKdeDesktop::screenSaverRefusesAndTheIdleProtocolIsChosen()
{
    // As on a real Plasma Wayland session: KWin owns the screen saver and refuses the question.
    for (const QString &path : { u"/org/freedesktop/ScreenSaver"_s, u"/ScreenSaver"_s })
        QCOMPARE(errorOfIdleTimeAt(path), u"org.freedesktop.DBus.Error.NotSupported"_s);

    const std::unique_ptr<Platform::IPlatformIntegration> integration
            = Platform::createPlatformIntegration();
    QVERIFY(integration);
    const auto *idle = qobject_cast<WaylandIdleProvider *>(integration->idleProvider());
    QVERIFY(idle);
    QCOMPARE(idle->backend(), WaylandIdleProvider::Backend::ExtIdleNotify);
    QVERIFY(m_log->contains(
            u"[INFO] [config]"_s,
            u"WaylandIdleProvider: using Wayland idle notification (ext-idle-notify-v1)"_s));
    QCOMPARE(m_log->count(u"[INFO] [config]"_s,
                          u"WaylandIdleProvider: no idle backend (Mutter/KDE) — idle detection "
                          "disabled"_s),
             0);
    QVERIFY(integration->inputMonitor()->isAvailable());
    QVERIFY(qobject_cast<Platform::Wayland::WaylandScreenCapturer *>(
            integration->screenCapturer()));
    QVERIFY(m_log->contains(u"[INFO] [config]"_s, u"Wayland: using ScreenCast portal capturer"_s));
}

void TestKdeDesktop::idleGrowsFromTheLastInputAndInputResetsIt_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::newRow("ext-idle-notify-v1") << Protocol::ExtIdleNotify;
    QTest::newRow("org_kde_kwin_idle") << Protocol::KwinIdle;
}

void TestKdeDesktop::idleGrowsFromTheLastInputAndInputResetsIt()
{
    QFETCH(Protocol, protocol);
    const std::unique_ptr<WaylandIdleNotification> notification
            = WaylandIdleNotification::create(1000, { protocol });
    QVERIFY(notification);
    QCOMPARE(notification->protocol(), protocol);

    // Whether the reading counts from an input made after `input` started: never more than the
    // time since, beyond the 5 % that KWin's coarse timer may send "idled" early. A reading from
    // before that input has the whole earlier idleness on top. Read before the clock, so that
    // the clock is the later of the two.
    const auto countsFromInputAfter = [&notification](const QElapsedTimer &input) {
        const qint64 idle = notification->idleMilliseconds();
        return idle <= input.elapsed() + 100;
    };

    QElapsedTimer sinceBeforeInput;
    sinceBeforeInput.start();
    QVERIFY(TestDesktop::movePointer(4, 3));
    QTRY_VERIFY_WITH_TIMEOUT(notification->idleMilliseconds() > 0
                                     && countsFromInputAfter(sinceBeforeInput),
                             desktopMs);
    QElapsedTimer sinceIdleSeen;
    sinceIdleSeen.start();
    QTRY_VERIFY_WITH_TIMEOUT(notification->idleMilliseconds() >= 3000, desktopMs);
    const qint64 seen = sinceIdleSeen.elapsed();
    const qint64 idle = notification->idleMilliseconds();
    const qint64 sinceInput = sinceBeforeInput.elapsed();
    // Straight to stderr: the log has taken over Qt's message handler.
    std::fprintf(stderr, "%s: idle read %lld ms, at most %lld ms after the last input\n",
                 QTest::currentDataTag(), idle, sinceInput);
    // Counted from the input, not from "idled": the second of the timeout is in, however late
    // a busy machine let "idled" through.
    QVERIFY2(idle >= 1000 + seen, qPrintable(u"%1 ms, idle seen %2 ms ago"_s.arg(idle).arg(seen)));
    QVERIFY2(idle <= sinceInput + 100,
             qPrintable(u"%1 ms, %2 ms after the input"_s.arg(idle).arg(sinceInput)));

    // A key, then a movement, each start the count again.
    QElapsedTimer sinceKey;
    sinceKey.start();
    QVERIFY(TestDesktop::pressKey(u"Shift_L"_s));
    QTRY_VERIFY_WITH_TIMEOUT(countsFromInputAfter(sinceKey), desktopMs);
    QTRY_VERIFY_WITH_TIMEOUT(notification->idleMilliseconds() >= 1000, desktopMs);
    QElapsedTimer sinceMove;
    sinceMove.start();
    QVERIFY(TestDesktop::movePointer(-4, -3));
    QTRY_VERIFY_WITH_TIMEOUT(countsFromInputAfter(sinceMove), desktopMs);
}

void TestKdeDesktop::inputMonitorEstimatesMovementFromTheProtocol()
{
    WaylandIdleProvider idle;
    QCOMPARE(idle.backend(), WaylandIdleProvider::Backend::ExtIdleNotify);
    Platform::Wayland::WaylandInputMonitor monitor(&idle);
    QSignalSpy moved(&monitor, &Platform::IInputMonitor::mouseMoved);
    QTRY_VERIFY_WITH_TIMEOUT(idle.idleSeconds() >= 2, desktopMs);
    monitor.start();
    // The first poll finds the desktop idle.
    QVERIFY(TestSupport::waitPastTimersOf(1000));
    QCOMPARE(moved.count(), 0);

    QElapsedTimer sinceMove;
    sinceMove.start();
    QVERIFY(TestDesktop::movePointer(2, 2));
    QVERIFY(moved.wait(desktopMs));
    QVERIFY(idle.idleSeconds() * 1000 <= sinceMove.elapsed());
}

void TestKdeDesktop::idleInhibitionCountsNoMovement()
{
    // KWin's idle protocols never report idleness while something inhibits it; KDE's power
    // manager says so on the bus (here its interface stands in: PowerDevil needs UPower and the
    // whole Plasma session).
    const QString inhibit = u"org.freedesktop.PowerManagement.Inhibit"_s;
    TestSupport::DBusMock power(QString(), TestSupport::DBusMock::Bus::Session);
    QVERIFY(power.start(u"org.freedesktop.PowerManagement"_s,
                        u"/org/freedesktop/PowerManagement/Inhibit"_s, inhibit));
    QVERIFY(power.addMethod(inhibit, u"HasInhibit"_s, QString(), u"b"_s, u"ret = True"_s));
    WaylandIdleProvider idle;
    QCOMPARE(idle.backend(), WaylandIdleProvider::Backend::ExtIdleNotify);
    Platform::Wayland::WaylandInputMonitor monitor(&idle);
    QSignalSpy moved(&monitor, &Platform::IInputMonitor::mouseMoved);
    // The power manager's answer comes back before the first poll.
    const auto *inhibition = monitor.findChild<Platform::Wayland::PowerInhibitionWatcher *>();
    QVERIFY(inhibition);
    QTRY_VERIFY_WITH_TIMEOUT(inhibition->isInhibited(), desktopMs);
    // The movements counted up to the moment the inhibition ends.
    qsizetype movedWhileInhibited = -1;
    connect(inhibition, &Platform::Wayland::PowerInhibitionWatcher::inhibitedChanged, this,
            [&](bool inhibited) {
                if (!inhibited)
                    movedWhileInhibited = moved.count();
            });
    monitor.start();

    // Someone at the machine reads as activity on KWin, except while inhibited: no count then.
    QVERIFY(TestDesktop::movePointer(3, 3));
    QTRY_COMPARE_WITH_TIMEOUT(idle.idleSeconds(), 0, desktopMs);
    // A poll has met the inhibition.
    QTRY_COMPARE_WITH_TIMEOUT(logged(u"the desktop reports an idle inhibition"_s), 1, desktopMs);

    QVERIFY(power.emitSignal(inhibit, u"HasInhibitChanged"_s, u"b"_s, { false }));
    QVERIFY(TestDesktop::movePointer(-3, -3));
    QVERIFY(moved.wait(desktopMs));
    QCOMPARE(movedWhileInhibited, 0);
    QCOMPARE(logged(u"the desktop reports an idle inhibition"_s), 1);
    QCOMPARE(logged(u"the idle inhibition ended"_s), 1);
}

void TestKdeDesktop::grantAskedAgainKeepsTheSessionThatReplacedTheFirst()
{
    QVERIFY(Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    Platform::Wayland::WaylandScreenCapturer capturer;
    const auto release = qScopeGuard([] { TestDesktop::setFramesHeld(false); });
    // From the click on Share on, the casts get no frame, as from a KWin whose outputs are never
    // presented: granted, the capturer still waits for a first frame, Settings still
    // offers the grant, and the user asks again. The KDE portal's back end (5.27) has been seen
    // to crash as its dialog closes on a loaded machine; the portal then answers Start with a
    // failure and the user asks again, as here.
    for (int attempt = 1; attempt <= 3 && logged(streamsStarted) == 0; ++attempt) {
        const qsizetype failures = logged(startFailed);
        QVERIFY(TestDesktop::setFramesHeld(false));
        capturer.requestAccess();
        QVERIFY(TestDesktop::waitForShareDialog());
        QVERIFY(TestDesktop::confirmShareDialogHoldingFrames());
        QTRY_VERIFY_WITH_TIMEOUT(logged(streamsStarted) == 1 || logged(startFailed) > failures,
                                 desktopMs);
        if (logged(startFailed) > failures)
            std::fprintf(stderr, "the portal failed Start (try %d); asking again\n", attempt);
    }
    QCOMPARE(logged(streamsStarted), 1);
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QVERIFY(!capturer.isAvailable());
    // As from a tracked session: the share that works stays open.
    capturer.startCapturing();
    // A Start the crashed back end failed had no token to recover with, and said so.
    const qsizetype notRecovering = logged(u"not auto-recovering"_s);

    // The restore token spares the dialog.
    capturer.requestAccess();
    QTRY_COMPARE_WITH_TIMEOUT(logged(streamsStarted), 2, desktopMs);
    QVERIFY(!TestDesktop::shareDialogShown());
    // The loss of the replaced streams was posted before this: once the marker has run, so has
    // the loss.
    bool marked = false;
    QMetaObject::invokeMethod(
            &capturer, [&marked] { marked = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(marked);
    QCOMPARE(logged(u"ScreenCast session lost"_s), 0);
    QCOMPARE(logged(u"streams of a replaced ScreenCast session ended"_s), 1);
    QCOMPARE(logged(u"not auto-recovering"_s), notRecovering);
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QCOMPARE(logged(firstFrames), 0);

    // The next paints reach the session that replaced the first, which captures the output.
    QVERIFY(TestDesktop::setFramesHeld(false));
    QTRY_VERIFY_WITH_TIMEOUT((nudgePointer(), capturer.isAvailable()), desktopMs);
    QCOMPARE(logged(firstFrames), 1);
    const QList<QImage> images = capturer.captureScreens();
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.constFirst().size(), QSize(1280, 800));
    QCOMPARE(logged(u"ScreenCast session lost"_s), 0);
}

void TestKdeDesktop::pipeWireRestartReopensTheShareWithoutTheDialog()
{
    // The grant the test before stored.
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(TestDesktop::screenCastStreams(), 0, 10000);
    Platform::Wayland::WaylandScreenCapturer capturer;
    const auto capturing = [&capturer] {
        TestDesktop::movePointer(1, 1);
        return !capturer.captureScreens().isEmpty();
    };
    capturer.startCapturing();
    QTRY_VERIFY_WITH_TIMEOUT(capturing(), 20000);
    QSignalSpy changed(&capturer, &Platform::IScreenCapturer::availabilityChanged);

    QVERIFY(TestDesktop::stopPipeWire());
    QTRY_COMPARE_WITH_TIMEOUT(logged(u"the connection to PipeWire broke"_s), 1, 10000);
    QVERIFY(TestDesktop::startPipeWire());
    QTRY_VERIFY_WITH_TIMEOUT(capturing() || TestDesktop::shareDialogShown(), 40000);
    std::fprintf(stderr, "the desktop %s the portal session as PipeWire went%s\n",
                 logged(u"the desktop closed ScreenCast session"_s) ? "closed" : "kept",
                 logged(u"asking PipeWire whether its daemon is still there"_s)
                         ? ", before the capturer saw the connection break"
                         : "");
    QVERIFY(!TestDesktop::shareDialogShown());
    QCOMPARE(TestDesktop::screenCastStreams(), 1);
    QCOMPARE(capturer.captureProblem(), Platform::CaptureProblem::None);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QCOMPARE(logged(u"the grant is dropped"_s), 0);
}

void TestKdeDesktop::shareIsOpenWhileCapturingAndEndsFromTheIndicator()
{
    // The grant the test before stored; its share closed with its capturer.
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(TestDesktop::screenCastStreams(), 0, desktopMs);
    Platform::Wayland::WaylandScreenCapturer capturer;
    QVERIFY(capturer.isAvailable());
    // Until the share gives a picture; a move has KWin paint, and so send a frame.
    const auto capturing = [&capturer] {
        nudgePointer();
        return !capturer.captureScreens().isEmpty();
    };

    capturer.startCapturing();
    QTRY_VERIFY_WITH_TIMEOUT(capturing(), desktopMs);
    QVERIFY(!TestDesktop::shareDialogShown());
    QCOMPARE(TestDesktop::screenCastStreams(), 1);
    capturer.stopCapturing();
    QTRY_COMPARE_WITH_TIMEOUT(TestDesktop::screenCastStreams(), 0, desktopMs);
    QVERIFY(capturer.isAvailable());

    capturer.startCapturing();
    QTRY_VERIFY_WITH_TIMEOUT(capturing(), desktopMs);
    QSignalSpy changed(&capturer, &Platform::IScreenCapturer::availabilityChanged);
    // The user ends the share from the portal's indicator.
    QVERIFY(TestDesktop::endScreenSharing());
    QTRY_COMPARE_WITH_TIMEOUT(capturer.captureProblem(), Platform::CaptureProblem::SharingEnded,
                              desktopMs);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!capturer.isAvailable());
    // No picture from before the end comes as a new one, and nothing shares again unasked.
    QVERIFY(capturer.captureScreens().isEmpty());
    QVERIFY(Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(TestDesktop::screenCastStreams(), 0, desktopMs);
    std::fprintf(stderr, "the end of the share reached the program as: %s\n",
                 logged(u"the desktop closed ScreenCast session"_s) ? "Session.Closed"
                                                                    : "its stream's end");
}

CLOCKWARDEN_TEST_MAIN(TestKdeDesktop)

#include "tst_kdedesktop.moc"

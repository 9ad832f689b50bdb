#include <cstdio>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QtWaylandClient/QWaylandClientExtensionTemplate>

#include "LogTail.h"
#include "TestEnvironment.h"
#include "platform/IPlatformIntegration.h"
#include "platform/PlatformIntegrationFactory.h"
#include "platform/wayland/WaylandIdleNotification.h"
#include "platform/wayland/WaylandIdleProvider.h"
#include "platform/wayland/WaylandInputMonitor.h"
#include "platform/wayland/WaylandScreenCapturer.h"
#include "qwayland-fake-input.h"
#include "storage/Log.h"
#include "storage/Preferences.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::WaylandIdleNotification;
using Platform::Wayland::WaylandIdleProvider;
using Protocol = WaylandIdleNotification::Protocol;

namespace {

// Linux input event codes.
constexpr quint32 keyLeftShift = 42;
constexpr quint32 buttonLeft = 0x110;
// KWin 5.27's "Screen Sharing" dialog of the portal, centred on the session's one 1280x800
// output: the card of that output (the first card offers a new virtual output) and Share, which
// stays disabled until a card is clicked. Its cards take no keyboard focus.
const QPointF outputCard(757, 370);
const QPointF shareButton(757, 643);
const QString tokenKey = Storage::PreferenceKeys::screencastRestoreToken;

// Input as a user's, through KWin's fake-input protocol; the session allows this test program to
// bind it (tests/support/kde/with-kde-session --allow).
class FakeInput final : public QWaylandClientExtensionTemplate<FakeInput>,
                        public QtWayland::org_kde_kwin_fake_input
{
public:
    FakeInput()
        : QWaylandClientExtensionTemplate<FakeInput>(4)
    {
        initialize();
        if (isInitialized())
            authenticate(u"Clockwarden tests"_s, u"input as a user's"_s);
    }
    ~FakeInput() override
    {
        // Version 4 has no destructor request.
        if (isInitialized())
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(object()));
    }
    FakeInput(const FakeInput &) = delete;
    FakeInput &operator=(const FakeInput &) = delete;

    using QtWayland::org_kde_kwin_fake_input::init;
    using QtWayland::org_kde_kwin_fake_input::interface;

    void movePointer(double dx, double dy)
    {
        pointer_motion(wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    }
    void pressKey(quint32 key)
    {
        keyboard_key(key, 1);
        keyboard_key(key, 0);
    }
    void click(QPointF at)
    {
        pointer_motion_absolute(wl_fixed_from_double(at.x()), wl_fixed_from_double(at.y()));
        button(buttonLeft, 1);
        button(buttonLeft, 0);
    }
};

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
// the screen saver's refusal, the idle protocols it offers, and input through its fake-input
// protocol.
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
    void grantAskedAgainKeepsTheSessionThatReplacedTheFirst();

private:
    // Answers the portal's dialog as a user would, once it is up.
    bool shareTheOutput(const LogTail &log);

    std::optional<LogTail> m_log;
    std::unique_ptr<FakeInput> m_input;
};

void TestKdeDesktop::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("CLOCKWARDEN_KDE_DESKTOP"),
             "run on tests/support/kde/with-kde-session");
    Core::Log::install();
    QCOMPARE(QGuiApplication::platformName(), u"wayland"_s);
    m_input = std::make_unique<FakeInput>();
    QVERIFY2(m_input->isInitialized(), "KWin's fake input is not allowed for this program");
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

    m_input->movePointer(4, 3);
    QElapsedTimer sinceInput;
    sinceInput.start();
    QTRY_VERIFY_WITH_TIMEOUT(notification->idleMilliseconds() >= 3000, 10000);
    const qint64 idle = notification->idleMilliseconds();
    const qint64 truth = sinceInput.elapsed();
    // Straight to stderr: the log has taken over Qt's message handler.
    std::fprintf(stderr, "%s: idle read %lld ms, %lld ms after the last input\n",
                 QTest::currentDataTag(), idle, truth);
    // Counted from "idled", which KWin's coarse timer sends up to 5 % early or late.
    QVERIFY2(qAbs(truth - idle) < 1000, qPrintable(u"%1 of %2"_s.arg(idle).arg(truth)));

    m_input->pressKey(keyLeftShift);
    QTRY_COMPARE_WITH_TIMEOUT(notification->idleMilliseconds(), 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(notification->idleMilliseconds() >= 1000, 5000);
    m_input->movePointer(-4, -3);
    QTRY_COMPARE_WITH_TIMEOUT(notification->idleMilliseconds(), 0, 5000);
}

void TestKdeDesktop::inputMonitorEstimatesMovementFromTheProtocol()
{
    WaylandIdleProvider idle;
    QCOMPARE(idle.backend(), WaylandIdleProvider::Backend::ExtIdleNotify);
    Platform::Wayland::WaylandInputMonitor monitor(&idle);
    QSignalSpy moved(&monitor, &Platform::IInputMonitor::mouseMoved);
    QTRY_VERIFY_WITH_TIMEOUT(idle.idleSeconds() >= 2, 10000);
    monitor.start();
    QVERIFY(!moved.wait(1500));

    m_input->movePointer(2, 2);
    QVERIFY(moved.wait(3000));
    QCOMPARE(idle.idleSeconds(), 0);
}

bool TestKdeDesktop::shareTheOutput(const LogTail &log)
{
    const auto started = [&log] {
        return !log.lines().filter(u"ScreenCast Start ok: 1 stream(s)"_s).isEmpty();
    };
    // The dialog comes up a moment after Start is called; clicks before that meet the bare
    // desktop. A card click selects and a second one clears, so a round is repeated whole.
    for (int round = 0; round < 10 && !started(); ++round) {
        m_input->click(outputCard);
        QTest::qWait(300);
        m_input->click(shareButton);
        if (QTest::qWaitFor(started, 2000))
            return true;
    }
    return started();
}

void TestKdeDesktop::grantAskedAgainKeepsTheSessionThatReplacedTheFirst()
{
    QVERIFY(Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
    Platform::Wayland::WaylandScreenCapturer capturer;
    capturer.requestAccess();
    QTRY_VERIFY_WITH_TIMEOUT(
            !m_log->lines().filter(u"ScreenCast SelectSources ok, calling Start"_s).isEmpty(),
            30000);
    QVERIFY2(shareTheOutput(*m_log), qPrintable(m_log->lines().join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(!m_log->lines().filter(u"PipeWire streams started (1)"_s).isEmpty(),
                             10000);
    const QString firstToken = Storage::Preferences::instance().value(tokenKey).toString();
    QVERIFY(!firstToken.isEmpty());
    // KWin's virtual output is never painted, so its stream sends no frame and the capturer
    // stays short of available: Settings still offers the grant, and the user asks again. The
    // restore token spares the dialog.
    QVERIFY(!capturer.isAvailable());

    capturer.requestAccess();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->lines().filter(u"PipeWire streams started (1)"_s).size(), 2,
                              10000);
    // The loss of the replaced streams was posted before this: once the marker has run, so has
    // the loss.
    bool marked = false;
    QMetaObject::invokeMethod(
            &capturer, [&marked] { marked = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(marked);
    QCOMPARE(m_log->lines().filter(u"ScreenCast session lost"_s).size(), 0);
    QCOMPARE(m_log->lines().filter(u"streams of a replaced ScreenCast session ended"_s).size(), 1);
    QCOMPARE(m_log->lines().filter(u"not auto-recovering"_s).size(), 0);
    QVERIFY(!Storage::Preferences::instance().value(tokenKey).toString().isEmpty());
}

CLOCKWARDEN_TEST_MAIN(TestKdeDesktop)

#include "tst_kdedesktop.moc"

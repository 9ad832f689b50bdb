/*
 * Starts the whole application once, signed out, with no tray and with a fake input monitor that
 * reports itself unavailable, then checks what start-up leaves behind: the deferred tray message,
 * one error log line and one desktop notification, the tray menu's entries and what they do, and
 * the quit path. initTestCase sets the hooks before Core::Application is made: the message-box
 * handler records each box and whether the window was exposed, and the platform factory keeps the
 * fake input monitor in m_input. A D-Bus mock records calls to the notification service. The slots
 * share m_app, the recorded messages and the mock, so they rely on running in their declared
 * order, and the last one ends the loop and destroys the application.
 */
#include "DBusMock.h"
#include "FakePlatformIntegration.h"
#include "LogTail.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "services/tracking/PermissionService.h"
#include "ui/main/Application.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/PopoverWindow.h"
#include "ui/widgets/IconTabWidget.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;
using Core::ApplicationTestHooks::MessageKind;
using TestSupport::DBusMock;

namespace {

// The exact error line that start-up must log once when input monitoring is unavailable.
const auto kUnavailableLine = u"Activity tracking unavailable: no idle backend on this Wayland "
                              u"session \u2014 tracking disabled"_s;

// Runs the event loop until something ends it; a watchdog fails a loop that hangs, after a minute
// that a busy machine never needs.
int runLoop()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Exit code 99 tells a hang apart from the normal quit, whose code 0 the quit slot checks.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    return QApplication::exec();
}

} // namespace

// One start-up per process: the services are process-wide. Signed out, no tray, and an input
// monitor that reports itself unavailable, as on a Wayland session without an idle monitor.
class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsSignedOutWithoutTray();
    void reportsUnavailableInputOnce();
    void askingForInputAgainAnswersWithTheNoticeOrTheGrant_data();
    void askingForInputAgainAnswersWithTheNoticeOrTheGrant();
    void trayMenuEntries();
    void refreshedConfigDroppedWhileSignedOut();
    void trayCheckSignedOutSendsNothing();
    void traySettingsSelectsTheTab();
    void openAppBringsMinimisedWindowForward();
    void trayQuitEndsTheLoopWhileMinimised();

private:
    QList<QPair<MessageKind, QString>> m_messages;
    // Whether the window was on screen when each message box came.
    QList<bool> m_windowOnScreenAtMessage;
    // Points into the integration that the factory hands to the application, so it is valid only
    // while m_app lives; the slots switch its availability at run time.
    TestSupport::FakeInputMonitor *m_input = nullptr;
    std::unique_ptr<DBusMock> m_notifications;
    std::unique_ptr<LogTail> m_log;
    std::unique_ptr<Core::Application> m_app;
};

void TestApplication::initTestCase()
{
    // GNOME without the extension that shows tray icons.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    m_notifications = std::make_unique<DBusMock>(u"notification_daemon"_s, DBusMock::Bus::Session);
    QVERIFY(m_notifications->start(u"org.freedesktop.Notifications"_s,
                                   u"/org/freedesktop/Notifications"_s));
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return false; });
    Core::ApplicationTestHooks::setMessageBoxHandler([this](MessageKind kind, const QString &text) {
        m_messages.append({ kind, text });
        UI::PopoverWindow *window = m_app ? m_app->popoverWindow() : nullptr;
        m_windowOnScreenAtMessage.append(window && window->windowHandle()
                                         && window->windowHandle()->isExposed());
    });
    Core::ApplicationTestHooks::setPlatformIntegrationFactory([this] {
        auto integration = std::make_unique<TestSupport::FakePlatformIntegration>();
        // Start-up sees no idle back end, which produces the error line and the notification
        // checked later.
        integration->input->available = false;
        m_input = integration->input.get();
        return std::unique_ptr<Platform::IPlatformIntegration>(std::move(integration));
    });
    m_log = std::make_unique<LogTail>();
    m_app = std::make_unique<Core::Application>();
    QVERIFY(m_app->start());
    // The box about the tray waits for the window: start-up never stops for it.
    QVERIFY(m_messages.isEmpty());
}

void TestApplication::startsSignedOutWithoutTray()
{
    // QTRY because the box waits until the window is on screen; exactly one box must come.
    QTRY_COMPARE(m_messages.size(), 1);
    QCOMPARE(m_windowOnScreenAtMessage, QList<bool>{ true });
    QCOMPARE(m_messages.first().first, MessageKind::Information);
    QCOMPARE(m_messages.first().second,
             u"Install the AppIndicator extension to access the tray icon."_s);
    // Made once a tray exists (tst_application_trayhost).
    QVERIFY(!m_app->trayIcon());
    QVERIFY(m_app->popoverWindow());
    QVERIFY(m_app->popoverWindow()->isVisible());
    QCOMPARE(m_app->popoverWindow()->stack()->currentIndex(), 0);
    QVERIFY(!Core::AppStateManager::instance().isAuthenticated());
    // Start-up has raised the global thread pool to at least 8 threads.
    QVERIFY(QThreadPool::globalInstance()->maxThreadCount() >= 8);
    QVERIFY(m_log->contains(u"[INFO] [config]"_s, u"Tembrix Clockwarden Linux 1.4.4 starting"_s));
}

void TestApplication::reportsUnavailableInputOnce()
{
    QCOMPARE(m_log->count(u"[ERROR] [config]"_s, kUnavailableLine), 1);
    QVERIFY(!Services::PermissionService::instance().hasAllPermissions());
    QCOMPARE(m_notifications->callCount(u"Notify"_s), 1);
    const QVariantList args = m_notifications->calls().first().arguments;
    // The Notify arguments follow the notification spec: 3 is the summary, 4 the body and 7 the
    // timeout in milliseconds, here 5000.
    QCOMPARE(args.at(3), QVariant(u"Tembrix Clockwarden"_s));
    QVERIFY(args.at(4).toString().startsWith(u"Activity tracking is unavailable"_s));
    QCOMPARE(args.at(7).toInt(), 5000);
}

void TestApplication::askingForInputAgainAnswersWithTheNoticeOrTheGrant_data()
{
    QTest::addColumn<bool>("foundNow");
    QTest::newRow("still missing") << false;
    QTest::newRow("found now") << true;
}

void TestApplication::askingForInputAgainAnswersWithTheNoticeOrTheGrant()
{
    QFETCH(bool, foundNow);
    auto &permissions = Services::PermissionService::instance();
    QSignalSpy checked(&permissions, &Services::PermissionService::inputMonitoringChecked);
    m_notifications->clearCalls();
    // The same fake object the application holds, so the next check sees the new availability.
    m_input->available = foundNow;

    permissions.requestInputMonitoringPermission();
    // Waits up to 30 s for the check to report its result.
    QVERIFY(checked.wait(30000));
    QCOMPARE(permissions.hasInputMonitoringPermission(), foundNow);
    // The application's answer ran before the spy's: the notice, sent blocking, is in.
    QCOMPARE(m_notifications->callCount(u"Notify"_s), foundNow ? 0 : 1);
    if (!foundNow) {
        // As an X11 client the program can't reach a compositor's idle protocol, so the remedy
        // is to run as a Wayland client, not to switch to a desktop the user may be on.
        const QString body = m_notifications->calls().first().arguments.at(4).toString();
        QVERIFY2(body.endsWith(u"It runs as an X11 client here: start it as a Wayland client "
                               "(Qt's Wayland platform plugin, without QT_QPA_PLATFORM=xcb), or "
                               "use an Xorg (X11) session."_s),
                 qPrintable(body));
        QVERIFY(!body.contains(u"KDE"_s));
    }
    // Put back so that the later slots, the quit slot among them, start with input unavailable
    // again.
    m_input->available = false;
}

void TestApplication::trayMenuEntries()
{
    QStringList texts;
    for (QAction *action : m_app->trayMenu()->actions())
        texts.append(action->isSeparator() ? u"-"_s : action->text());
    QCOMPARE(texts, (QStringList{ u"Open App"_s, u"Check for Updates\u2026"_s, u"Settings\u2026"_s,
                                  u"-"_s, u"Quit"_s }));
}

void TestApplication::refreshedConfigDroppedWhileSignedOut()
{
    Models::RemoteConfig config;
    config.latestClientVersionLinux = u"9.9.9"_s;
    m_app->applyRefreshedConfig(config);
    // Neither the config nor the forced update is kept while nobody is signed in.
    QVERIFY(!Core::AppStateManager::instance().remoteConfig());
    QVERIFY(!Core::AppStateManager::instance().forceClientUpdate());
}

void TestApplication::trayCheckSignedOutSendsNothing()
{
    m_messages.clear();
    m_windowOnScreenAtMessage.clear();
    m_app->trayMenu()->actions().at(1)->trigger();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().second, u"Sign in to check for updates."_s);
    QVERIFY(!m_app->isCheckingForUpdates());
}

void TestApplication::traySettingsSelectsTheTab()
{
    UI::PopoverWindow *window = m_app->popoverWindow();
    window->hide();
    // Selects the Settings tab, index 3, without showing the hidden window; the tab is set back to
    // 0 afterwards for the slots that follow.
    m_app->trayMenu()->actions().at(2)->trigger();
    QCOMPARE(window->mainTabs()->currentIndex(), 3);
    QVERIFY(window->isHidden());
    window->mainTabs()->setCurrentIndex(0);
}

void TestApplication::openAppBringsMinimisedWindowForward()
{
    UI::PopoverWindow *window = m_app->popoverWindow();
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    m_app->trayMenu()->actions().at(0)->trigger();
    QTRY_VERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
}

void TestApplication::trayQuitEndsTheLoopWhileMinimised()
{
    UI::PopoverWindow *window = m_app->popoverWindow();
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    QVERIFY(!Services::PermissionService::instance().hasInputMonitoringPermission());
    QAction *quit = m_app->trayMenu()->actions().at(4);
    // Queued so that it fires inside runLoop's exec; quitting before the loop runs would have no
    // loop to end.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(runLoop(), 0);
    // The about-to-quit handling ran: the permission service let go of the back ends.
    QVERIFY(Services::PermissionService::instance().hasInputMonitoringPermission());
    // The application is destroyed here, after its loop has ended.
    m_app.reset();
}

CLOCKWARDEN_TEST_MAIN(TestApplication)
#include "tst_application.moc"

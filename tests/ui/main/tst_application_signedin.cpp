/*
 * Tests the main application object in one process that starts already signed in, with a system
 * tray and a FakeHrServer answering the configuration route. initTestCase signs in, installs hooks
 * that collect message-box texts and supply a fake platform integration, then builds and starts a
 * single Core::Application that every later slot shares, along with the SessionManager and
 * AppStateManager singletons and one log tail. Many slots drive the tray menu, the Settings tab or
 * the engine, then apply a configuration whose latest Linux client is "0.1.0" so that the next
 * slot finds no update forced. The slots run in declaration order, and the last one runs the event
 * loop to its end and destroys the application.
 */
#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "FakePlatformIntegration.h"
#include "LogTail.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "networking/ApiEndpoint.h"
#include "storage/LibSecretCredentialStore.h"
#include "storage/TokenStore.h"
#include "ui/main/Application.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/IdleDecisionDialog.h"
#include "ui/main/PopoverWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <qpa/qwindowsysteminterface.h>
#include <thread>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using Core::SessionManager;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;

namespace {

// Builds a configuration naming latest as the newest Linux client, with the idle action "ask" so
// that an idle spell pauses tracking and shows the decision dialog. In these tests "0.1.0" never
// forces an update and "9.9.9" does.
Models::RemoteConfig configWithLatest(const QString &latest)
{
    Models::RemoteConfig config;
    config.latestClientVersionLinux = latest;
    config.idleAction = u"ask"_s;
    return config;
}

// Runs handle on the idle-decision dialog once the engine's queued call has shown it; gives up
// after about five seconds.
void onIdleDialog(const std::function<void(UI::IdleDecisionDialog *)> &handle, int attempts = 500)
{
    // Polls through the event loop every 10 ms, because the dialog is shown by a queued call that
    // has not run yet when this is armed. With 500 attempts the last check comes about 5 s later;
    // with 1 it checks once and stops re-arming.
    QTimer::singleShot(10, [handle, attempts] {
        if (auto *dialog
            = qobject_cast<UI::IdleDecisionDialog *>(QApplication::activeModalWidget()))
            handle(dialog);
        else if (attempts > 1)
            onIdleDialog(handle, attempts - 1);
    });
}

// A failing QVERIFY here returns only from this helper; QtTest records the failure, but the
// calling slot carries on.
void startTracking()
{
    auto &engine = SessionManager::instance();
    engine.startTrackingWithoutProject();
    QVERIFY(engine.isTracking());
}

// An idle spell that ends with the company's action "ask": the engine pauses and asks.
void endIdleSpell()
{
    // invokeMethod reaches the slots by name through the meta-object and returns false if no such
    // invokable exists. Called on the engine's own thread, both run directly and in order, so the
    // engine sees the idle start and its end back to back.
    QVERIFY(QMetaObject::invokeMethod(&SessionManager::instance(), "onIdleDetected"));
    QVERIFY(QMetaObject::invokeMethod(&SessionManager::instance(), "onIdleEnded"));
}

} // namespace

// One start-up per process: signed in against the stand-in, with a tray.
class TestApplicationSignedIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsSignedInFetchesTheMissingConfigAtOnce();
    void idleDecision_data();
    void idleDecision();
    void forcedUpdateRejectsTheIdleDialog();
    void forcedUpdateRaisesOnce();
    void refreshedConfigCrossesToTheGuiThread();
    void trayCheckRunsOffTheGuiThread();
    void trayCheckOutcome_data();
    void trayCheckOutcome();
    void settingsShowsTheLatestAnswer_data();
    void settingsShowsTheLatestAnswer();
    void everyFetchedConfigurationReachesTheEngine_data();
    void everyFetchedConfigurationReachesTheEngine();
    void closeQuestionSaysWhatKeepsRunning_data();
    void closeQuestionSaysWhatKeepsRunning();
    void trayQuitWhileTrackingClosesTheInterval();

private:
    void answerWithLatest(const QString &latest);
    QString checkForUpdates();

    // Started once in initTestCase and shared by every slot; its scenario, faults, barriers and
    // request counts carry over from slot to slot unless a slot changes them.
    FakeHrServer m_server;
    // Texts passed to the message-box hook, which stands in for real boxes; checkForUpdates clears
    // it and then waits for the first entry.
    QStringList m_messages;
    // Built just before start-up, after the hooks are set, so that it captures the start-up line
    // counted in the first test.
    std::unique_ptr<LogTail> m_log;
    // Held by pointer so it is built after the hooks are installed and can be destroyed in
    // trayQuitWhileTrackingClosesTheInterval.
    std::unique_ptr<Core::Application> m_app;
};

// Order matters here: the sign-in is stored and the hooks installed before the application exists,
// and the 503 fault is queued before start(), so the fetch made at start-up meets it.
void TestApplicationSignedIn::initTestCase()
{
    QVERIFY(m_server.start());
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
    {
        Platform::LibSecretCredentialStore credentials;
        Storage::TokenStore tokens(&credentials);
        // Done in an inner scope, so the credential and token stores are gone before the
        // application is built.
        signIn(m_server, tokens);
    }
    // With a tray reported, closing the window asks a question instead of quitting, and the tray
    // menu exists for the update checks and Quit.
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return true; });
    Core::ApplicationTestHooks::setMessageBoxHandler(
            [this](Core::ApplicationTestHooks::MessageKind, const QString &text) {
                m_messages.append(text);
            });
    Core::ApplicationTestHooks::setPlatformIntegrationFactory(
            [] { return std::make_unique<TestSupport::FakePlatformIntegration>(); });
    // No cached configuration (as after a kill during the first fetch), and the service fails
    // the first fetch.
    m_server.addFault(FakeHrRoute::Configuration,
                      TestSupport::FakeHrFault::message(503, u"Down for maintenance"_s));
    m_log = std::make_unique<LogTail>();
    // As main does: the stored sign-in is read while the QApplication would still be built.
    Core::Application::startEarly();
    m_app = std::make_unique<Core::Application>();
    QVERIFY(m_app->start());
}

// Relies on the 503 fault from initTestCase: the start-up fetch is request 1 and fails, which
// disables Start. The Retry click makes request 2, which succeeds, so a configuration is stored,
// Start is enabled and the alert is hidden.
void TestApplicationSignedIn::startsSignedInFetchesTheMissingConfigAtOnce()
{
    QVERIFY(AppStateManager::instance().isAuthenticated());
    QCOMPARE(m_log->count(u"[INFO] [config]"_s, u"Tembrix Clockwarden Linux 1.4.4 starting"_s), 1);
    QVERIFY(m_messages.isEmpty());
    UI::PopoverWindow *window = m_app->popoverWindow();
    QCOMPARE(window->stack()->currentIndex(), 1);
    QVERIFY(AppStateManager::instance().hasRequiredPermissions());
    auto *start = window->findChild<QPushButton *>(u"Tracker_PrimaryButton"_s);
    auto *alert = window->findChild<QLabel *>(u"Tracker_AlertText"_s);
    auto *retry = window->findChild<QPushButton *>(u"Tracker_AlertRetryButton"_s);
    QVERIFY(start && alert && retry);

    // Fetched at start-up, not after the periodic refresh's first wait; the failure says why
    // Start is off.
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    QTRY_VERIFY(alert->text().contains(u"could not be loaded"_s));
    QVERIFY2(alert->text().startsWith(u"Start is off until your company's settings are loaded."_s),
             qPrintable(alert->text()));
    QVERIFY(alert->isVisibleTo(window));
    QVERIFY(retry->isVisibleTo(window));
    QVERIFY(!start->isEnabled());

    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(m_server.waitForRequests(2, FakeHrRoute::Configuration));
    QTRY_VERIFY(AppStateManager::instance().remoteConfig().has_value());
    QTRY_VERIFY(start->isEnabled());
    QVERIFY(!alert->isVisibleTo(window));
}

// With "closed" the button is empty, so the dialog is closed without an answer; the engine then
// stays paused and still waits for a decision.
void TestApplicationSignedIn::idleDecision_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("needsDecision");
    QTest::addColumn<QString>("status");
    QTest::newRow("continue") << u"IdleDecision_KeepButton"_s << true << false << false
                              << QString();
    QTest::newRow("stop") << u"IdleDecision_DiscardButton"_s << false << false << false
                          << u"Tracking stopped: idle"_s;
    QTest::newRow("closed") << QString() << true << true << true << QString();
}

void TestApplicationSignedIn::idleDecision()
{
    QFETCH(QString, button);
    QFETCH(bool, tracking);
    QFETCH(bool, paused);
    QFETCH(bool, needsDecision);
    QFETCH(QString, status);
    auto &engine = SessionManager::instance();
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    startTracking();

    bool shown = false;
    QString title;
    onIdleDialog([&](UI::IdleDecisionDialog *dialog) {
        shown = true;
        title = dialog->windowTitle();
        QCOMPARE(m_app->activeIdleDialog(), dialog);
        QCOMPARE(dialog->parentWidget(), m_app->popoverWindow());
        if (button.isEmpty())
            dialog->close();
        else
            dialog->findChild<QPushButton *>(button)->click();
    });
    endIdleSpell();
    // True straight after the idle spell, because the dialog appears later through a queued call,
    // while the engine is already waiting for a decision.
    QVERIFY(engine.needsIdleDecision());
    QTRY_VERIFY(shown);
    QTRY_VERIFY(!m_app->activeIdleDialog());
    // A desktop that finds two windows of one program with one title numbers the second.
    QVERIFY(title != m_app->popoverWindow()->windowTitle());
    QCOMPARE(engine.isTracking(), tracking);
    QCOMPARE(engine.isPaused(), paused);
    QCOMPARE(engine.needsIdleDecision(), needsDecision);
    if (!status.isEmpty())
        QCOMPARE(engine.statusMessage(), status);
    // Leaves the engine idle, so the next slot starts tracking from scratch.
    if (engine.isTracking())
        engine.stopTracking();
}

// The handler runs inside the dialog's own modal loop. A "9.9.9" configuration arriving there must
// close the dialog, stop tracking with "Update required", raise the window exactly once and switch
// its stack to page 2.
void TestApplicationSignedIn::forcedUpdateRejectsTheIdleDialog()
{
    auto &engine = SessionManager::instance();
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    const int raisedBefore = m_app->forceUpdateRaiseCount();
    startTracking();

    bool shown = false;
    onIdleDialog([&](UI::IdleDecisionDialog *) {
        shown = true;
        // A refreshed configuration arrives while the dialog's own loop runs.
        m_app->applyRefreshedConfig(configWithLatest(u"9.9.9"_s));
    });
    endIdleSpell();
    QTRY_VERIFY(shown);
    QTRY_VERIFY(!m_app->activeIdleDialog());
    QVERIFY(!engine.isTracking());
    QCOMPARE(engine.statusMessage(), u"Tracking stopped: Update required"_s);
    QCOMPARE(m_app->forceUpdateRaiseCount(), raisedBefore + 1);
    QTRY_COMPARE(m_app->popoverWindow()->stack()->currentIndex(), 2);
    QVERIFY(m_app->popoverWindow()->isVisible());
}

void TestApplicationSignedIn::forcedUpdateRaisesOnce()
{
    // Starts from a state with no update forced, so the raise counter's base is taken before any
    // forcing.
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
    const int base = m_app->forceUpdateRaiseCount();
    const QList<QPair<QString, int>> steps{
        { u"9.9.9"_s, 1 }, { u"9.9.9"_s, 1 }, { u"0.1.0"_s, 1 }, { u"9.9.9"_s, 2 }
    };
    // Traced: "9.9.9" raises once (1); the same again adds nothing (1); "0.1.0" lifts the forcing
    // (1); "9.9.9" again raises a second time (2).
    for (const auto &[latest, raises] : steps) {
        m_app->applyRefreshedConfig(configWithLatest(latest));
        QCoreApplication::processEvents();
        QCOMPARE(m_app->forceUpdateRaiseCount() - base, raises);
    }
    // The engine's queued call arriving while an update is forced shows nothing.
    auto shown = std::make_shared<bool>(false);
    // Only one check, 10 ms on. If presentIdleDecision showed the dialog modally, its loop would
    // run that check, which sets the flag and rejects the dialog. The shared_ptr keeps the flag
    // alive if the check fires after the slot has returned.
    onIdleDialog(
            [shown](UI::IdleDecisionDialog *dialog) {
                *shown = true;
                dialog->reject();
            },
            1);
    m_app->presentIdleDecision();
    QVERIFY(!*shown);
    QVERIFY(!m_app->activeIdleDialog());
    // Lifts the forced update so later slots can track.
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
}

// Calls the refresh handler from a plain std::thread and joins it first; QTRY_VERIFY then spins
// the event loop so that work queued to the GUI thread can land and store the 17-minute threshold.
void TestApplicationSignedIn::refreshedConfigCrossesToTheGuiThread()
{
    Models::RemoteConfig config = configWithLatest(u"0.1.0"_s);
    config.idleMinutesThreshold = 17;
    std::thread refresher([&] { m_app->onRemoteConfigRefreshed(config); });
    refresher.join();
    auto &state = AppStateManager::instance();
    QTRY_VERIFY(state.remoteConfig() && state.remoteConfig()->idleMinutesThreshold == 17);
}

// Changes only the latest_client_version_linux entry; other configuration entries stay as earlier
// slots left them.
void TestApplicationSignedIn::answerWithLatest(const QString &latest)
{
    m_server.updateScenario([&](TestSupport::FakeHrScenario &scenario) {
        scenario.configuration.insert(u"latest_client_version_linux"_s, latest);
    });
}

// Triggers the tray menu's action at index 1 and returns the first message-box text, or "<no
// answer>" if none arrives within 10 s.
QString TestApplicationSignedIn::checkForUpdates()
{
    m_messages.clear();
    m_app->trayMenu()->actions().at(1)->trigger();
    if (!QTest::qWaitFor([&] { return !m_messages.isEmpty(); }, 10000))
        return u"<no answer>"_s;
    return m_messages.first();
}

// A barrier of 2 holds the first answer until a second request comes. The ticking timer shows the
// GUI thread keeps running while the fetch is held; triggering the action and calling the slot
// again while the check runs must send no second request. Clearing the barrier releases the one
// answer.
void TestApplicationSignedIn::trayCheckRunsOffTheGuiThread()
{
    answerWithLatest(u"0.1.0"_s);
    m_server.clearRequests();
    // The first answer is held until a second request comes, which must never happen.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    m_messages.clear();
    QAction *check = m_app->trayMenu()->actions().at(1);
    check->trigger();
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));

    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(m_app->isCheckingForUpdates());
    QVERIFY(!check->isEnabled());
    check->trigger();
    m_app->onTrayCheckForUpdatesTriggered();
    QTest::qWait(100);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 1);
    QVERIFY(m_messages.isEmpty());

    m_server.clearBarriers();
    QTRY_COMPARE(m_messages, QStringList{ u"You\u2019re up to date."_s });
    QVERIFY(check->isEnabled());
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 1);
}

void TestApplicationSignedIn::trayCheckOutcome_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("text");
    QTest::newRow("up to date") << u"0.1.0"_s << true << u"You\u2019re up to date."_s;
    QTest::newRow("newer") << u"9.9.9"_s << true << u"A newer version is available."_s;
    QTest::newRow("server down") << u"0.1.0"_s << false << u"Failed to check for updates."_s;
}

// For "server down", listening stops before the check so the fetch fails, and resumes afterwards
// so later slots can reach the server. Resetting to "0.1.0" undoes the forced update the "newer"
// row would leave behind.
void TestApplicationSignedIn::trayCheckOutcome()
{
    QFETCH(QString, latest);
    QFETCH(bool, serverUp);
    QFETCH(QString, text);
    answerWithLatest(latest);
    if (!serverUp)
        m_server.stopListening();
    QCOMPARE(checkForUpdates(), text);
    if (!serverUp)
        QVERIFY(m_server.resumeListening());
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
}

// The Settings label's texts use a plain apostrophe, while the tray's message-box text uses
// U+2019.
void TestApplicationSignedIn::settingsShowsTheLatestAnswer_data()
{
    // Settings asks first, the tray later; Settings then shows the tray's answer.
    QTest::addColumn<QString>("settingsLatest");
    QTest::addColumn<QString>("settingsText");
    QTest::addColumn<QString>("trayLatest");
    QTest::addColumn<QString>("trayText");
    QTest::newRow("up to date after update required")
            << u"9.9.9"_s << u"Update required."_s << u"0.1.0"_s << u"You're up to date."_s;
    QTest::newRow("update required after up to date")
            << u"0.1.0"_s << u"You're up to date."_s << u"9.9.9"_s << u"Update required."_s;
}

void TestApplicationSignedIn::settingsShowsTheLatestAnswer()
{
    QFETCH(QString, settingsLatest);
    QFETCH(QString, settingsText);
    QFETCH(QString, trayLatest);
    QFETCH(QString, trayText);
    QWidget *settings = m_app->popoverWindow()->mainTab(3);
    auto *button = settings->findChild<QPushButton *>(u"Settings_CheckUpdateButton"_s);
    auto *label = settings->findChild<QLabel *>(u"Settings_UpdateStatusLabel"_s);
    QVERIFY(button && label);

    answerWithLatest(settingsLatest);
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), settingsText, 10000);
    answerWithLatest(trayLatest);
    QVERIFY(checkForUpdates() != u"<no answer>"_s);
    // Compared at once, without waiting: the tray's answer must already have reached the Settings
    // label by the time the tray's message came.
    QCOMPARE(label->text(), trayText);

    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
}

void TestApplicationSignedIn::everyFetchedConfigurationReachesTheEngine_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("tray's Check for Updates") << u"tray"_s;
    QTest::newRow("Settings' Check update") << u"settings"_s;
    QTest::newRow("periodic refresh") << u"refresh"_s;
}

// Each row fetches a configuration whose idle action is "stop" by another path; the periodic
// refresh is played by calling the refresh handler from a separate thread. Whatever the path, the
// engine must then end the session on an idle spell without asking. The server scenario and the
// applied configuration are both put back to "ask" at the end.
void TestApplicationSignedIn::everyFetchedConfigurationReachesTheEngine()
{
    QFETCH(QString, path);
    auto &engine = SessionManager::instance();
    // The rules the engine tracks by: ask after idleness.
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();

    // The company now stops a session after idleness.
    m_server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        scenario.configuration.insert(u"latest_client_version_linux"_s, u"0.1.0"_s);
        scenario.configuration.insert(u"idle_action"_s, u"stop"_s);
    });
    if (path == u"tray"_s) {
        QCOMPARE(checkForUpdates(), u"You\u2019re up to date."_s);
    } else if (path == u"settings"_s) {
        QWidget *settings = m_app->popoverWindow()->mainTab(3);
        auto *button = settings->findChild<QPushButton *>(u"Settings_CheckUpdateButton"_s);
        auto *label = settings->findChild<QLabel *>(u"Settings_UpdateStatusLabel"_s);
        QVERIFY(button && label);
        label->clear();
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), u"You're up to date."_s, 10000);
    } else {
        Models::RemoteConfig config = configWithLatest(u"0.1.0"_s);
        config.idleAction = u"stop"_s;
        std::thread refresher([&] { m_app->onRemoteConfigRefreshed(config); });
        refresher.join();
    }
    auto &state = AppStateManager::instance();
    QTRY_COMPARE(state.remoteConfig().value_or(Models::RemoteConfig()).idleAction,
                 std::optional(u"stop"_s));

    // What the window shows is what the engine does: the idle spell ends the session unasked.
    bool asked = false;
    // Armed before tracking starts, so any dialog the idle spell showed would be caught and
    // rejected rather than left blocking.
    onIdleDialog([&asked](UI::IdleDecisionDialog *dialog) {
        asked = true;
        dialog->reject();
    });
    startTracking();
    endIdleSpell();
    QTRY_VERIFY(!engine.isTracking());
    QCOMPARE(engine.statusMessage(), u"Tracking stopped: idle"_s);
    QVERIFY(!asked);

    m_server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        scenario.configuration.insert(u"idle_action"_s, u"ask"_s);
    });
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
}

// In "stopped while asked" tracking is stopped while the question is open and the label read
// afterwards, so the explanation must follow the engine's state at that moment.
void TestApplicationSignedIn::closeQuestionSaysWhatKeepsRunning_data()
{
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<bool>("stopWhileAsked");
    QTest::addColumn<QString>("explanation");
    const QString keepsRunning = u"Tracking keeps running whether you minimize the window or hide "
                                 u"it to the system tray."_s;
    const QString nothingTracked = u"Nothing is being tracked. Minimize the window or hide it to "
                                   u"the system tray to keep the app at hand."_s;
    QTest::newRow("tracking") << true << false << keepsRunning;
    QTest::newRow("nothing tracked") << false << false << nothingTracked;
    QTest::newRow("stopped while asked") << true << true << nothingTracked;
}

// The window's own close button, with a tray: the question says what minimising keeps.
void TestApplicationSignedIn::closeQuestionSaysWhatKeepsRunning()
{
    QFETCH(bool, tracking);
    QFETCH(bool, stopWhileAsked);
    QFETCH(QString, explanation);
    auto &engine = SessionManager::instance();
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
    if (tracking)
        startTracking();
    UI::PopoverWindow *window = m_app->popoverWindow();
    window->showAndActivate();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Windows of tests beside this one may hold the X focus; the question needs only Qt's own.
    if (!QTest::qWaitForWindowActive(window, 2000))
        QApplication::setActiveWindow(window);

    QString said;
    QTimer poll;
    poll.setInterval(10);
    // The close below is delivered synchronously and returns only once it has been handled,
    // including the question's own modal loop, so this timer running inside that loop answers it
    // with Cancel.
    connect(&poll, &QTimer::timeout, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        poll.stop();
        if (stopWhileAsked)
            engine.stopTracking();
        said = dialog->findChild<QLabel *>(u"CloseQuestion_Explanation"_s)->text();
        dialog->findChild<QPushButton *>(u"CloseQuestion_CancelButton"_s)->click();
    });
    poll.start();
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window->windowHandle());
    QCOMPARE(said, explanation);
    // Cancel must leave the window open.
    QVERIFY(window->isVisible());
    if (engine.isTracking())
        engine.stopTracking();
}

// Quit, the tray menu's action at index 4, is triggered from a zero timer, so it runs inside
// exec() below; quitting while tracking must end exec() with 0 and log that the interval was
// closed. The watchdog's 99 turns a hang into a failed comparison. The application is destroyed
// and the endpoint override cleared, so this slot stays last.
void TestApplicationSignedIn::trayQuitWhileTrackingClosesTheInterval()
{
    m_app->applyRefreshedConfig(configWithLatest(u"0.1.0"_s));
    QCoreApplication::processEvents();
    startTracking();
    QAction *quit = m_app->trayMenu()->actions().at(4);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Only a hang trips it: quitting takes its time on a busy machine.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(m_log->contains(u"[INFO] [session]"_s,
                            u"Tracking interval closed on app termination"_s));
    m_app.reset();
    Networking::ApiEndpoint::saveOverride(std::nullopt);
}

CLOCKWARDEN_TEST_MAIN(TestApplicationSignedIn)
#include "tst_application_signedin.moc"

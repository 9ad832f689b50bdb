#include "FakePlatformIntegration.h"
#include "LogTail.h"
#include "SelfProcess.h"
#include "SmallDisk.h"
#include "TestEnvironment.h"

#include "core/SessionManager.h"
#include "networking/ApiEndpoint.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/StopRecord.h"
#include "storage/StoreTestHooks.h"
#include "time/Clock.h"
#include "ui/main/Application.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/PopoverWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <QGuiApplication>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

const auto kStuckPoolRole = u"--child-stuck-pool"_s;
const auto kRestartRole = u"--child-restart"_s;
const auto kTrackingRole = u"--child-tracking"_s;
const auto kLoseDisplayRole = u"--child-tracking-lose-display"_s;
const auto kStopOnFullHomeRole = u"--child-stop-on-a-full-home"_s;

// Room for the database of a short session, and no more.
constexpr qint64 smallHomeBytes = 2 * 1024 * 1024;

// Breaks the X connection under Qt's feet, as a display server that goes away does.
void breakDisplayConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        ::shutdown(xcb_get_file_descriptor(x11->connection()), SHUT_RDWR);
}

// The child's part of a Stop on a full home: a moment of work, then the home runs full and the
// user clicks Stop. With "after" it says "stopped <id> <end>" once the stop is through; with
// "racing" it says "clicking <id> <moment>" first and clicks the given milliseconds later, as a
// click and the desktop's SIGTERM that arrive together, in either order.
void stopOnAFullHome(Core::Application &application, Core::SessionManager &engine)
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(kStopOnFullHomeRole);
    const bool racing = arguments.value(at + 1) == u"racing"_s;
    const int clickDelayMs = arguments.value(at + 2).toInt();
    QTimer::singleShot(100, &application, [&application, &engine, racing, clickDelayMs] {
        const QUuid id = engine.activeSession()->id;
        if (!TestSupport::SmallDisk::fillFolder(Platform::Paths::dataDir())) {
            std::printf("not filled\n");
            std::fflush(stdout);
            return;
        }
        auto *stop = application.popoverWindow()->mainTab(0)->findChild<QPushButton *>(
                u"Tracker_StopButton"_s);
        const auto click = [stop, id] {
            stop->click();
            const std::optional<QDateTime> end = Storage::StopRecord::read(id);
            std::printf("stopped %s %s\n", qPrintable(id.toString(QUuid::WithoutBraces)),
                        end ? qPrintable(end->toString(Qt::ISODateWithMs)) : "-");
            std::fflush(stdout);
        };
        if (!racing)
            return click();
        std::printf("clicking %s %s\n", qPrintable(id.toString(QUuid::WithoutBraces)),
                    qPrintable(Time::Clock::nowUtc().toString(Qt::ISODateWithMs)));
        std::fflush(stdout);
        QTimer::singleShot(clickDelayMs, stop, click);
    });
}

// The child: the real application object over fakes, ended one way or the other. Its status is
// what exec() returned unless shutdown ended the process itself.
int runChild(int argc, char **argv, const QString &role)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Core::ApplicationTestHooks::setSystemTrayAvailable([] { return false; });
    Core::ApplicationTestHooks::setMessageBoxHandler(
            [](Core::ApplicationTestHooks::MessageKind, const QString &) {});
    Core::ApplicationTestHooks::setPlatformIntegrationFactory(
            [] { return std::make_unique<TestSupport::FakePlatformIntegration>(); });
    Core::Application application;
    if (!application.start())
        return 2;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    const bool tracking
            = role == kTrackingRole || role == kLoseDisplayRole || role == kStopOnFullHomeRole;
    // Only a hang trips it: a sanitized child on a loaded machine can take seconds to restart.
    watchdog.start(60000);

    if (tracking) {
        auto &engine = Core::SessionManager::instance();
        engine.startTrackingWithoutProject();
        if (!engine.isTracking()) {
            std::printf("not tracking: %s\n", qPrintable(engine.statusMessage()));
            return 4;
        }
        std::printf("tracking\n");
        std::fflush(stdout);
        if (role == kLoseDisplayRole)
            QTimer::singleShot(200, [] { breakDisplayConnection(); });
        if (role == kStopOnFullHomeRole)
            stopOnAFullHome(application, engine);
    } else if (role == kStuckPoolRole) {
        // Outlasts the shutdown's wait however late the shutdown comes.
        QThreadPool::globalInstance()->start([] { QThread::sleep(3600); });
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    } else {
        // Settings' "Restart" while the popover is minimised.
        UI::PopoverWindow *window = application.popoverWindow();
        window->showMinimized();
        auto *restart = window->mainTab(3)->findChild<QPushButton *>(u"Settings_RestartButton"_s);
        if (!restart)
            return 3;
        QTimer::singleShot(100, restart, &QPushButton::click);
    }
    const int status = QApplication::exec();
    std::printf("exec returned %d\n", status);
    return status;
}

} // namespace

class TestApplicationShutdown : public QObject
{
    Q_OBJECT

private slots:
    void stuckPoolTaskEndsTheProcess();
    void settingsRestartEndsTheLoopWhileMinimised();
    void terminationSignalClosesTheInterval_data();
    void terminationSignalClosesTheInterval();
    void stopOnAFullHomeHoldsThroughTerminationSignal_data();
    void stopOnAFullHomeHoldsThroughTerminationSignal();
};

void TestApplicationShutdown::terminationSignalClosesTheInterval_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << kTrackingRole << SIGTERM << 0;
    QTest::newRow("SIGINT") << kTrackingRole << SIGINT << 0;
    QTest::newRow("SIGHUP") << kTrackingRole << SIGHUP << 0;
    // Qt itself ends the process, with status 1, when the display connection breaks.
    QTest::newRow("display connection lost") << kLoseDisplayRole << 0 << 1;
}

void TestApplicationShutdown::terminationSignalClosesTheInterval()
{
    QFETCH(QString, role);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    {
        Storage::SQLiteStore store;
        store.removeActiveSession();
    }
    LogTail log;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { role });
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 30000);
    QCOMPARE(child.readLine().trimmed(), "tracking"_ba);

    const QDateTime sent = QDateTime::currentDateTimeUtc();
    if (signalNumber != 0)
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);

    // Kept for recovery, as Quit leaves it, with the interval closed when the signal came.
    Storage::SQLiteStore store;
    const std::optional<Models::Session> session = store.loadActiveSession();
    QVERIFY(session);
    QCOMPARE(session->intervals.size(), 1);
    const std::optional<QDateTime> stopped = session->intervals.first().stoppedAt;
    QVERIFY(stopped);
    QVERIFY2(qAbs(stopped->msecsTo(sent)) < 5000,
             qPrintable(stopped->toString(Qt::ISODateWithMs) + u" vs "_s
                        + sent.toString(Qt::ISODateWithMs)));
    QVERIFY(log.contains(u"[INFO] [session]"_s, u"Tracking interval closed on app termination"_s));
}

void TestApplicationShutdown::stopOnAFullHomeHoldsThroughTerminationSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("racing");
    QTest::addColumn<int>("runs");
    // Runs enough to meet a fault of one run in five all but surely (0.8^15 < 4%, 0.8^20 < 2%).
    QTest::newRow("SIGTERM after the stop") << SIGTERM << false << 15;
    QTest::newRow("SIGTERM as the stop is clicked") << SIGTERM << true << 20;
    QTest::newRow("SIGKILL after the stop") << SIGKILL << false << 3;
}

// A Stop clicked on a full home (settings and data on one disk), the program ended by a signal,
// room made, the program started again: the session ends when the user stopped it. Where the
// signal came first, the stop never happened and the session is offered again as the Part has
// it, but its time runs up to the signal, not to an older heartbeat marker.
void TestApplicationShutdown::stopOnAFullHomeHoldsThroughTerminationSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, racing);
    QFETCH(int, runs);
    // Last, once the disk is gone: the preferences of the machine's disk again.
    const auto reopenPreferences = qScopeGuard([] { Storage::PreferencesTestHooks::reopen(); });
    int stopsFirst = 0;
    for (int run = 0; run < runs; ++run) {
        const QString context = u"run %1 of %2"_s.arg(run + 1).arg(runs);
        TestSupport::SmallDisk disk(Platform::Paths::dataDir(), smallHomeBytes);
        if (!disk.isMounted())
            QSKIP("mounting a small disk needs root");
        QVERIFY(disk.share(Platform::Paths::configDir()));
        Storage::PreferencesTestHooks::reopen();
        // A company's endpoint is stored: the next start recovers what was left.
        Networking::ApiEndpoint::saveOverride(QUrl(u"https://acme.example/api/v1/"_s));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The click's delay moves over a few milliseconds, so that it meets the signal on
        // either side.
        child.start(QCoreApplication::applicationFilePath(),
                    { kStopOnFullHomeRole, racing ? u"racing"_s : u"after"_s,
                      QString::number(run % 5 * 4) });
        QVERIFY(child.waitForStarted());
        const QByteArray cue = racing ? "clicking" : "stopped";
        QByteArray said;
        // Read as soon as it is written, not at a poll's pace: the signal follows at once.
        while (!said.contains(cue) && child.state() == QProcess::Running) {
            child.waitForReadyRead(30000);
            said += child.readAll();
        }
        QVERIFY2(said.contains(cue), qPrintable(context + u": "_s + QString::fromUtf8(said)));
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
        QVERIFY(child.waitForFinished(30000));
        said += child.readAll();
        // "<cue> <session id> <moment>": the id, and the moment as a date-time.
        const auto fromLine = [&said](const QByteArray &word) {
            const QList<QByteArray> words
                    = said.mid(said.indexOf(word)).split('\n').constFirst().split(' ');
            return std::pair(
                    QUuid::fromString(QString::fromLatin1(words.value(1))),
                    QDateTime::fromString(QString::fromLatin1(words.value(2)), Qt::ISODateWithMs));
        };
        const auto [id, moment] = fromLine(cue);
        QVERIFY2(!id.isNull() && moment.isValid(), said.constData());
        const bool stopped = said.contains("stopped");
        const QDateTime clicked = stopped ? fromLine("stopped").second : QDateTime();

        disk.makeRoom();
        Storage::PreferencesTestHooks::reopen();
        Core::Log::install();
        LogTail log;
        Storage::SQLiteStore store;
        store.setDomainKey(Networking::ApiEndpoint::domainKey());
        TestSupport::FakePlatformIntegration platform;
        Core::SessionManager engine{ Core::SessionManager::TestInstance() };
        engine.initialize(&store, &platform);
        if (stopped) {
            ++stopsFirst;
            // The user stopped it: it is not offered again, and it ends at the click.
            QVERIFY2(!engine.interruptedSession(), qPrintable(context));
            QCOMPARE(store.loadActiveSessions().size(), 0);
            QCOMPARE(store.sessionSummaries(clicked.addDays(-1), clicked.addDays(1)).size(), 1);
            QVERIFY2(log.contains(u"[INFO] [session]"_s,
                                  u"Completed session %1, stopped at %2 by an earlier run"_s.arg(
                                          id.toString(QUuid::WithoutBraces),
                                          clicked.toString(Qt::ISODateWithMs))),
                     qPrintable(context + u": "_s + QString::fromUtf8(said)));
            QCOMPARE(Storage::StopRecord::read(id), std::nullopt);
        } else {
            // The signal came first: the session is offered, and resumed it counts its time up to
            // the signal, which came after the child said it was clicking.
            const std::optional<Models::Session> offered = engine.interruptedSession();
            QVERIFY2(offered && offered->id == id, qPrintable(context));
            engine.resumeInterruptedSession();
            const std::optional<Models::Session> resumed = engine.activeSession();
            QVERIFY(resumed);
            QCOMPARE(resumed->intervals.size(), 2);
            const std::optional<QDateTime> end = resumed->intervals.constFirst().stoppedAt;
            QVERIFY(end);
            QVERIFY2(*end >= moment,
                     qPrintable(u"%1: the interval ends at %2, before the signal at %3"_s.arg(
                             context, end->toString(Qt::ISODateWithMs),
                             moment.toString(Qt::ISODateWithMs))));
            engine.stopTracking(u"Session ended"_s);
        }
        Networking::ApiEndpoint::saveOverride(std::nullopt);
    }
    std::fprintf(stderr, "%d of %d runs: the stop came before the signal\n", stopsFirst, runs);
}

void TestApplicationShutdown::stuckPoolTaskEndsTheProcess()
{
    LogTail log;
    const TestSupport::SelfProcessResult result = TestSupport::runSelf({ kStuckPoolRole });
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 75);
    QVERIFY(!result.standardOutput.contains("exec returned"));
    QVERIFY(log.contains(u"[WARN] [upload]"_s,
                         u"Application::shutdown: thread pool busy after 5s; exiting immediately "
                         u"without static destruction"_s));
}

void TestApplicationShutdown::settingsRestartEndsTheLoopWhileMinimised()
{
    const TestSupport::SelfProcessResult result = TestSupport::runSelf({ kRestartRole });
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.standardOutput.contains("exec returned 0"), result.standardError.constData());
    QCOMPARE(result.exitCode, 0);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == kStuckPoolRole || argument == kRestartRole || argument == kTrackingRole
            || argument == kLoseDisplayRole || argument == kStopOnFullHomeRole)
            return runChild(argc, argv, argument);
    }
    // Before any thread: the small disks are this process's own mounts, and its children's.
    TestSupport::SmallDisk::enterPrivateMounts();
    return TestSupport::runTest<QApplication, TestApplicationShutdown>(argc, argv);
}

#include "tst_application_shutdown.moc"

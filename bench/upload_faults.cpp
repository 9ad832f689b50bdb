// The upload queue and the live heartbeat against the faults of a hard day, counted the way the
// stand-in sees them: requests per task, tasks dropped, what the log said. Not a Google Benchmark
// program and not a test: it prints figures, for the same scenario run on two builds (before and
// after a change). Run from a release build as root (the small disks are tmpfs mounts in the
// program's own mount namespace):
//
//   build/release/bench/upload_faults <scenario>
//
// Scenarios:
//   disk        300 queued heartbeats drained by the real worker at 20 ms a request while the
//               data folder sits on a 16 MiB disk with 300 KiB free (the write-ahead journal
//               fills it); 40 s like that, then the room comes back and the drain may finish.
//   redirect302, redirect303
//               every upload answered with a same-origin redirect to a sign-in page that answers
//               200; five tasks (start, heartbeat, segment batch, two screenshots), ten passes.
//   held429, held401, heldCrossOrigin, heldTooLarge
//               a refusal that says nothing about the task, answered to every upload request; the
//               same five tasks, the worker's passes run back to back on the upload clock, which
//               moves by the wait each pass returns (ten simulated minutes).
//   stallHang, stallPartial, stallTrickle
//               one queued heartbeat whose answer never comes, stops half way, or arrives at one
//               byte a second: how long the worker is held (real time).
//   slowUpload  one 16 MiB screenshot to a server that reads 80 KiB a second: whether it gets
//               through, and in how many requests (real time, a few minutes).
//   capture     the session engine with a 5 s capture timer while the server holds every live
//               heartbeat without answering: captures and heartbeats in 60 s (real time).
//   captureEnospc
//               a screenshot saved on a disk with 8 KiB left: the reason the save gives.
//   stopHome    settings and data on one 2 MiB disk: a child run tracks 330 s (on a test clock),
//               the disk fills, the user stops, the run ends at once (as SIGTERM or a crash);
//               the next run, still full, then with room: how the session ends.
//   gateway404, gateway403, gateway413, gateway200, gateway403one, outage, startOrder
//               behind nginx (tests/support/NginxGateway.h): its own 404 page to heartbeats, its
//               403 page to every upload, its 413 for bodies over 16 KiB, a sign-in page with 200
//               to every upload, its 403 page to screenshots alone while the rest goes (and what
//               the user is told), its 502 while the stand-in is down, and the order of a new
//               session's start and first heartbeat after an outage; on the program's clock
//               (upload_faults_gateway.cpp).
//   restartQuiet
//               work queued nine minutes before the run, the service unreachable: what the user
//               is told in the run's first three minutes.
//   clock       failed uploads while the wall clock is set back or forward: how long after the
//               service recovers each task goes, in elapsed time.

#include "upload_faults_world.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "FakePlatformIntegration.h"
#include "FakeScreenCapturer.h"
#include "SmallDisk.h"
#include "TestClock.h"

#include "core/SessionManager.h"
#include "models/HeartbeatPayload.h"
#include "models/Interval.h"
#include "models/Session.h"
#include "models/StartSessionPayload.h"
#include "models/UploadTask.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "networking/NetworkMonitor.h"
#include "services/server/AuthNotifications.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/StoreTestHooks.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace UploadFaults;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::RecordedRequest;

namespace {

// --- disk -----------------------------------------------------------------------------------

int runDisk()
{
    constexpr int tasks = 300;
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 16 * 1024 * 1024);
    if (!disk.isMounted()) {
        say(u"disk: needs root (a tmpfs in a private mount namespace)"_s);
        return 1;
    }
    World world;
    if (!world.start())
        return 1;
    world.server.addFault(FakeHrRoute::Any, FakeHrFault::delay(20).repeated(-1));
    QSet<QString> all;
    for (int n = 0; n < tasks; ++n) {
        const Models::Session session = newSession();
        all.insert(session.id.toString(QUuid::WithoutBraces));
        world.store->enqueueUpload(
                task(Models::UploadTaskType::heartbeat, session.id, 100,
                     Models::buildHeartbeatPayload(session, u"completed"_s,
                                                   Services::ApiTimezone::zone())));
    }
    // The journal starts empty, so that the drain's commits must grow it.
    sql(u"PRAGMA wal_checkpoint(TRUNCATE);"_s);
    if (!disk.fill(300 * 1024)) {
        say(u"disk: could not fill the small disk"_s);
        return 1;
    }
    const auto counts = [&world] {
        QMap<QString, int> perTask;
        for (const RecordedRequest &request : world.server.requests(FakeHrRoute::Heartbeat))
            ++perTask[sessionOf(request)];
        return perTask;
    };
    const auto report = [&](const QString &phase, double seconds) {
        const QMap<QString, int> perTask = counts();
        QList<int> copies = perTask.values();
        std::sort(copies.begin(), copies.end(), std::greater<>());
        int total = 0;
        int beyondTwo = 0;
        for (int count : copies) {
            total += count;
            beyondTwo += count > 2 ? 1 : 0;
        }
        say(u"  %1 (%2 s): %3 requests for %4 distinct tasks; most copies of one task: %5; "
            "tasks sent more than twice: %6; queued rows left: %7; worker CPU %8 ms"_s.arg(phase)
                    .arg(seconds, 0, 'f', 1)
                    .arg(total)
                    .arg(perTask.size())
                    .arg(copies.mid(0, 3).isEmpty() ? u"-"_s : QString::number(copies.constFirst()))
                    .arg(beyondTwo)
                    .arg(queued())
                    .arg(workerCpuMs(), 0, 'f', 0));
        return perTask;
    };

    say(u"disk: %1 heartbeats, 20 ms a request, 16 MiB disk with 300 KiB free"_s.arg(tasks));
    QElapsedTimer clock;
    clock.start();
    Services::UploadService::instance().start(world.store.get());
    waitMs(40000);
    report(u"while the disk is full"_s, clock.elapsed() / 1000.0);
    reportLog(u"while full"_s);
    disk.makeRoom();
    // What the session engine's retry does while the store reports a fault.
    world.store->checkWritesWork();
    waitUntil([&] { return queued() == 0; }, 60000);
    const QMap<QString, int> perTask
            = report(u"after the room came back"_s, clock.elapsed() / 1000.0);
    Services::UploadService::instance().stop();
    int lost = 0;
    for (const QString &id : all)
        lost += perTask.contains(id) ? 0 : 1;
    say(u"  tasks never delivered: %1 (queued rows left %2)"_s.arg(lost).arg(queued()));
    reportLog(u"whole run"_s);
    return 0;
}

int runHeld(const QString &kind)
{
    World world;
    if (!world.start())
        return 1;
    RefresherStub refresher;
    QString what;
    std::optional<double> retryAfter;
    const QList<FakeHrRoute> routes{ FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                     FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots };
    for (FakeHrRoute route : routes) {
        FakeHrFault fault;
        if (kind == "held429"_L1) {
            fault = FakeHrFault::answer(429, R"({"message":"Too many requests"})");
            fault.retryingAfter("30");
            what = u"429 with Retry-After: 30"_s;
            retryAfter = 30;
        } else if (kind == "held401"_L1) {
            fault = FakeHrFault::answer(401, R"({"message":"Unauthenticated."})");
            what = u"401 that a working token refresh does not mend"_s;
        } else if (kind == "heldCrossOrigin"_L1) {
            fault = FakeHrFault::redirect(
                    307, "http://127.0.0.2:" + QByteArray::number(world.server.port()) + "/x");
            what = u"307 to another origin"_s;
        } else {
            fault = FakeHrFault::hugeBody(33 * 1024 * 1024);
            what = u"200 with a 33 MiB answer (over the 32 MiB bound)"_s;
        }
        world.server.addFault(route, fault.repeated(-1));
    }
    if (kind == "held401"_L1) {
        refresher.action = [&world] { signIn(world.server, world.tokens); };
        Networking::APIClient::setTokenRefresher(&refresher);
    }
    const QStringList files = world.queueFiveTasks();
    say(u"%1: every upload answered %2; 5 tasks; 600 simulated seconds"_s.arg(kind, what));
    const QList<double> times = runPasses(world, 600);
    // Every answer names the same wait: a request less than that after the one before is early.
    int early = 0;
    for (qsizetype i = 1; retryAfter && i < times.size(); ++i)
        early += times.at(i) - times.at(i - 1) < *retryAfter ? 1 : 0;
    QStringList firstTimes;
    for (double t : times.mid(0, 12))
        firstTimes.append(QString::number(t, 'f', 0));
    say(u"  upload requests: %1 (at simulated seconds %2%3)"_s.arg(times.size())
                .arg(firstTimes.join(u", "_s), times.size() > 12 ? u", …"_s : QString()));
    if (retryAfter)
        say(u"  requests sent while a Retry-After was running: %1"_s.arg(early));
    if (kind == "held401"_L1)
        say(u"  token refreshes: %1"_s.arg(refresher.calls));
    int filesLeft = 0;
    for (const QString &file : files)
        filesLeft += QFile::exists(file) ? 1 : 0;
    say(u"  queue at the end: %1; screenshot files left: %2 of 2"_s.arg(queueRows())
                .arg(filesLeft));
    reportLog(kind);
    Services::UploadServiceTestHooks::setStore(Services::UploadService::instance(), nullptr);
    Networking::APIClient::setTokenRefresher(nullptr);
    return 0;
}

int runRedirect(int status)
{
    World world;
    if (!world.start())
        return 1;
    world.server.serveFile(u"login.html"_s, "<html>Sign in</html>");
    const QByteArray target = world.server.origin().toEncoded() + "/files/login.html";
    for (FakeHrRoute route : { FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                               FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots }) {
        world.server.addFault(route, FakeHrFault::redirect(status, target).repeated(-1));
    }
    const QStringList files = world.queueFiveTasks();
    say(u"redirect%1: every upload answered %1 to the same host's sign-in page (200); 5 "
        "tasks; 600 simulated seconds"_s.arg(status));
    const QList<double> times = runPasses(world, 600);
    say(u"  upload requests (POST to an upload endpoint): %1; every request the stand-in "
        "saw:"_s.arg(times.size()));
    reportRequests(world.server.requests());
    int filesLeft = 0;
    for (const QString &file : files)
        filesLeft += QFile::exists(file) ? 1 : 0;
    say(u"  queue at the end: %1; screenshot files left: %2 of 2; segments marked sent: %3"_s
                .arg(queueRows())
                .arg(filesLeft)
                .arg(sql(u"SELECT COUNT(*) FROM activity_segments WHERE uploaded_at IS NOT NULL;"_s)
                             .value(0, u"?"_s)));
    reportLog(u"redirect"_s);
    Services::UploadServiceTestHooks::setStore(Services::UploadService::instance(), nullptr);
    return 0;
}

// --- stalls: real time ------------------------------------------------------------------------

int runStall(const QString &kind)
{
    World world;
    if (!world.start())
        return 1;
    const Models::Session session = newSession();
    if (kind == "slowUpload"_L1) {
        QByteArray image(16 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char((i * 7919) >> 3);
        world.store->enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10,
                                        std::nullopt, world.captureFile(session.id, 0, image)));
        world.server.setReadPace(TestSupport::FakeHrReadPace{ 8 * 1024, 100 });
        say(u"slowUpload: one 16 MiB screenshot, the server reads 80 KiB a second"_s);
    } else {
        world.store->enqueueUpload(
                task(Models::UploadTaskType::heartbeat, session.id, 100,
                     Models::buildHeartbeatPayload(session, u"completed"_s,
                                                   Services::ApiTimezone::zone())));
        FakeHrFault fault = FakeHrFault::hang();
        if (kind == "stallPartial"_L1)
            fault = FakeHrFault::partial();
        if (kind == "stallTrickle"_L1)
            fault = FakeHrFault::trickle(1000, QByteArray(300, ' ') + R"({"data":{}})");
        world.server.addFault(FakeHrRoute::Heartbeat, fault);
        say(u"%1: one heartbeat; the answer %2"_s.arg(
                kind, kind == "stallHang"_L1      ? u"never comes"_s
                      : kind == "stallPartial"_L1 ? u"stops half way"_s
                                                  : u"arrives at one byte a second (311 bytes)"_s));
    }
    auto &service = Services::UploadService::instance();
    Services::UploadServiceTestHooks::setStore(service, world.store.get());
    QElapsedTimer clock;
    clock.start();
    QList<double> ends;
    // Passes until the task is gone, at most two, the clock moved past each back-off. (A request
    // cut off during its upload never reaches the stand-in's log.)
    while (queued() > 0 && ends.size() < 2) {
        QElapsedTimer pass;
        pass.start();
        Services::UploadServiceTestHooks::processQueue(service);
        ends.append(pass.elapsed() / 1000.0);
        runningClock().advanceSeconds(700);
    }
    QStringList held;
    for (double seconds : ends)
        held.append(QString::number(seconds, 'f', 1));
    say(u"  worker held per pass (s): %1; requests the stand-in took in whole: %2; task delivered: "
        "%3; total %4 s"_s.arg(held.join(u", "_s))
                .arg(world.server.requestCount())
                .arg(queued() == 0 ? u"yes"_s : u"no"_s)
                .arg(clock.elapsed() / 1000.0, 0, 'f', 1));
    reportLog(kind);
    Services::UploadServiceTestHooks::setStore(service, nullptr);
    return 0;
}

// --- capture ----------------------------------------------------------------------------------

int runCapture()
{
    World world;
    if (!world.start())
        return 1;
    world.server.addFault(FakeHrRoute::Heartbeat, FakeHrFault::hang().repeated(-1));
    TestSupport::FakePlatformIntegration platform;
    QImage screen(320, 200, QImage::Format_RGB32);
    screen.fill(Qt::darkCyan);
    platform.capturer->images = { screen };
    auto &permissions = Services::PermissionService::instance();
    permissions.setScreenCapturer(platform.capturer.get());
    permissions.setInputMonitor(platform.input.get());
    Core::SessionManager engine{ Core::SessionManager::TestInstance() };
    engine.initialize(world.store.get(), &platform);
    auto *capture = engine.findChild<Services::ScreenCaptureService *>();
    int captures = 0;
    QObject::connect(capture, &Services::ScreenCaptureService::screenshotSaved, &engine,
                     [&captures] { ++captures; });
    engine.startTrackingWithoutProject();
    if (!engine.isTracking()) {
        say(u"capture: tracking did not start: "_s + engine.statusMessage());
        return 1;
    }
    auto *first = capture->findChild<QTimer *>(u"firstCaptureTimer"_s);
    auto *periodic = capture->findChild<QTimer *>(u"captureTimer"_s);
    periodic->setInterval(5000);
    first->start(100);
    say(u"capture: capture timer every 5 s, every live heartbeat held by the server without an "
        "answer; 60 s"_s);
    QElapsedTimer clock;
    clock.start();
    waitMs(60000);
    say(u"  in %1 s: captures %2 (a capture every 5 s makes 12 a minute); live heartbeats that "
        "reached the server: %3"_s.arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                .arg(captures)
                .arg(world.server.requestCount(FakeHrRoute::Heartbeat)));
    engine.stopTracking(u"Session ended"_s);
    reportLog(u"capture"_s);
    return 0;
}

// --- captureEnospc --------------------------------------------------------------------------

int runCaptureEnospc()
{
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 1024 * 1024);
    if (!disk.isMounted()) {
        say(u"captureEnospc: needs root (a tmpfs in a private mount namespace)"_s);
        return 1;
    }
    QImage screen(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y,
                            qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, (x ^ y) % 239));
    }
    disk.fill(8192);
    const std::optional<QString> failure = Services::ScreenCaptureService::writeJpeg(
            screen, Platform::Paths::dataDir() + u"/capture.jpg"_s);
    say(u"captureEnospc: a 640x400 capture on a disk with 8 KiB left"_s);
    say(u"  the save says: %1"_s.arg(failure.value_or(u"(saved)"_s)));
    return 0;
}

// --- stopHome ---------------------------------------------------------------------------------

const QDateTime stopHomeStart = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
constexpr char stopHomeChild[] = "--stop-home-child";

struct Engine
{
    TestSupport::FakePlatformIntegration platform;
    std::unique_ptr<Storage::SQLiteStore> store;
    std::unique_ptr<Core::SessionManager> engine;

    Engine()
    {
        Core::Log::install();
        auto &permissions = Services::PermissionService::instance();
        permissions.setScreenCapturer(platform.capturer.get());
        permissions.setInputMonitor(platform.input.get());
        Networking::ApiEndpoint::saveOverride(QUrl(u"https://acme.example/api/v1/"_s));
        store = std::make_unique<Storage::SQLiteStore>();
        store->setDomainKey(Networking::ApiEndpoint::domainKey());
        engine = std::make_unique<Core::SessionManager>(Core::SessionManager::TestInstance());
        engine->initialize(store.get(), &platform);
    }

    void track(int seconds)
    {
        for (int n = 0; n < seconds; ++n) {
            testClock->advance(1000);
            QMetaObject::invokeMethod(engine.get(), "onTick", Qt::DirectConnection);
        }
    }
};

int runStopHomeChild()
{
    testClock.emplace(stopHomeStart);
    Engine run;
    run.engine->startTrackingWithoutProject();
    if (!run.engine->isTracking())
        return 3;
    const QUuid id = run.engine->activeSession()->id;
    run.track(330);
    if (!TestSupport::SmallDisk::fillFolder(Platform::Paths::dataDir()))
        return 4;
    run.engine->stopTracking(u"Session ended"_s);
    std::printf("%s\n", qPrintable(id.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
    std::_Exit(0);
}

int runStopHome()
{
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 2 * 1024 * 1024);
    if (!disk.isMounted() || !disk.share(Platform::Paths::configDir())) {
        say(u"stopHome: needs root (a tmpfs in a private mount namespace)"_s);
        return 1;
    }
    Storage::PreferencesTestHooks::reopen();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(stopHomeChild) });
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        say(u"stopHome: the first run failed (%1)"_s.arg(child.exitCode()));
        return 1;
    }
    const QUuid id
            = QUuid::fromString(QString::fromLatin1(child.readAllStandardOutput().trimmed()));
    say(u"stopHome: settings and data on one 2 MiB disk; 330 s tracked, the disk fills, Stop, then "
        "the program ends at once"_s);
    Storage::PreferencesTestHooks::reopen();
    const auto seconds = [](const std::optional<QDateTime> &moment) {
        return moment ? QString::number(stopHomeStart.secsTo(*moment)) + u" s"_s : u"none"_s;
    };
    say(u"  the next run finds: stop request in the preferences: %1; heartbeat marker: %2"_s.arg(
            seconds(Storage::stopRequest(id)), seconds(Storage::lastHeartbeat(id))));
    testClock.reset();
    testClock.emplace(stopHomeStart.addSecs(3600));
    Engine next;
    const bool offered = next.engine->interruptedSession().has_value();
    say(u"  restarted on the full disk: offered as an unfinished session: %1"_s.arg(
            offered ? u"yes"_s : u"no"_s));
    disk.makeRoom();
    // With room, what the user would do next: an offered session is completed by the next start.
    if (offered) {
        next.engine->startTrackingWithoutProject();
        next.engine->stopTracking(u"Session ended"_s);
    }
    waitUntil([&] { return next.engine->storageWarning().isEmpty(); }, 30000);
    const QList<Storage::SQLiteStore::SessionSummaryRow> rows
            = next.store->sessionSummaries(stopHomeStart.addDays(-1), stopHomeStart.addDays(1));
    say(u"  with room again: the session's stored duration: %1 (stopped at 330 s)"_s.arg(
            rows.isEmpty() ? u"not stored"_s
                           : QString::number(rows.constFirst().durationSeconds) + u" s"_s));
    reportLog(u"stopHome"_s);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], stopHomeChild) == 0) {
        // The child inherits the parent's mounts and environment.
        TestSupport::SmallDisk::enterPrivateMounts();
        QCoreApplication app(argc, argv);
        return runStopHomeChild();
    }
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    QTemporaryDir root;
    setXdgRoot(root.path());
    QCoreApplication app(argc, argv);
    const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int status = 2;
    if (scenario == "disk"_L1)
        status = runDisk();
    else if (scenario == "redirect302"_L1)
        status = runRedirect(302);
    else if (scenario == "redirect303"_L1)
        status = runRedirect(303);
    else if (scenario.startsWith("held"_L1))
        status = runHeld(scenario);
    else if (scenario.startsWith("stall"_L1) || scenario == "slowUpload"_L1)
        status = runStall(scenario);
    else if (scenario == "capture"_L1)
        status = runCapture();
    else if (scenario == "captureEnospc"_L1)
        status = runCaptureEnospc();
    else if (scenario == "stopHome"_L1)
        status = runStopHome();
    else
        status = runGatewayScenario(scenario);
    if (status == 2)
        say(u"usage: upload_faults disk|redirect302|redirect303|held429|held401|heldCrossOrigin|"
            "heldTooLarge|stallHang|stallPartial|stallTrickle|slowUpload|capture|captureEnospc|"
            "stopHome|gateway404|gateway403|gateway413|gateway200|gateway403one|restartQuiet|"
            "outage|startOrder|clock"_s);
    out().flush();
    // The worker and the stand-in's thread end with the process.
    std::fflush(stdout);
    Services::UploadService::instance().stop();
    return status;
}

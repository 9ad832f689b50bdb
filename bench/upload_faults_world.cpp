// What the upload-fault scenarios share (see upload_faults_world.h).

#include "upload_faults_world.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"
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
using TestSupport::FakeHrRoute;
using TestSupport::RecordedRequest;

namespace UploadFaults {

// One stream on stdout, made on first use and shared by every say call, so scenario lines come out
// in the order they were written.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString &line)
{
    // Qt::endl also flushes, so each line shows at once even if the run stops partway.
    out() << line << Qt::endl;
}

// The program's clock under the scenario's control.
std::optional<TestSupport::TestClock> testClock;

// A clock that runs with real time from now on, moved on by the scenario.
TestSupport::TestClock &runningClock()
{
    // Created on first use. runPasses resets it before calling here, so its simulated time counts
    // from that call.
    if (!testClock)
        testClock.emplace();
    return *testClock;
}

void setXdgRoot(const QString &root)
{
    // Points each variable at a folder under root and creates that folder, so the directories
    // exist before anything writes there.
    const auto set = [&root](const char *name, const QString &relative) {
        qputenv(name, QFile::encodeName(root + u'/' + relative));
        QDir().mkpath(root + u'/' + relative);
    };
    set("HOME", u"home"_s);
    set("XDG_CONFIG_HOME", u"config"_s);
    set("XDG_DATA_HOME", u"data"_s);
    set("XDG_STATE_HOME", u"state"_s);
    set("XDG_RUNTIME_DIR", u"runtime"_s);
}

QStringList logLines()
{
    QFile file(Platform::Paths::logFilePath());
    // A log that cannot be opened gives an empty list, not an error. Blank lines are dropped by
    // the split.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The log's lines at WARN and ERROR, counted by their text with times and identifiers left out.
void reportLog(const QString &title)
{
    // The first bracketed prefix, UUIDs, ISO timestamps, age=Ns, retry counts and byte counts all
    // become "…", so "retry 3" and "retry 7" on an otherwise equal line count as one kind.
    static const QRegularExpression noise(
            u"^\\[[^\\]]*\\] |[0-9a-fA-F]{8}-[0-9a-fA-F-]{27}|\\d{4}-\\d\\d-\\d\\dT[0-9:.+Z-]+|"
            "age=\\d+s|retry \\d+|retry=\\d+|\\d+ bytes"_s);
    std::map<QString, int> counts;
    for (const QString &line : logLines()) {
        if (!line.contains(u"[ERROR]"_s) && !line.contains(u"[WARN]"_s))
            continue;
        QString shape = line;
        shape.replace(noise, u"…"_s);
        // Only the first 220 characters are compared, so long lines that differ only past that
        // point share a count. std::map keeps the report sorted by text.
        ++counts[shape.left(220)];
    }
    say(u"  log (%1): %2 kinds of WARN/ERROR line"_s.arg(title).arg(counts.size()));
    for (const auto &[shape, count] : counts)
        say(u"    %1 x %2"_s.arg(count, 5).arg(shape));
}

QString sessionOf(const RecordedRequest &request)
{
    // For screenshots the session is the second-to-last path segment: "a/b/c" gives "b".
    if (request.route == FakeHrRoute::Screenshots)
        return request.apiPath.section(u'/', -2, -2).toLower();
    // Other routes read session_uuid from the JSON body, giving an empty string when it is absent.
    // Both paths lowercase the result, so comparisons ignore the UUID's case.
    return request.jsonObject().value(u"session_uuid"_s).toString().toLower();
}

bool isUpload(FakeHrRoute route)
{
    return route == FakeHrRoute::SessionStart || route == FakeHrRoute::Heartbeat
           || route == FakeHrRoute::SegmentsBatch || route == FakeHrRoute::Screenshots;
}

QString routeName(FakeHrRoute route)
{
    return TestSupport::fakeHrRouteName(route);
}

// Rows of the store's file through the sqlite3 shell.
QStringList sql(const QString &statement)
{
    QProcess shell;
    shell.start(u"sqlite3"_s, { u"-batch"_s, Platform::Paths::databasePath() });
    // Closing the write channel ends the shell's input so it exits. Output is waited for up to 30
    // s.
    shell.waitForStarted();
    shell.write(statement.toUtf8());
    shell.closeWriteChannel();
    shell.waitForFinished(30000);
    // If sqlite3 never ran, the list is empty. Columns come joined by '|', the shell's default
    // separator.
    return QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The queued rows, "type status retry" in the order they would go.
QString queueRows()
{
    const QStringList rows = sql(u"SELECT type, status, retry_count FROM upload_queue ORDER BY "
                                 "priority DESC, created_at;"_s);
    return rows.isEmpty() ? u"none"_s : rows.join(u", "_s).replace(u'|', u' ');
}

int queued()
{
    const QStringList rows = sql(u"SELECT COUNT(*) FROM upload_queue;"_s);
    // -1 means no output at all. When the shell runs, COUNT(*) always yields one row.
    return rows.isEmpty() ? -1 : rows.constFirst().toInt();
}

// CPU of the thread named upload.worker, in milliseconds; -1 when there is none.
double workerCpuMs()
{
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + u"/comm"_s));
        // Only the first thread with that name is measured.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "upload.worker")
            continue;
        QFile schedstat(tasks.filePath(tid + u"/schedstat"_s));
        if (!schedstat.open(QIODevice::ReadOnly))
            return -1;
        // The first field of schedstat is time on the CPU in nanoseconds. Dividing by 1e6 gives
        // milliseconds.
        return schedstat.readAll().split(' ').constFirst().toDouble() / 1e6;
    }
    return -1;
}

void waitMs(int milliseconds)
{
    // A local event loop, not a sleep, so timers and network replies on this thread keep running
    // while it waits.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // A condition that is already true returns at once. The timeout is checked only between 50 ms
    // polls, so it can overrun by one poll.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        waitMs(50);
    }
    return true;
}

Models::Session newSession()
{
    // Starts ten minutes ago with one interval of 300 s, so the session ended five minutes before
    // now.
    const QDateTime start = Time::Clock::nowUtc().addSecs(-600);
    return Models::Session(QUuid::createUuid(), u"DEVICE-1"_s, u"p1"_s, u"Project"_s,
                           { Models::Interval(QUuid::createUuid(), start, start.addSecs(300)) }, 10,
                           20, 55.5, Models::SessionStatus::completed, std::nullopt, 300);
}

Models::UploadTask task(Models::UploadTaskType type, const QUuid &sessionId, int priority,
                        const std::optional<QByteArray> &body, const std::optional<QString> &file)
{
    // Every task starts pending, with no retries, created now.
    return Models::UploadTask(QUuid::createUuid(), sessionId, type, file, body, 0,
                              Time::Clock::nowUtc(), Models::UploadTaskStatus::pending, priority);
}

void reportRequests(const QList<RecordedRequest> &requests)
{
    // QMap keys such as "POST <route>" print in sorted order.
    QMap<QString, int> perRoute;
    for (const RecordedRequest &request : requests)
        ++perRoute[u"%1 %2"_s.arg(QString::fromLatin1(request.method), routeName(request.route))];
    for (auto it = perRoute.cbegin(); it != perRoute.cend(); ++it)
        say(u"    %1: %2"_s.arg(it.key()).arg(it.value()));
}

// --- redirects and held refusals: passes on the upload clock --------------------------------

// Runs the worker's passes back to back, the clock moved on by each wait, for simulatedSeconds.
// Returns the simulated second of every upload request.
QList<double> runPasses(World &world, int simulatedSeconds)
{
    auto &service = Services::UploadService::instance();
    // Points the service at the scenario's store before any pass runs.
    Services::UploadServiceTestHooks::setStore(service, world.store.get());
    Services::UploadCircuitBreaker::instance().recordSuccess();
    testClock.reset();
    runningClock();
    const QDateTime start = Time::Clock::nowUtc();
    QList<double> times;
    int seen = 0;
    for (;;) {
        const double now = start.msecsTo(Time::Clock::nowUtc()) / 1000.0;
        if (now > simulatedSeconds)
            break;
        // Returns the wait the worker asked for before its next pass.
        const int wait = Services::UploadServiceTestHooks::processQueue(service);
        const QList<RecordedRequest> requests = world.server.requests();
        // seen carries over between passes, so each recorded request is stamped once, with the
        // simulated second of the pass that sent it.
        for (; seen < requests.size(); ++seen) {
            if (isUpload(requests.at(seen).route))
                times.append(now);
        }
        // At least 1 s per pass, so a zero wait cannot repeat passes at the same second forever. A
        // wait of 30 moves the next pass 30 simulated seconds on, plus the real time the pass
        // took.
        runningClock().advanceSeconds(std::max(wait, 1));
    }
    return times;
}

} // namespace UploadFaults

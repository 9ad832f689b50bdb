#pragma once

// What the upload-fault scenarios share (see upload_faults.cpp's head): the stand-in, a signed-in
// token store and the file store, the program's clock under the scenario's control, the queue as
// the sqlite3 shell sees it and the log's warnings.

#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "TestClock.h"

#include "models/HeartbeatPayload.h"
#include "models/Interval.h"
#include "models/Session.h"
#include "models/StartSessionPayload.h"
#include "models/UploadTask.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "networking/NetworkMonitor.h"
#include "services/server/AuthNotifications.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/SQLiteStore.h"
#include "storage/TokenStore.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace UploadFaults {

using namespace Qt::StringLiterals;

QTextStream &out();
void say(const QString &line);

// The program's clock under the scenario's control.
extern std::optional<TestSupport::TestClock> testClock;
// A clock that runs with real time from now on, moved on by the scenario.
TestSupport::TestClock &runningClock();

void setXdgRoot(const QString &root);
QStringList logLines();
// The log's lines at WARN and ERROR, counted by their text with times and identifiers left out.
void reportLog(const QString &title);
QString sessionOf(const TestSupport::RecordedRequest &request);
bool isUpload(TestSupport::FakeHrRoute route);
QString routeName(TestSupport::FakeHrRoute route);
// Rows of the store's file through the sqlite3 shell.
QStringList sql(const QString &statement);
// The queued rows, "type status retry" in the order they would go.
QString queueRows();
int queued();
// CPU of the thread named upload.worker, in milliseconds; -1 when there is none.
double workerCpuMs();
void waitMs(int milliseconds);
bool waitUntil(const std::function<bool()> &done, int timeoutMs);
Models::Session newSession();
Models::UploadTask task(Models::UploadTaskType type, const QUuid &sessionId, int priority,
                        const std::optional<QByteArray> &body,
                        const std::optional<QString> &file = std::nullopt);

// The stand-in, a signed-in token store and the file store under the stand-in's domain.
struct World
{
    TestSupport::FakeHrServer server;
    MemoryCredentialStore credentials;
    Storage::TokenStore tokens{ &credentials };
    std::unique_ptr<Storage::SQLiteStore> store;

    bool start()
    {
        Core::Log::install();
        qRegisterMetaType<Services::ServerTodayTotal>();
        Services::AuthNotifications::instance();
        Networking::NetworkMonitor::instance();
        if (!server.start())
            return false;
        Networking::ApiEndpoint::saveOverride(server.baseUrl());
        Networking::APIClient::setTokenStore(&tokens);
        signIn(server, tokens);
        store = std::make_unique<Storage::SQLiteStore>();
        store->setDomainKey(Networking::ApiEndpoint::domainKey());
        return true;
    }

    QString capturesDir() const
    {
        return Platform::Paths::capturesDirFor(Networking::ApiEndpoint::domainKey());
    }

    QString captureFile(const QUuid &sessionId, int screen, const QByteArray &content)
    {
        const QString path
                = QDir(capturesDir())
                          .absoluteFilePath(
                                  u"%1_2025-03-04T09-15-00+07-00_%2.jpg"_s
                                          .arg(sessionId.toString(QUuid::WithoutBraces).toUpper())
                                          .arg(screen));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

    // A session start, its final heartbeat, a segment batch and two screenshots.
    QStringList queueFiveTasks()
    {
        const Models::Session session = newSession();
        store->enqueueUpload(
                task(Models::UploadTaskType::startSession, session.id, 110,
                     Models::StartSessionPayload::build(session, Services::ApiTimezone::zone())));
        store->enqueueUpload(task(Models::UploadTaskType::heartbeat, session.id, 100,
                                  Models::buildHeartbeatPayload(session, u"completed"_s,
                                                                Services::ApiTimezone::zone())));
        store->upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
        store->enqueueUpload(task(Models::UploadTaskType::activitySegment, QUuid(), 40,
                                  R"({"open_segment_date":"2025-03-05","open_segment_number":0})"));
        QStringList files;
        for (int screen = 0; screen < 2; ++screen) {
            files.append(captureFile(session.id, screen, "\xff\xd8jpeg"));
            store->enqueueUpload(task(Models::UploadTaskType::screenshot, session.id, 10,
                                      std::nullopt, files.last()));
        }
        return files;
    }
};

void reportRequests(const QList<TestSupport::RecordedRequest> &requests);

// Runs the worker's passes back to back, the clock moved on by each wait, for simulatedSeconds.
// Returns the simulated second of every upload request.
QList<double> runPasses(World &world, int simulatedSeconds);

// The gateway and clock scenarios (upload_faults_gateway.cpp); 2 for a name it does not know.
int runGatewayScenario(const QString &name);

} // namespace UploadFaults

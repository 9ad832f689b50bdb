/*
 * Stands in for the tracking engine's uploads. The constructor installs this object through the
 * test hooks and the destructor installs null. Each override appends a Call to calls in arrival
 * order, which callsOf() and kinds() read back and clear() empties.
 */
#include "RecordingUploads.h"

#include "services/server/UploadService.h"
#include "services/tracking/TrackingUploadsTestHooks.h"

#include <QEventLoop>
#include <QTimer>

namespace TestSupport {

RecordingUploads::RecordingUploads()
{
    Services::TrackingUploadsTestHooks::install(this);
}

RecordingUploads::~RecordingUploads()
{
    Services::TrackingUploadsTestHooks::install(nullptr);
}

void RecordingUploads::enqueueSessionStart(const Models::Session &session)
{
    calls.append({ Kind::SessionStart, session });
}

Models::UploadTask RecordingUploads::sessionStopTask(const Models::Session &session)
{
    calls.append({ Kind::SessionStop, session });
    // The real upload service builds the task from the same session, so the engine gets the task
    // it would get in production.
    return Services::UploadService::sessionStopTask(session);
}

void RecordingUploads::enqueueScreenshotsForSession(const Models::Session &session)
{
    calls.append({ Kind::Screenshots, session });
}

Services::ITrackingUploads::HeartbeatResult
RecordingUploads::uploadHeartbeatNow(const Models::Session &session)
{
    calls.append({ Kind::Heartbeat, session });
    if (duringHeartbeat) {
        // Copies: the test code may replace the member while it runs.
        const auto work = duringHeartbeat;
        QEventLoop loop;
        // Posted with zero delay, the work runs only once loop.exec() is spinning, so it happens
        // inside a nested loop as a real network wait would. work may be captured by reference
        // because exec() returns only after this lambda quits the loop.
        QTimer::singleShot(0, &loop, [&loop, &work, session] {
            work(session);
            loop.quit();
        });
        loop.exec();
    }
    // Read after the work has run, so that work may change the answer to this very call.
    return heartbeatResult;
}

void RecordingUploads::wakeWorker()
{
    calls.append({ Kind::Wake, {} });
}

QList<RecordingUploads::Call> RecordingUploads::callsOf(Kind kind) const
{
    QList<Call> matching;
    for (const Call &call : calls) {
        if (call.kind == kind)
            matching.append(call);
    }
    return matching;
}

QStringList RecordingUploads::kinds() const
{
    QStringList names;
    for (const Call &call : calls) {
        // Wake adds no name, so the calls start, wake, stop read as "start", "stop".
        switch (call.kind) {
        case Kind::SessionStart:
            names.append(QStringLiteral("start"));
            break;
        case Kind::SessionStop:
            names.append(QStringLiteral("stop"));
            break;
        case Kind::Screenshots:
            names.append(QStringLiteral("screenshots"));
            break;
        case Kind::Heartbeat:
            names.append(QStringLiteral("heartbeat"));
            break;
        case Kind::Wake:
            break;
        }
    }
    return names;
}

} // namespace TestSupport

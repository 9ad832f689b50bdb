#pragma once

#include <atomic>

namespace Models {
struct Session;
struct UploadTask;
} // namespace Models

namespace Services {

class ITrackingUploads;

namespace TrackingUploadsTestHooks {
void install(ITrackingUploads *uploads); // see TrackingUploadsTestHooks.h
} // namespace TrackingUploadsTestHooks

// The upload calls the tracking engine makes. The program's implementation forwards each call to
// the process-wide upload service; tests install a recording stand-in through
// TrackingUploadsTestHooks.
class ITrackingUploads
{
public:
    enum class HeartbeatResult : int { Ok = 0, Deferred = 1, Failed = 2 };

    virtual ~ITrackingUploads() = default;

    virtual void enqueueSessionStart(const Models::Session &session) = 0;
    // The final "completed" heartbeat of a finished session as the queue row that carries it. The
    // engine stores it in one transaction with the session's history row, then queues the
    // session's screenshots.
    virtual Models::UploadTask sessionStopTask(const Models::Session &session) = 0;
    virtual void enqueueScreenshotsForSession(const Models::Session &session) = 0;
    // Synchronous on the calling thread; runs a nested event loop until the answer arrives.
    virtual HeartbeatResult uploadHeartbeatNow(const Models::Session &session) = 0;
    virtual void wakeWorker() = 0;

private:
    friend ITrackingUploads &trackingUploads();
    friend void TrackingUploadsTestHooks::install(ITrackingUploads *uploads);

    // The installed test stand-in; null for none.
    static std::atomic<ITrackingUploads *> s_installed;
};

// The uploads in force: the installed test stand-in, else the forwarder to the upload service.
ITrackingUploads &trackingUploads();

} // namespace Services

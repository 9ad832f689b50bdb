/*
 * Adapts the tracking engine's upload interface to the process-wide upload service. Each override
 * passes its call on unchanged, and sessionStopTask goes to a static function of the service
 * rather than to its instance.
 */
#include "services/tracking/UploadServiceForwarder.h"

#include "models/UploadTask.h"
#include "services/server/UploadService.h"

namespace Services {

// uploadHeartbeatNow converts one enum to the other through int, so the three results must carry
// the same numbers in both; a renumbering fails the build instead of swapping results.
static_assert(int(ITrackingUploads::HeartbeatResult::Ok) == int(UploadService::HeartbeatResult::Ok)
              && int(ITrackingUploads::HeartbeatResult::Deferred)
                         == int(UploadService::HeartbeatResult::Deferred)
              && int(ITrackingUploads::HeartbeatResult::Failed)
                         == int(UploadService::HeartbeatResult::Failed));

void UploadServiceForwarder::enqueueSessionStart(const Models::Session &session)
{
    UploadService::instance().enqueueSessionStart(session);
}

Models::UploadTask UploadServiceForwarder::sessionStopTask(const Models::Session &session)
{
    return UploadService::sessionStopTask(session);
}

void UploadServiceForwarder::enqueueScreenshotsForSession(const Models::Session &session)
{
    UploadService::instance().enqueueScreenshotsForSession(session);
}

ITrackingUploads::HeartbeatResult
UploadServiceForwarder::uploadHeartbeatNow(const Models::Session &session)
{
    return HeartbeatResult(int(UploadService::instance().uploadHeartbeatNow(session)));
}

void UploadServiceForwarder::wakeWorker()
{
    UploadService::instance().wakeWorker();
}

} // namespace Services

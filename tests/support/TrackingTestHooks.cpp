#include "services/tracking/ITrackingUploads.h"
#include "services/tracking/TrackingUploadsTestHooks.h"

namespace Services {

void TrackingUploadsTestHooks::install(ITrackingUploads *uploads)
{
    ITrackingUploads::s_installed.store(uploads);
}

} // namespace Services

#include "services/tracking/ITrackingUploads.h"

#include "services/tracking/UploadServiceForwarder.h"

namespace Services {

std::atomic<ITrackingUploads *> ITrackingUploads::s_installed{ nullptr };

ITrackingUploads &trackingUploads()
{
    if (ITrackingUploads *uploads = ITrackingUploads::s_installed.load())
        return *uploads;
    static UploadServiceForwarder forwarder;
    return forwarder;
}

} // namespace Services

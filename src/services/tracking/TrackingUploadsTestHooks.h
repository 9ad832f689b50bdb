#pragma once

namespace Services {
class ITrackingUploads;
}

// For tests only: built into tests/support's clockwarden_tracking_test_support, which the program
// does not link.
namespace Services::TrackingUploadsTestHooks {

// Routes every upload call of the tracking engine to uploads (not owned) until reset; null puts
// back the forwarder to the upload service.
void install(ITrackingUploads *uploads);

} // namespace Services::TrackingUploadsTestHooks

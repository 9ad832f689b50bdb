#pragma once

// For tests only: built into tests/support's clockwarden_server_test_hooks, which the program
// does not link.
namespace Networking::APIClientTestHooks {

// Replaces the 120000 ms request timeout (which also sets the multipart pre-refresh window);
// a value of 0 or less restores it.
void setRequestTimeoutMs(int milliseconds);
// Replaces the 30000 ms stall limit; a value of 0 or less restores it.
void setStallTimeoutMs(int milliseconds);

} // namespace Networking::APIClientTestHooks

#pragma once

// For tests only: built into tests/support's clockwarden_server_test_hooks, which the program
// does not link.
namespace Services::AuthServiceTestHooks {

// Replaces the 130000 ms limit of one wait for another thread's token refresh; a value of 0 or
// less restores it.
void setRefreshWaitLimitMs(int milliseconds);

} // namespace Services::AuthServiceTestHooks

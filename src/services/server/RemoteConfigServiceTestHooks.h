#pragma once

class QThread;

// For tests only: built into tests/support's clockwarden_server_test_hooks, which the program
// does not link.
namespace Services::RemoteConfigServiceTestHooks {

// The refresh thread that runs now, or nullptr.
QThread *currentRefreshThread();

// Replaces the 1200 s base of the refresh wait (the wait becomes seconds + a random share of
// another `seconds`); a value of 0 or less restores it.
void setRefreshBaseWaitSeconds(int seconds);

} // namespace Services::RemoteConfigServiceTestHooks

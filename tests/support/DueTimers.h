#pragma once

// For a test that asserts what a timer of the code under test did NOT do (no poll counted a
// movement, no retry went out): instead of sleeping a fixed while, which on a busy machine may
// end before the timer ran, wait until that timer has certainly fired.

#include <QSignalSpy>
#include <QTimer>

namespace TestSupport {

// Serves this thread's event loop until every timer it started before the call with an interval
// of at most `intervalMs` has fired (a repeating one at least once). A thread fires its due
// timers in the order of their deadlines, so a precise timer due a little after theirs comes
// last, however late the machine lets the thread run; the margin covers a coarse timer's 5 %.
// False only when the thread did not run for a minute.
inline bool waitPastTimersOf(int intervalMs)
{
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&marker, &QTimer::timeout);
    marker.start(intervalMs + intervalMs / 10 + 50);
    return fired.wait(marker.interval() + 60000);
}

} // namespace TestSupport

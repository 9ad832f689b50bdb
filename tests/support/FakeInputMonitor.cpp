/*
 * Drives the fake monitor's signals and hands kept input counts to the code under test. emitEvents
 * loops count times, emitting the signal chosen by event. emitEventsFromThread runs that loop on a
 * separate std::thread. keepCounts and takeCounts share m_kept under m_mutex: keepCounts adds to
 * it, and takeCounts returns the total and resets it, so each count is handed over once.
 */
#include "FakeInputMonitor.h"

#include <thread>
#include <utility>

namespace TestSupport {

void FakeInputMonitor::emitEvents(Event event, int count)
{
    // A count of zero or less emits nothing.
    for (int i = 0; i < count; ++i) {
        switch (event) {
        case Event::KeyPress:
            Q_EMIT keyPressed();
            break;
        case Event::MouseMove:
            Q_EMIT mouseMoved();
            break;
        case Event::MouseClick:
            Q_EMIT mouseClicked();
            break;
        case Event::Degraded:
            Q_EMIT degraded();
            break;
        }
    }
}

void FakeInputMonitor::emitEventsFromThread(Event event, int count)
{
    std::thread emitter([this, event, count] { emitEvents(event, count); });
    // Joining before returning keeps the captured this valid and ensures every emit has happened
    // when the call returns.
    emitter.join();
}

void FakeInputMonitor::keepCounts(const Platform::InputCounts &counts)
{
    const QMutexLocker locker(&m_mutex);
    m_kept.add(counts);
}

Platform::InputCounts FakeInputMonitor::takeCounts()
{
    const QMutexLocker locker(&m_mutex);
    return std::exchange(m_kept, Platform::InputCounts{});
}

} // namespace TestSupport

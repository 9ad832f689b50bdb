#pragma once

#include "platform/IInputMonitor.h"

#include <QMutex>

namespace TestSupport {

// An input monitor that counts start and stop and reports input on demand: emitted, from the
// calling thread or from a plain std::thread, or kept for takeCounts() to hand over, as the X11
// monitor keeps what its thread reads.
class FakeInputMonitor final : public Platform::IInputMonitor
{
    Q_OBJECT

public:
    enum class Event { KeyPress, MouseMove, MouseClick, Degraded };

    using Platform::IInputMonitor::IInputMonitor;

    void start() override { ++starts; }
    void stop() override { ++stops; }
    bool isAvailable() override
    {
        ++availabilityCalls;
        return available;
    }

    // Emits the event count times on the calling thread.
    void emitEvents(Event event, int count = 1);
    // Emits the event count times from a new std::thread and waits for that thread to end.
    void emitEventsFromThread(Event event, int count);
    // Keeps the counts for the next takeCounts(); any thread.
    void keepCounts(const Platform::InputCounts &counts);
    Platform::InputCounts takeCounts() override;

    bool available = true;
    int starts = 0;
    int stops = 0;
    int availabilityCalls = 0;

private:
    QMutex m_mutex;
    Platform::InputCounts m_kept;
};

} // namespace TestSupport

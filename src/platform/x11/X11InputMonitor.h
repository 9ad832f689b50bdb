#pragma once

#include "platform/IInputMonitor.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace Platform::X11 {

// Counts raw key presses, button presses (the wheel included) and pointer motion through
// XInput 2.2 with an X connection of its own, read by a thread of its own ("input.x11") and by
// takeCounts(). Nothing is signalled per event: the counts wait where they arrived until the
// reader takes them, and takeCounts() first reads whatever the server has sent, so a take
// includes every event delivered before it, wherever the thread is in its batch window. The
// thread only keeps the socket drained: it sleeps until input begins, lets it gather for the
// batch window, reads it in one go, and while input keeps coming reads once per window.
//
// start() and stop() belong to the GUI thread; takeCounts() may be called from any thread. When
// the thread gives up (no server, no XInput), it logs why and the monitor stays started: only
// stop() and start() try again.
class X11InputMonitor final : public IInputMonitor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(X11InputMonitor)

public:
    // The XInput major opcode on the connection, or none when the server lacks the extension.
    using ExtensionQuery = std::function<std::optional<std::uint8_t>(xcb_connection_t *)>;

    // Bounds the thread's wake-ups under steady input to about two per second.
    static constexpr std::chrono::milliseconds defaultBatchWindow{ 500 };

    X11InputMonitor();
    // Tests stand in for the server's answer about XInput, which Xvfb cannot leave out, and
    // stretch the window to tell the thread's reads from the taker's.
    explicit X11InputMonitor(ExtensionQuery queryXInput,
                             std::chrono::milliseconds batchWindow = defaultBatchWindow);
    ~X11InputMonitor() override;

    void start() override;
    void stop() override;
    InputCounts takeCounts() override;

    static std::optional<std::uint8_t> queryXInput(xcb_connection_t *connection);
    // The wall-clock moment (ms since the epoch) of an event the server stamped serverTime, read
    // at nowWallMsecs. A local server stamps input with CLOCK_MONOTONIC in ms, wrapping at 32
    // bits; an event that by that clock is not a few seconds old comes from a server with
    // another clock, and counts as happening when it was read.
    static qint64 eventWallMsecs(std::uint32_t serverTime, qint64 nowWallMsecs,
                                 std::uint32_t nowMonotonicMsecs);

private:
    class EventLoopThread;

    // Hands the listening connection to takeCounts(), or takes it back (null) after a last read.
    void setListening(xcb_connection_t *connection, std::uint8_t opcode);
    // Reads every event the connection holds into the counts; the number read, or -1 when the
    // connection broke.
    int drain();
    int drainLocked();

    ExtensionQuery m_queryXInput;
    const std::chrono::milliseconds m_batchWindow;
    std::unique_ptr<EventLoopThread> m_thread;
    std::atomic_bool m_running{ false };
    // Guards the three members below; held only while reading the connection.
    QMutex m_mutex;
    xcb_connection_t *m_listening = nullptr;
    std::uint8_t m_opcode = 0;
    InputCounts m_counts;
};

// Keeps the monitor's connection drained and notices when the server goes.
class X11InputMonitor::EventLoopThread final : public QThread
{
    Q_DISABLE_COPY_MOVE(EventLoopThread)

public:
    explicit EventLoopThread(X11InputMonitor *owner);
    ~EventLoopThread() override;

    void requestStop();

protected:
    void run() override;

private:
    void listen(xcb_connection_t *connection);
    // Sleeps until socketFd is readable (when not -1), timeoutMs pass (when not -1) or stop()
    // is asked for; false when poll itself fails.
    bool sleepUntil(int socketFd, int timeoutMs) const;

    X11InputMonitor *m_owner;
    std::atomic_bool m_stop{ false };
    // An eventfd that requestStop() makes readable to wake the sleeping loop.
    int m_wakeFd = -1;
};

} // namespace Platform::X11

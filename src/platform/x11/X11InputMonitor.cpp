#include "platform/x11/X11InputMonitor.h"

#include "time/Clock.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace Platform::X11 {

namespace {

constexpr int stopWaitMs = 2000;
// Far beyond any wait between an event and its read: the batch window, a busy GUI thread.
constexpr std::uint32_t maxEventAgeMs = 10000;
constexpr std::uint32_t rawEventMask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS
                                       | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS
                                       | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

struct Disconnect
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// CLOCK_MONOTONIC in ms, cut to 32 bits as the server's time stamps are.
std::uint32_t monotonicMsecs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint32_t(std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1000000);
}

} // namespace

X11InputMonitor::X11InputMonitor()
    : X11InputMonitor(&X11InputMonitor::queryXInput)
{
}

X11InputMonitor::X11InputMonitor(ExtensionQuery queryXInput, std::chrono::milliseconds batchWindow)
    : m_queryXInput(std::move(queryXInput))
    , m_batchWindow(batchWindow)
{
}

X11InputMonitor::~X11InputMonitor()
{
    stop();
}

void X11InputMonitor::start()
{
    if (m_running.exchange(true))
        return;
    m_thread = std::make_unique<EventLoopThread>(this);
    m_thread->setObjectName(QStringLiteral("input.x11"));
    m_thread->start(QThread::InheritPriority);
}

void X11InputMonitor::stop()
{
    if (!m_running.exchange(false) || !m_thread)
        return;
    m_thread->requestStop();
    // A QThread must never be destroyed while it runs. The loop wakes on the stop at once, so
    // the limit only passes while the thread is stuck in a connect to a hung server.
    if (!m_thread->wait(stopWaitMs)) {
        qWarning("X11InputMonitor: input thread did not stop within %d ms; waiting on", stopWaitMs);
        m_thread->wait();
    }
    m_thread.reset();
}

InputCounts X11InputMonitor::takeCounts()
{
    const QMutexLocker locker(&m_mutex);
    // Always a read, even when the thread saw no input: only a read tells whether the server has
    // sent events the thread has not woken for yet, and those belong to this take. Without input
    // it costs one non-blocking receive.
    drainLocked();
    return std::exchange(m_counts, InputCounts{});
}

std::optional<std::uint8_t> X11InputMonitor::queryXInput(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *extension
            = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present)
        return std::nullopt;
    return extension->major_opcode;
}

X11InputMonitor::EventLoopThread::EventLoopThread(X11InputMonitor *owner)
    : m_owner(owner)
    , m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        qWarning("X11InputMonitor: eventfd failed (errno %d); stop waits for the next event",
                 errno);
}

X11InputMonitor::EventLoopThread::~EventLoopThread()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void X11InputMonitor::EventLoopThread::requestStop()
{
    m_stop.exchange(true);
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing else can fail here.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

void X11InputMonitor::EventLoopThread::run()
{
    Connection connection(xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
        qWarning("X11InputMonitor: xcb_connect failed");
        return;
    }
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    if (screens.rem <= 0)
        return;
    const xcb_window_t root = screens.data->root;

    const std::optional<std::uint8_t> opcode = m_owner->m_queryXInput(connection.get());
    if (!opcode) {
        qWarning("X11InputMonitor: XInput2 extension not present");
        return;
    }
    // 2.2, not 2.0: a 2.0 client gets raw events only while no grab is active, so input during
    // window drags, open menus or grabbing programs would go uncounted.
    xcb_input_xi_query_version_reply_t *version = xcb_input_xi_query_version_reply(
            connection.get(), xcb_input_xi_query_version(connection.get(), 2, 2), nullptr);
    if (!version) {
        qWarning("X11InputMonitor: xi_query_version failed");
        return;
    }
    std::free(version);

    struct
    {
        xcb_input_event_mask_t header;
        std::uint32_t mask;
    } selection{ { XCB_INPUT_DEVICE_ALL_MASTER, 1 }, rawEventMask };
    xcb_input_xi_select_events(connection.get(), root, 1, &selection.header);
    xcb_flush(connection.get());

    m_owner->setListening(connection.get(), *opcode);
    listen(connection.get());
    // Reads what came before the stop, so that the next take still has it.
    m_owner->setListening(nullptr, 0);
}

void X11InputMonitor::EventLoopThread::listen(xcb_connection_t *connection)
{
    const int socketFd = xcb_get_file_descriptor(connection);
    const int windowMs = int(m_owner->m_batchWindow.count());
    bool inputFlowing = false;
    while (!m_stop.load()) {
        // Each read empties the socket, so a readable socket means new input; a hang-up shows
        // as readable too, and the read after the window ends the loop.
        if (!inputFlowing && !sleepUntil(socketFd, -1))
            return;
        // One wake-up for the whole window's input instead of one per event.
        if (m_stop.load() || !sleepUntil(-1, windowMs) || m_stop.load())
            return;
        const int read = m_owner->drain();
        if (read < 0)
            return;
        inputFlowing = read > 0;
    }
}

bool X11InputMonitor::EventLoopThread::sleepUntil(int socketFd, int timeoutMs) const
{
    // poll() passes over negative descriptors: no socket, or no eventfd.
    pollfd fds[2] = { { m_wakeFd, POLLIN, 0 }, { socketFd, POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, timeoutMs) >= 0)
            return true;
        if (errno != EINTR) {
            qWarning("X11InputMonitor: poll failed (errno %d)", errno);
            return false;
        }
    }
}

void X11InputMonitor::setListening(xcb_connection_t *connection, std::uint8_t opcode)
{
    const QMutexLocker locker(&m_mutex);
    drainLocked();
    m_listening = connection;
    m_opcode = opcode;
}

int X11InputMonitor::drain()
{
    const QMutexLocker locker(&m_mutex);
    return drainLocked();
}

int X11InputMonitor::drainLocked()
{
    if (!m_listening)
        return 0;
    int read = 0;
    std::optional<xcb_timestamp_t> latest;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_listening)) {
        ++read;
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (generic->extension == m_opcode) {
                switch (generic->event_type) {
                case XCB_INPUT_RAW_KEY_PRESS:
                    ++m_counts.keyPresses;
                    latest = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event)->time;
                    break;
                case XCB_INPUT_RAW_BUTTON_PRESS:
                    ++m_counts.mouseClicks;
                    latest = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event)
                                     ->time;
                    break;
                case XCB_INPUT_RAW_MOTION:
                    ++m_counts.mouseMoves;
                    latest = reinterpret_cast<const xcb_input_raw_motion_event_t *>(event)->time;
                    break;
                default:
                    break;
                }
            }
        }
        std::free(event);
    }
    if (latest) {
        const qint64 at = eventWallMsecs(*latest, Time::Clock::wallMsecs(), monotonicMsecs());
        m_counts.lastInputMsecs = std::max(m_counts.lastInputMsecs, at);
    }
    // The server went away: no event will ever come again.
    return xcb_connection_has_error(m_listening) != 0 ? -1 : read;
}

qint64 X11InputMonitor::eventWallMsecs(std::uint32_t serverTime, qint64 nowWallMsecs,
                                       std::uint32_t nowMonotonicMsecs)
{
    // Unsigned: the difference stays right across the wrap every 49.7 days, and an event
    // stamped after "now" reads as ancient.
    const std::uint32_t age = nowMonotonicMsecs - serverTime;
    return age <= maxEventAgeMs ? nowWallMsecs - qint64(age) : nowWallMsecs;
}

} // namespace Platform::X11

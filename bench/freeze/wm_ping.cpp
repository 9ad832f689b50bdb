// How long a window stops answering, as a window manager sees it: sends the window a
// _NET_WM_PING every --interval-ms (10 unless given) for --seconds and takes each answer, which Qt
// gives on the GUI thread. A ping's wait is the time from its sending to its answer; one not
// answered by the end waits until the end. Prints one JSON object: the ping count, the median,
// 99th percentile and longest wait, the number of pings that waited longer than 50 ms, and every
// freeze (a run of pings that waited longer than --freeze-ms, 20 unless given) with its start on
// the wall clock (seconds since the epoch) and its longest wait.
//
//   clockwarden-wm-ping --window 0x1a00003 --seconds 200 [--interval-ms 10] [--freeze-ms 20]
//
// The answers come back to the root window; this program selects StructureNotify there, which
// any client may, beside the window manager's SubstructureRedirect.

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    xcb_window_t window = 0;
    double seconds = 60;
    int intervalMs = 10;
    double freezeMs = 20;
};

struct Freeze
{
    double wallStart = 0; // seconds since the epoch
    double longestMs = 0;
    int pings = 0;
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--window")
            options.window = xcb_window_t(std::strtoul(value, nullptr, 0));
        else if (key == "--seconds")
            options.seconds = std::atof(value);
        else if (key == "--interval-ms")
            options.intervalMs = std::atoi(value);
        else if (key == "--freeze-ms")
            options.freezeMs = std::atof(value);
        else
            return false;
    }
    return options.window != 0 && options.intervalMs > 0 && options.seconds > 0;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --window ID --seconds S [--interval-ms 10] [--freeze-ms 20]\n",
                     argv[0]);
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X connection\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(connection, "_NET_WM_PING");
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const auto start = Clock::now();
    const auto wallOffset
            = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
    const auto sinceStart = [&](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - start).count();
    };
    const auto end = start + std::chrono::milliseconds(int64_t(options.seconds * 1000));
    const auto interval = std::chrono::milliseconds(options.intervalMs);

    std::map<uint32_t, Clock::time_point> unanswered;
    std::vector<std::pair<double, double>> waits; // (sent, ms since start; wait ms)
    uint32_t sequence = 1;
    auto nextPing = start;
    while (true) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        if (now >= nextPing) {
            xcb_client_message_event_t event = {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = options.window;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = sequence; // echoed back as the ping's time stamp
            event.data.data32[2] = options.window;
            xcb_send_event(connection, 0, options.window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&event));
            xcb_flush(connection);
            unanswered[sequence++] = now;
            nextPing += interval;
            if (nextPing < now)
                nextPing = now + interval;
        }
        pollfd descriptor = { xcb_get_file_descriptor(connection), POLLIN, 0 };
        const auto wait
                = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now());
        poll(&descriptor, 1, int(std::max<int64_t>(0, wait.count())));
        while (xcb_generic_event_t *generic = xcb_poll_for_event(connection)) {
            if ((generic->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(generic);
                if (message->type == protocols && message->data.data32[0] == ping
                    && message->window == root) {
                    const auto found = unanswered.find(message->data.data32[1]);
                    if (found != unanswered.end()) {
                        waits.emplace_back(sinceStart(found->second),
                                           std::chrono::duration<double, std::milli>(
                                                   Clock::now() - found->second)
                                                   .count());
                        unanswered.erase(found);
                    }
                }
            }
            std::free(generic);
        }
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "the X connection broke\n");
            return 1;
        }
    }
    const auto finished = Clock::now();
    for (const auto &[number, sent] : unanswered)
        waits.emplace_back(sinceStart(sent),
                           std::chrono::duration<double, std::milli>(finished - sent).count());
    std::sort(waits.begin(), waits.end());

    std::vector<double> ms;
    std::vector<Freeze> freezes;
    int over50 = 0;
    for (const auto &[sent, wait] : waits) {
        ms.push_back(wait);
        over50 += wait > 50 ? 1 : 0;
        if (wait <= options.freezeMs)
            continue;
        // A ping sent while an earlier one still waits belongs to the same freeze.
        const double wallSent = wallOffset + sent / 1000.0;
        if (!freezes.empty()
            && wallSent <= freezes.back().wallStart + freezes.back().longestMs / 1000.0) {
            Freeze &last = freezes.back();
            last.longestMs = std::max(last.longestMs, (wallSent - last.wallStart) * 1000 + wait);
            ++last.pings;
        } else {
            freezes.push_back({ wallSent, wait, 1 });
        }
    }
    std::printf("{\"pings\": %zu, \"answered\": %zu, \"median_ms\": %.2f, \"p99_ms\": %.2f, "
                "\"longest_ms\": %.2f, \"over_50_ms\": %d, \"freezes\": [",
                waits.size(), waits.size() - unanswered.size(), percentile(ms, 0.5),
                percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
                over50);
    for (size_t i = 0; i < freezes.size(); ++i)
        std::printf("%s{\"wall_start\": %.3f, \"longest_ms\": %.1f, \"pings\": %d}", i ? ", " : "",
                    freezes[i].wallStart, freezes[i].longestMs, freezes[i].pings);
    std::printf("]}\n");
    xcb_disconnect(connection);
    return 0;
}

// A pointer and a keyboard as a user's on a Sway session, through the wlroots virtual-pointer
// protocol (zwlr_virtual_pointer_v1) and the virtual-keyboard protocol (zwp_virtual_keyboard_v1),
// for test drivers. A headless Sway has no input device at all, so its seat offers clients neither:
// this program is the seat's pointer and keyboard for the whole run. A keyboard that stays is what
// a user has: one made per key (as wtype does) joins the seat just before its key, and a client
// that has not bound it yet misses the key. A driver starts it once and writes commands to its
// standard input, one a line:
//   moveto X Y                   puts the pointer at X, Y (layout coordinates, logical pixels)
//   move DX DY                   moves the pointer by DX, DY
//   button BUTTON press|release  a button: left, right, middle or a Linux code
//   click [BUTTON]               presses and releases a button, left by default
//   key KEY press|release        a key by its keysym name (Return, Escape, Tab, Down, ...)
//   tap KEY                      presses and releases a key
// It answers each line with "ok" once Sway has handled the request, or with "error: " and the
// reason; it prints "ready" once its pointer and keyboard are part of the seat, and ends at the end
// of its input.
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include "InputNames.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

using InputNames::buttonCode;
using InputNames::number;

namespace {

struct Globals
{
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboards = nullptr;
    wl_seat *seat = nullptr;
    wl_output *output = nullptr;
    // The output's size in pixels: absolute positions are given within it.
    std::int32_t width = 0;
    std::int32_t height = 0;
};

void outputGeometry(void *, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char *, const char *, std::int32_t)
{
}

void outputMode(void *data, wl_output *, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        globals->width = width;
        globals->height = height;
    }
}

void outputDone(void *, wl_output *) { }
void outputScale(void *, wl_output *, std::int32_t) { }
void outputName(void *, wl_output *, const char *) { }
void outputDescription(void *, wl_output *, const char *) { }

const wl_output_listener outputListener
        = { outputGeometry, outputMode, outputDone, outputScale, outputName, outputDescription };

void announced(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
               std::uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0
        && !globals->manager) {
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0
               && !globals->keyboards) {
        globals->keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
        globals->seat
                = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !globals->output) {
        globals->output = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(globals->output, &outputListener, globals);
    }
}

void withdrawn(void *, wl_registry *, std::uint32_t) { }

const wl_registry_listener registryListener = { announced, withdrawn };

std::uint32_t now()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Evdev codes of the keys drivers press, by keysym name; the keymap is Sway's default (us).
std::optional<std::uint32_t> keyCode(std::string_view name)
{
    static const std::pair<std::string_view, std::uint32_t> keys[] = {
        { "Return", KEY_ENTER },
        { "Escape", KEY_ESC },
        { "Tab", KEY_TAB },
        { "space", KEY_SPACE },
        { "Up", KEY_UP },
        { "Down", KEY_DOWN },
        { "Left", KEY_LEFT },
        { "Right", KEY_RIGHT },
        { "Home", KEY_HOME },
        { "End", KEY_END },
        { "BackSpace", KEY_BACKSPACE },
    };
    for (const auto &[keyName, code] : keys) {
        if (keyName == name)
            return code;
    }
    return std::nullopt;
}

// The keyboard's keymap, the "us" layout, handed to Sway as a sealed memory file; false when
// xkbcommon cannot build it.
bool sendKeymap(zwp_virtual_keyboard_v1 *keyboard)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return false;
    const xkb_rule_names names = { "evdev", "pc105", "us", "", "" };
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    bool sent = false;
    if (text) {
        // With its terminating NUL: the compositor reads it as a C string.
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("clockwarden-sway-keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size)) {
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           static_cast<std::uint32_t>(size));
            sent = true;
        }
        if (fd >= 0)
            close(fd);
        std::free(text);
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return sent;
}

class Session
{
public:
    Session(wl_display *display, const Globals &globals, zwlr_virtual_pointer_v1 *pointer,
            zwp_virtual_keyboard_v1 *keyboard)
        : m_display(display)
        , m_globals(globals)
        , m_pointer(pointer)
        , m_keyboard(keyboard)
    {
    }

    // Runs one command line; an empty answer means success.
    std::string run(const std::string &line)
    {
        std::istringstream words(line);
        std::string command;
        std::string first;
        std::string second;
        words >> command >> first >> second;
        if (command == "move" || command == "moveto")
            return move(command == "moveto", first, second);
        if (command == "button" || command == "click") {
            const auto code = buttonCode(first.empty() ? "left" : first);
            if (!code)
                return "unknown button " + first;
            if (command == "click") {
                send(*code, WL_POINTER_BUTTON_STATE_PRESSED);
                // Apart, as a hand's press and release are: a widget may act on the press alone.
                if (!settle())
                    return {};
                send(*code, WL_POINTER_BUTTON_STATE_RELEASED);
                return {};
            }
            if (second != "press" && second != "release")
                return "say press or release, not " + second;
            send(*code, second == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                          : WL_POINTER_BUTTON_STATE_RELEASED);
            return {};
        }
        if (command == "key" || command == "tap")
            return key(command == "tap", first, second);
        return "unknown command " + command;
    }

    // Waits until Sway has handled every request sent; false when the connection is gone.
    bool settle() { return wl_display_roundtrip(m_display) >= 0; }

private:
    std::string move(bool absolute, const std::string &x, const std::string &y)
    {
        double first = 0;
        double second = 0;
        std::istringstream numbers(x + ' ' + y);
        if (!(numbers >> first >> second))
            return "a position needs two numbers";
        if (!absolute) {
            zwlr_virtual_pointer_v1_motion(m_pointer, now(), wl_fixed_from_double(first),
                                           wl_fixed_from_double(second));
        } else {
            if (m_globals.width <= 0 || m_globals.height <= 0)
                return "Sway announced no output size";
            if (first < 0 || second < 0 || first >= m_globals.width || second >= m_globals.height)
                return "the position lies outside the output";
            zwlr_virtual_pointer_v1_motion_absolute(
                    m_pointer, now(), static_cast<std::uint32_t>(first),
                    static_cast<std::uint32_t>(second), static_cast<std::uint32_t>(m_globals.width),
                    static_cast<std::uint32_t>(m_globals.height));
        }
        zwlr_virtual_pointer_v1_frame(m_pointer);
        return {};
    }

    void send(std::uint32_t code, std::uint32_t state)
    {
        zwlr_virtual_pointer_v1_button(m_pointer, now(), code, state);
        zwlr_virtual_pointer_v1_frame(m_pointer);
    }

    std::string key(bool tap, const std::string &name, const std::string &state)
    {
        const auto code = keyCode(name);
        if (!code)
            return "unknown key " + name;
        if (tap) {
            zwp_virtual_keyboard_v1_key(m_keyboard, now(), *code, WL_KEYBOARD_KEY_STATE_PRESSED);
            // Apart, as a hand's press and release are.
            if (!settle())
                return {};
            zwp_virtual_keyboard_v1_key(m_keyboard, now(), *code, WL_KEYBOARD_KEY_STATE_RELEASED);
            return {};
        }
        if (state != "press" && state != "release")
            return "say press or release, not " + state;
        zwp_virtual_keyboard_v1_key(m_keyboard, now(), *code,
                                    state == "press" ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
        return {};
    }

    wl_display *m_display;
    const Globals &m_globals;
    zwlr_virtual_pointer_v1 *m_pointer;
    zwp_virtual_keyboard_v1 *m_keyboard;
};

// Talks with Sway until the end of the input; returns the exit status.
int serve(wl_display *display, Globals &globals)
{
    // The second round trip brings the output's mode, announced on its binding.
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0) {
        std::cout << "error: the compositor closed the connection" << std::endl;
        return 1;
    }
    if (!globals.manager || !globals.keyboards) {
        std::cout << "error: the compositor offers no "
                  << (globals.manager ? "zwp_virtual_keyboard_manager_v1"
                                      : "zwlr_virtual_pointer_manager_v1")
                  << std::endl;
        return 2;
    }
    zwlr_virtual_pointer_v1 *pointer
            = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    zwp_virtual_keyboard_v1 *keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            globals.keyboards, globals.seat);
    if (!sendKeymap(keyboard)) {
        std::cout << "error: xkbcommon built no keymap" << std::endl;
        return 2;
    }
    Session session(display, globals, pointer, keyboard);
    if (!session.settle()) {
        std::cout << "error: the compositor closed the connection" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;

    std::string line;
    int status = 0;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const std::string refusal = session.run(line);
        if (!session.settle()) {
            std::cout << "error: the compositor closed the connection" << std::endl;
            status = 1;
            break;
        }
        std::cout << (refusal.empty() ? "ok" : "error: " + refusal) << std::endl;
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwlr_virtual_pointer_v1_destroy(pointer);
    return status;
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::cout << "error: cannot connect to the Wayland display: " << std::strerror(errno)
                  << std::endl;
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    const int status = serve(display, globals);
    if (globals.manager)
        zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    if (globals.keyboards)
        zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
    if (globals.output)
        wl_output_destroy(globals.output);
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return status;
}

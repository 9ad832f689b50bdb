// Input as a user's on a KWin session, through KWin's fake-input protocol (org_kde_kwin_fake_input
// of plasma-wayland-protocols), for test drivers. One connection serves the whole run: a driver
// starts the program once and writes commands to its standard input, one a line:
//   move DX DY                   moves the pointer by DX, DY logical pixels
//   moveto X Y                   puts the pointer at X, Y (global logical coordinates)
//   button BUTTON press|release  a pointer button: left, right, middle or a Linux code
//   click [BUTTON]               presses and releases a button, left by default
//   key KEY press|release        a key: a name below or a Linux key code
//   tap KEY                      presses and releases a key
//   type TEXT                    types the rest of the line on a US keyboard, Shift where needed
// The program answers each line with "ok" once KWin has handled the request, or with "error: "
// and the reason; it prints "ready" once KWin has accepted it, and ends at the end of its input.
// KWin offers the protocol only to a program that a desktop file in the XDG_DATA_DIRS of the
// session names, with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and Exec= its path: the
// build writes one beside this program (see tests/support/kde/CMakeLists.txt). Without it the
// program prints an error and ends with status 2.
#include "fake-input-client-protocol.h"

#include "InputNames.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

using InputNames::buttonCode;
using InputNames::number;

namespace {

constexpr std::uint32_t highestVersion = 4;
// The versions that brought the requests past the first ones.
constexpr std::uint32_t absoluteMotionVersion = 3;
constexpr std::uint32_t keyboardVersion = 4;

struct Globals
{
    org_kde_kwin_fake_input *fakeInput = nullptr;
    std::uint32_t version = 0;
};

void announced(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
               std::uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || globals->fakeInput)
        return;
    globals->version = std::min(version, highestVersion);
    globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals->version));
}

void withdrawn(void *, wl_registry *, std::uint32_t) { }

const wl_registry_listener registryListener = { announced, withdrawn };

struct TypedKey
{
    std::uint32_t code;
    bool shift;
};

// A character of a US keyboard: its key, and whether Shift goes with it.
std::optional<TypedKey> typedKey(char character)
{
    // The codes follow the keyboard's rows.
    static const std::string_view rows[]
            = { "1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./" };
    static const std::string_view shiftedRows[]
            = { "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?" };
    static const std::uint32_t firstCodes[] = { KEY_1, KEY_Q, KEY_A, KEY_Z };
    if (character == ' ')
        return TypedKey{ KEY_SPACE, false };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        if (const std::size_t at = rows[row].find(character); at != std::string_view::npos)
            return TypedKey{ firstCodes[row] + static_cast<std::uint32_t>(at), false };
        if (const std::size_t at = shiftedRows[row].find(character); at != std::string_view::npos)
            return TypedKey{ firstCodes[row] + static_cast<std::uint32_t>(at), true };
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keyCode(std::string_view name)
{
    static const std::pair<std::string_view, std::uint32_t> named[] = {
        { "Tab", KEY_TAB },
        { "Return", KEY_ENTER },
        { "Escape", KEY_ESC },
        { "space", KEY_SPACE },
        { "BackSpace", KEY_BACKSPACE },
        { "Left", KEY_LEFT },
        { "Right", KEY_RIGHT },
        { "Up", KEY_UP },
        { "Down", KEY_DOWN },
        { "Home", KEY_HOME },
        { "End", KEY_END },
        { "Shift_L", KEY_LEFTSHIFT },
        { "Control_L", KEY_LEFTCTRL },
        { "Alt_L", KEY_LEFTALT },
    };
    for (const auto &[keyName, code] : named) {
        if (name == keyName)
            return code;
    }
    if (name.size() == 1) {
        if (const auto typed = typedKey(name.front()); typed && !typed->shift)
            return typed->code;
    }
    return number(name);
}

std::optional<std::uint32_t> pressState(std::string_view word)
{
    if (word == "press")
        return WL_POINTER_BUTTON_STATE_PRESSED;
    if (word == "release")
        return WL_POINTER_BUTTON_STATE_RELEASED;
    return std::nullopt;
}

class Session
{
public:
    Session(wl_display *display, const Globals &globals)
        : m_display(display)
        , m_fakeInput(globals.fakeInput)
        , m_version(globals.version)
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
            return movePointer(command == "moveto", first, second);
        if (command == "button" || command == "click") {
            const auto code = buttonCode(first.empty() ? "left" : first);
            if (!code)
                return "unknown button " + first;
            return press(command == "click", second, [&](std::uint32_t state) {
                org_kde_kwin_fake_input_button(m_fakeInput, *code, state);
            });
        }
        if (command == "type")
            return type(line.substr(std::min(line.size(), line.find("type") + 5)));
        if (command == "key" || command == "tap") {
            if (m_version < keyboardVersion)
                return "KWin offers no keyboard in its fake input";
            const auto code = keyCode(first);
            if (!code)
                return "unknown key " + first;
            return press(command == "tap", second, [&](std::uint32_t state) {
                org_kde_kwin_fake_input_keyboard_key(m_fakeInput, *code, state);
            });
        }
        return "unknown command " + command;
    }

    // Waits until KWin has handled every request sent; false when the connection is gone.
    bool settle() { return wl_display_roundtrip(m_display) >= 0; }

private:
    std::string movePointer(bool absolute, const std::string &x, const std::string &y)
    {
        double first = 0;
        double second = 0;
        std::istringstream numbers(x + ' ' + y);
        if (!(numbers >> first >> second))
            return "a position needs two numbers";
        if (!absolute) {
            org_kde_kwin_fake_input_pointer_motion(m_fakeInput, wl_fixed_from_double(first),
                                                   wl_fixed_from_double(second));
        } else if (m_version >= absoluteMotionVersion) {
            org_kde_kwin_fake_input_pointer_motion_absolute(
                    m_fakeInput, wl_fixed_from_double(first), wl_fixed_from_double(second));
        } else {
            return "KWin offers no absolute motion in its fake input";
        }
        return {};
    }

    std::string type(const std::string &text)
    {
        if (m_version < keyboardVersion)
            return "KWin offers no keyboard in its fake input";
        for (const char character : text) {
            if (!typedKey(character))
                return std::string("no key types ") + character;
        }
        for (const char character : text) {
            const TypedKey typed = *typedKey(character);
            if (typed.shift)
                org_kde_kwin_fake_input_keyboard_key(m_fakeInput, KEY_LEFTSHIFT,
                                                     WL_KEYBOARD_KEY_STATE_PRESSED);
            press(true, {}, [&](std::uint32_t state) {
                org_kde_kwin_fake_input_keyboard_key(m_fakeInput, typed.code, state);
            });
            if (typed.shift)
                org_kde_kwin_fake_input_keyboard_key(m_fakeInput, KEY_LEFTSHIFT,
                                                     WL_KEYBOARD_KEY_STATE_RELEASED);
            if (!settle())
                return {};
        }
        return {};
    }

    template<typename Send>
    std::string press(bool both, const std::string &state, Send send)
    {
        if (both) {
            send(WL_POINTER_BUTTON_STATE_PRESSED);
            // Apart, as a hand's press and release are: a widget may act on the press alone.
            if (!settle())
                return {};
            send(WL_POINTER_BUTTON_STATE_RELEASED);
            return {};
        }
        const auto pressed = pressState(state);
        if (!pressed)
            return "say press or release, not " + state;
        send(*pressed);
        return {};
    }

    wl_display *m_display;
    org_kde_kwin_fake_input *m_fakeInput;
    std::uint32_t m_version;
};

// Talks with KWin until the end of the input; returns the exit status.
int serve(wl_display *display, Globals &globals)
{
    if (wl_display_roundtrip(display) < 0) {
        std::cout << "error: the compositor closed the connection" << std::endl;
        return 1;
    }
    if (!globals.fakeInput) {
        std::cout << "error: KWin offers org_kde_kwin_fake_input only to a program that a "
                     "desktop file in its XDG_DATA_DIRS names with "
                     "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"
                  << std::endl;
        return 2;
    }
    // KWin 5.27 ignores a device's events until it has asked for them.
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "Clockwarden tests",
                                         "input of the tests' simulated user");
    Session session(display, globals);
    if (!session.settle()) {
        std::cout << "error: the compositor closed the connection" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const std::string refusal = session.run(line);
        if (!session.settle()) {
            std::cout << "error: the compositor closed the connection" << std::endl;
            return 1;
        }
        std::cout << (refusal.empty() ? "ok" : "error: " + refusal) << std::endl;
    }
    return 0;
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
    if (globals.fakeInput)
        org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}

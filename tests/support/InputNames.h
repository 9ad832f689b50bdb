#pragma once

// Names of input as the test drivers write them to the input programs (tests/support/kde,
// tests/support/sway): a button by name or by its Linux code.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <linux/input-event-codes.h>

namespace InputNames {

// The whole text as a number; none for anything else.
inline std::optional<std::uint32_t> number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// left, right, middle, or a Linux button code.
inline std::optional<std::uint32_t> buttonCode(std::string_view name)
{
    if (name == "left")
        return BTN_LEFT;
    if (name == "right")
        return BTN_RIGHT;
    if (name == "middle")
        return BTN_MIDDLE;
    return number(name);
}

} // namespace InputNames

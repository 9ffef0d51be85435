// A number as a user types it, on the command line or the control port: the
// whole text is the number, or it is refused.
#pragma once

#include <charconv>
#include <string_view>
#include <type_traits>

namespace olvane::device {

template <typename T>
bool parseNumber(std::string_view text, T &value, [[maybe_unused]] int base = 10) {
    const char *end = text.data() + text.size();
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>)
        result = std::from_chars(text.data(), end, value);
    else
        result = std::from_chars(text.data(), end, value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

} // namespace olvane::device

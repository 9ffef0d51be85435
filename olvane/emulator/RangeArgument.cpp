/*
 * Turns three texts into a channel and its voltage range, or into an error text quoting the
 * refused input; the returned variant holds whichever applies.
 */
#include "RangeArgument.h"

#include <charconv>
#include <cmath>

namespace olvane::emulator {

namespace {

// The whole text must be the number: "3a" and " 3" fail, as does a value out of range for T.
template <typename T> bool parseWhole(std::string_view text, T &value) {
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

} // namespace

std::variant<ChannelRange, std::string>
parseChannelRange(std::string_view channel, std::string_view low, std::string_view high) {
    ChannelRange parsed;
    if (!parseWhole(channel, parsed.channel) || parsed.channel < 0 ||
        parsed.channel >= kDacChannels) {
        return "channel must be 0..3, not '" + std::string(channel) + "'";
    }
    // from_chars also reads inf and nan, hence the finite tests. Equal ends, such as 5 and 5, are
    // refused too.
    if (!parseWhole(low, parsed.range.low) || !parseWhole(high, parsed.range.high) ||
        !std::isfinite(parsed.range.low) || !std::isfinite(parsed.range.high) ||
        !(parsed.range.low < parsed.range.high)) {
        return "need finite volts with LOW < HIGH, not '" + std::string(low) + "' '" +
               std::string(high) + "'";
    }
    return parsed;
}

} // namespace olvane::emulator

#include "emulator/RangeArgument.h"

#include "NumberArgument.h"

#include <cmath>

namespace olvane::device {

std::variant<ChannelRange, std::string>
parseChannelRange(std::string_view channel, std::string_view low, std::string_view high) {
    ChannelRange parsed;
    if (!parseNumber(channel, parsed.channel) || parsed.channel < 0 ||
        parsed.channel >= kChannelCount)
        return "channel must be 0..3, not '" + std::string(channel) + "'";
    if (!parseNumber(low, parsed.range.low) || !parseNumber(high, parsed.range.high) ||
        !std::isfinite(parsed.range.low) || !std::isfinite(parsed.range.high) ||
        !(parsed.range.low < parsed.range.high)) {
        return "need finite volts with LOW < HIGH, not '" + std::string(low) + "' '" +
               std::string(high) + "'";
    }
    return parsed;
}

} // namespace olvane::device

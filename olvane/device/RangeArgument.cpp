#include "RangeArgument.h"

#include "DecimalNumbers.h"
#include "NumberArgument.h"

namespace olvane::device {

std::variant<ChannelRange, std::string>
parseChannelRange(std::string_view channel, std::string_view low, std::string_view high) {
    ChannelRange parsed;
    if (!cli::isDecimalInteger(channel) || !parseNumber(channel, parsed.channel) ||
        parsed.channel < 0 || parsed.channel >= kChannelCount)
        return "channel must be 0..3, not '" + std::string(channel) + "'";
    if (!cli::parseDecimalNumber(low, parsed.range.low) ||
        !cli::parseDecimalNumber(high, parsed.range.high) ||
        !(parsed.range.low < parsed.range.high)) {
        return "need finite volts with LOW < HIGH, not '" + std::string(low) + "' '" +
               std::string(high) + "'";
    }
    return parsed;
}

} // namespace olvane::device

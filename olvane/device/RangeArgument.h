// A channel's output range as typed, on the command line (--range CH:LOW:HIGH)
// and on the control port (range T CH LOW HIGH): checked here and only here.
#pragma once

#include "Device.h"

#include <string>
#include <string_view>
#include <variant>

namespace olvane::device {

struct ChannelRange {
    int channel = 0;
    Range range;
};

// The range, or why it is unusable: a channel outside 0..3, volts that are no
// finite number, or LOW not below HIGH.
std::variant<ChannelRange, std::string>
parseChannelRange(std::string_view channel, std::string_view low, std::string_view high);

} // namespace olvane::device

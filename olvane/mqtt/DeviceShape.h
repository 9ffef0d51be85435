// What every device has, as the protocol defines it: 16 digital lines and 4
// analog output channels, by the names the bridge counts with.
#pragma once

#include "protocol/Shape.h"

namespace olvane::mqtt {

constexpr int kLines = protocol::kLineCount;
constexpr int kChannels = protocol::kChannelCount;

} // namespace olvane::mqtt

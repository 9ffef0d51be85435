// What every device has: 16 digital lines and 4 analog output channels.
#pragma once

namespace olvane::mqtt {

constexpr int kLines = 16;
constexpr int kChannels = 4;

} // namespace olvane::mqtt

// What every device is, emulated or on a board: 16 digital lines and 4
// analog output channels. The library, the device, the tool, the bridge and
// the windows all count lines and channels from here.
#pragma once

#include <cstdint>

namespace olvane::protocol {

constexpr int kLineCount = 16;
// The bits of a line word that name lines; bits 16-31 are accepted and ignored.
constexpr uint32_t kLineMask = (1u << kLineCount) - 1;
constexpr int kChannelCount = 4;
// The channel of a DAC output request that sets every channel at once.
constexpr int32_t kAllChannels = -1;
// A channel bit mask (bit n: channel n) naming every channel.
constexpr uint32_t kAllChannelBits = (1u << kChannelCount) - 1;

// True for a channel number 0..kChannelCount-1.
constexpr bool isChannel(int32_t channel) {
    return channel >= 0 && channel < kChannelCount;
}

// True for a channel a DAC output request may name: one channel or all of them.
constexpr bool isOutputChannel(int32_t channel) {
    return channel == kAllChannels || isChannel(channel);
}

} // namespace olvane::protocol

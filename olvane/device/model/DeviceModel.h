// What every device is, emulated or on a board: 16 lines, 4 analog outputs
// with a range each. The server and the hardware code both build on it.
#pragma once

#include <cstdint>

namespace olvane::device {

constexpr int kDacChannels = 4;
constexpr uint32_t kLineMask = 0xFFFF; // 16 lines; bits 16-31 are accepted and ignored

struct Range {
    double low = 0;
    double high = 0;
};

} // namespace olvane::device

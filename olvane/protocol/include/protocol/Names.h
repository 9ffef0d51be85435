// The names a device gives its lines and channels (--name, --dac-name), as
// a board's gpio-line-names do: the rules every face holds them to.
#pragma once

#include "Shape.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::protocol {

constexpr size_t kMaxNameBytes = 31;
// DEVICE_NAMES numbers the lines 0-15 and the channels after them.
constexpr int kNameCount = kLineCount + kChannelCount;
constexpr uint32_t nameIndexOfChannel(int channel) {
    return static_cast<uint32_t>(kLineCount + channel);
}

// Why `name` cannot name a line or channel, or empty when it can: it must
// be UTF-8 of 1 to kMaxNameBytes bytes, hold no space, control character or
// '=', and not read as a number (a tool could not tell it from one).
std::string nameProblem(std::string_view name);

} // namespace olvane::protocol

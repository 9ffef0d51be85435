// What every device is, emulated or on a board: the shape the protocol
// defines (16 lines, 4 analog outputs) and a range per output. The server
// and the hardware code both build on it.
#pragma once

#include "protocol/Shape.h"

namespace olvane::device {

using protocol::kChannelCount;
using protocol::kLineMask;

struct Range {
    double low = 0;
    double high = 0;
};

} // namespace olvane::device

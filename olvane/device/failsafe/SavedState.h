// What a device keeps of itself across a restart when a start state says
// `last`: the lines' directions and latch, the DAC's set volts and whether
// its outputs are enabled.
#pragma once

#include "model/DeviceModel.h"

#include <array>
#include <cstdint>

namespace olvane::device {

struct SavedState {
    uint32_t direction = kLineMask; // 1 = input, as DIO_CONFIGURE has it
    uint32_t latch = 0;
    std::array<double, kChannelCount> volts{};
    bool enabled = false;

    bool operator==(const SavedState &) const = default;
};

} // namespace olvane::device

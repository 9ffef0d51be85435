// The reads of what a device reports beyond its lines, shared by the watcher
// (at a connect and every poll) and the commands (after a change they made).
#pragma once

#include "DeviceInfo.h"

#include <array>
#include <cstdint>

namespace olvane::mqtt {

// The device's watchdog and its timeout (0: none set); the call's code, 1
// from a device without a watchdog.
uint32_t readWatchdog(uint32_t handle, WatchdogState &watchdog, uint32_t &timeoutMs);

// Every DAC channel's volts and whether the outputs are enabled; the call's
// code, 1 from a device that cannot report them.
uint32_t readDacOutputs(uint32_t handle, std::array<double, kChannels> &volts, bool &enabled);

} // namespace olvane::mqtt

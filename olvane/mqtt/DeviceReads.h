// The reads of what a device reports beyond its lines, shared by the watcher
// (at a connect and every poll) and the commands (after a change they made).
#pragma once

#include "DeviceInfo.h"

#include <array>
#include <cstdint>
#include <string>

namespace olvane::mqtt {

// The device's watchdog and its timeout (0: none set); the call's code, 1
// from a device without a watchdog.
uint32_t readWatchdog(uint32_t handle, WatchdogState &watchdog, uint32_t &timeoutMs);

// The device's names (DEVICE_GetNamesA): lines, then channels; the call's
// code, 1 from a device without names.
uint32_t readNames(uint32_t handle, std::array<std::string, kLines> &lines,
                   std::array<std::string, kChannels> &channels);

// Every DAC channel's volts and whether the outputs are enabled; the call's
// code, 1 from a device that cannot report them.
uint32_t readDacOutputs(uint32_t handle, std::array<double, kChannels> &volts, bool &enabled);

} // namespace olvane::mqtt

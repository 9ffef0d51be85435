#include "DeviceReads.h"

#include <Olvane.h>

namespace olvane::mqtt {

uint32_t readWatchdog(uint32_t handle, WatchdogState &watchdog, uint32_t &timeoutMs) {
    uint32_t armed = 0;
    uint32_t tripped = 0;
    uint32_t trips = 0;
    uint32_t sinceFeedMs = 0;
    const uint32_t rc = WDT_GetStatus(handle, &timeoutMs, &armed, &tripped, &trips, &sinceFeedMs);
    if (rc == 0)
        watchdog = {tripped != 0, trips};
    return rc;
}

uint32_t readDacOutputs(uint32_t handle, std::array<double, kChannels> &volts, bool &enabled) {
    uint32_t on = 0;
    // Channel -1: all four in one request.
    const uint32_t rc = DAC_GetOutputV(handle, -1, volts.data(), &on);
    if (rc == 0)
        enabled = on != 0;
    return rc;
}

uint32_t readNames(uint32_t handle, std::array<std::string, kLines> &lines,
                   std::array<std::string, kChannels> &channels) {
    char buffer[OLVANE_NAMES_SIZE];
    const uint32_t rc = DEVICE_GetNamesA(handle, buffer, sizeof buffer);
    if (rc != 0)
        return rc;
    const char *at = buffer;
    for (std::string &name : lines) {
        name = at;
        at += name.size() + 1;
    }
    for (std::string &name : channels) {
        name = at;
        at += name.size() + 1;
    }
    return 0;
}

} // namespace olvane::mqtt

// The commands about whole devices: scan (with --long, who each one is) and
// info (everything a device tells about itself).
#pragma once

#include <cstdint>

int scanDevices(bool longForm, bool json);
int showInfo(uint32_t handle, bool json);

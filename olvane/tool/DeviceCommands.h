// The commands about whole devices: scan (with --long, who each one is) and
// info (everything a device tells about itself).
#pragma once

#include <cstdint>

class CommandLine;

int scanDevices(bool longForm, bool json);
int showInfo(uint32_t handle, bool json);

// Adds scan and info.
void addDeviceCommands(CommandLine &cli);

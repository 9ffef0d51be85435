// The commands about whole devices: scan (with --long, who each one is) and
// info (everything a device tells about itself).
#pragma once

#include <cstdint>

class CommandLine;

// dnsSd: DNS-SD's announcements too, each host marked by where it was found.
int scanDevices(bool longForm, bool json, bool dnsSd);
int showInfo(uint32_t handle, bool json);

// Adds scan and info.
void addDeviceCommands(CommandLine &cli);

// The commands on the analog outputs.
#pragma once

#include <cstdint>

class CommandLine;

int showRange(uint32_t handle, int32_t channel, bool json);
// Sets a channel (-1: all four); a value outside a channel's range is set as
// the device clamps it, and said on stderr.
int setOutput(uint32_t handle, int32_t channel, double volts, bool json);
// Prints the set volts of a channel (-1: each of the four) and whether the
// outputs are enabled.
int showOutputs(uint32_t handle, int32_t channel, bool json);
int enableOutputs(uint32_t handle, bool json);
int disableOutputs(uint32_t handle, bool json);

// Adds dac with range, out, get, enable and disable.
void addAnalogCommands(CommandLine &cli);

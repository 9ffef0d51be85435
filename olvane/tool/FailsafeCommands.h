// The commands on what the device does by itself: pulses it times and ends,
// and its host watchdog.
#pragma once

#include "LineCommands.h"

#include <cstdint>
#include <vector>

class CommandLine;
namespace CLI {
class App;
}

struct PulseOptions {
    std::vector<LineSetting> settings; // the levels during the pulse
    uint32_t ms = 0;                   // 1..60000
    bool wait = false;                 // return at its end rather than its start
    bool json = false;
};

// Pulses the lines (DIO_Pulse); returns once they are set, or with wait
// once every pulsed line is back at its level from before, bounded by the
// pulse's length and a margin. Refuses, before pulsing, a line that is an
// input.
int pulseLines(uint32_t handle, const PulseOptions &options);
// Prints timeout_ms, armed, tripped, trips and since_feed_ms (WDT_GetStatus).
int showWatchdog(uint32_t handle, bool json);
// Clears a tripped watchdog (WDT_Clear) and says whether it had tripped.
int clearWatchdog(uint32_t handle, bool json);

// Adds pulse to dio.
void addPulseCommand(CommandLine &cli, CLI::App &dio);
// Adds watchdog, with its optional word clear.
void addWatchdogCommand(CommandLine &cli);

// A command as the bridge runs it: taken apart with its topic where it
// arrives (Bridge::received), so that a payload the bridge cannot run is
// refused there, on the error topic, and never takes a place in a device's
// queue. What only the device knows (is the line an output? is it online?)
// is checked when the command runs.
#pragma once

#include "DeviceInfo.h"
#include "Topics.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace olvane::mqtt {

struct SetLine {
    int line = 0;
    bool on = false;
};
struct SetDirection {
    int line = 0;
    bool input = false;
};
struct SetVolts {
    int channel = 0;
    double volts = 0; // as asked, not yet clamped to the range
};
struct EnableDac {
    bool on = true; // OFF disables
};
struct PulseLine {
    int line = 0;
    uint32_t ms = 0;
};
struct ClearWatchdog {};

// The alternatives stand in the order of Topics::Command.
using Command = std::variant<SetLine, SetDirection, SetVolts, EnableDac, PulseLine, ClearWatchdog>;

// Why a command is not run, as the error topic reports it.
struct Refusal {
    uint32_t code = 0;
    std::string call; // the call the command would have made
    std::string message;
};

// The command that a command topic (taken apart) and its payload ask for, or
// why it is refused. `ranges` are the device's channel ranges as last read,
// which the refusal of a volts payload quotes.
std::variant<Command, Refusal> parseCommand(const Topics::Parsed &topic, std::string_view payload,
                                            bool retained,
                                            const std::array<Range, kChannels> &ranges);

// The library call a command makes ("DIO_WriteMasked", ...).
const char *callOf(const Command &command);

// The error topic's payload: {"code", "name", "call", "message"}.
std::string errorPayload(const Refusal &refusal);

// Volts as the bridge publishes them: the shortest text that reads back the same.
std::string voltsText(double volts);

} // namespace olvane::mqtt

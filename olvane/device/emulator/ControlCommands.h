// The text commands of the emulator's control port: one line in, one line out.
// They change inputs, ranges and fault hooks of the devices served.
#pragma once

#include "emulator/EmulatedDevice.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::device {

class ControlCommands {
public:
    explicit ControlCommands(const std::vector<std::unique_ptr<EmulatedDevice>> &devices)
        : hubs_(devices) {}

    // The answer to one command line, without its line end: "ok",
    // "error <why>", or one line of JSON for `state`.
    std::string execute(std::string_view line);

private:
    const std::vector<std::unique_ptr<EmulatedDevice>> &hubs_;
};

} // namespace olvane::device

// The text commands of the emulator's control port: one line in, one line out.
// They change inputs, ranges and fault hooks of the devices served.
#pragma once

#include "DeviceHub.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::device {

class ControlCommands {
public:
    explicit ControlCommands(const std::vector<std::unique_ptr<DeviceHub>> &hubs) : hubs_(hubs) {}

    // The answer to one command line, without its line end: "ok",
    // "error <why>", or one line of JSON for `state`.
    std::string execute(std::string_view line);

private:
    const std::vector<std::unique_ptr<DeviceHub>> &hubs_;
};

} // namespace olvane::device

// The emulator beside the devices' cores: each device wrapped in an
// EmulatedDevice (its faults), and the control port that sets them. The
// server makes it through makeEmulation; a server made without it (a board
// in a build of its own, the hardware tests) links none of this folder.
#pragma once

#include "DeviceServer.h"
#include "emulator/ControlCommands.h"
#include "emulator/ControlServer.h"
#include "emulator/EmulatedDevice.h"

#include <memory>
#include <vector>

namespace olvane::device {

class Emulation final : public ServerExtras {
public:
    Emulation(asio::io_context &io, const Options &options,
              const std::vector<std::unique_ptr<DeviceHub>> &hubs);
    std::optional<uint16_t> controlPort() const override;
    void start() override;

private:
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
    std::unique_ptr<ControlCommands> commands_;
    std::unique_ptr<ControlServer> control_;
};

// What olvane-device's main hands the server.
std::unique_ptr<ServerExtras> makeEmulation(asio::io_context &io, const Options &options,
                                            const std::vector<std::unique_ptr<DeviceHub>> &hubs);

} // namespace olvane::device

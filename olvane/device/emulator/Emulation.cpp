#include "emulator/Emulation.h"

namespace olvane::device {

Emulation::Emulation(asio::io_context &io, const Options &options,
                     const std::vector<std::unique_ptr<DeviceHub>> &hubs) {
    for (const auto &hub : hubs)
        devices_.push_back(std::make_unique<EmulatedDevice>(*hub, options.legacy));
    commands_ = std::make_unique<ControlCommands>(devices_);
    if (options.controlPort)
        control_ = std::make_unique<ControlServer>(io, *options.controlPort, *commands_);
}

std::optional<uint16_t> Emulation::controlPort() const {
    return control_ ? std::optional<uint16_t>(control_->port()) : std::nullopt;
}

void Emulation::start() {
    if (control_)
        control_->start();
}

std::unique_ptr<ServerExtras> makeEmulation(asio::io_context &io, const Options &options,
                                            const std::vector<std::unique_ptr<DeviceHub>> &hubs) {
    // Without the control port or --legacy nothing could set a fault: the
    // devices' faces enter their cores directly.
    if (!options.controlPort && !options.legacy)
        return nullptr;
    return std::make_unique<Emulation>(io, options, hubs);
}

} // namespace olvane::device

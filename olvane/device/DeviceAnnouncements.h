// What the device's faces announce by DNS-SD: each device's own port, and
// the Modbus face beside the first device. A face to come (an HTTPS page)
// adds its service to the first device's instance here.
#pragma once

#include "DeviceHub.h"
#include "dnssd/Announcement.h"

#include <asio.hpp>

#include <memory>
#include <vector>

namespace olvane::device {

class ModbusServer;

// `listen` is where the devices' own ports listen; `keys` whether their
// sessions take a key; `modbus` the Modbus face, or null.
dnssd::Announcements deviceAnnouncements(const std::vector<std::unique_ptr<DeviceHub>> &hubs,
                                         const asio::ip::address &listen, bool keys,
                                         const ModbusServer *modbus);

} // namespace olvane::device

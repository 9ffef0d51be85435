// What the device's faces announce by DNS-SD: each device's own port, and
// the Modbus face and the HTTPS page beside the first device.
#pragma once

#include "DeviceHub.h"
#include "dnssd/Announcement.h"

#include <asio.hpp>

#include <memory>
#include <vector>

namespace olvane::device {

class HttpFace;
class ModbusServer;

// `listen` is where the devices' own ports listen; `keys` whether their
// sessions take a key; `modbus` the Modbus face, `http` the web face, or
// null. A plain web face (no certificate) is not announced.
dnssd::Announcements deviceAnnouncements(const std::vector<std::unique_ptr<DeviceHub>> &hubs,
                                         const asio::ip::address &listen, bool keys,
                                         const ModbusServer *modbus, const HttpFace *http);

} // namespace olvane::device

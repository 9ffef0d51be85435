#include "DeviceAnnouncements.h"

#include "modbus/ModbusServer.h"

namespace olvane::device {

dnssd::Announcements deviceAnnouncements(const std::vector<std::unique_ptr<DeviceHub>> &hubs,
                                         const asio::ip::address &listen, bool keys,
                                         const ModbusServer *modbus) {
    dnssd::Announcements list;
    for (const auto &hub : hubs) {
        const protocol::Identity id = hub->core.device().identity();
        list.push_back({dnssd::instanceName(id.serial),
                        {dnssd::olvanePort(listen, hub->core.device().port(), id.serial, id.model,
                                           id.firmware, keys)}});
    }
    if (modbus && !list.empty())
        list.front().services.push_back(dnssd::modbusFace(modbus->address(), modbus->port(),
                                                          hubs.front()->core.device().serial()));
    return list;
}

} // namespace olvane::device

#include "Announcement.h"

#include "protocol/Frame.h"

namespace olvane::device::dnssd {

namespace {

std::string pair(std::string_view key, std::string_view value) {
    std::string text(key);
    text += '=';
    text += value;
    return text;
}

std::string firmwareText(uint32_t firmware) {
    std::string text = std::to_string(firmware >> 16);
    text += '.';
    text += std::to_string((firmware >> 8) & 0xFF);
    text += '.';
    text += std::to_string(firmware & 0xFF);
    return text;
}

} // namespace

std::string instanceName(std::string_view serial) {
    std::string name = "olvane ";
    name += serial;
    return name;
}

Service olvanePort(const asio::ip::address &address, uint16_t port, std::string_view serial,
                   std::string_view model, uint32_t firmware, bool keys) {
    return {"_olvane._tcp",
            address,
            port,
            {pair("serial", serial), pair("model", model), pair("fw", firmwareText(firmware)),
             pair("keys", keys ? "yes" : "no"), pair("proto", std::to_string(protocol::kVersion))}};
}

Service modbusFace(const asio::ip::address &address, uint16_t port, std::string_view serial) {
    return {"_modbus._tcp", address, port, {pair("serial", serial)}};
}

Service httpsPage(const asio::ip::address &address, uint16_t port, std::string_view sha256) {
    return {"_https._tcp", address, port, {pair("path", "/"), pair("sha256", sha256)}};
}

} // namespace olvane::device::dnssd

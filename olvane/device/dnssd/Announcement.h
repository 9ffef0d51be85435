// What the device announces by DNS-SD: one instance per device, named after
// its serial, holding one service for each face that serves it. Plain data:
// the faces build it, the Announcer publishes it; nothing here knows a Device
// or Avahi.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::device::dnssd {

struct Service {
    std::string type;             // "_olvane._tcp"
    asio::ip::address address;    // where the face listens: the interface and family announced on
    uint16_t port = 0;            // its port
    std::vector<std::string> txt; // "key=value" each
};

struct Instance {
    std::string name; // "olvane OLV-000001", unless the network already has it
    std::vector<Service> services;
};

using Announcements = std::vector<Instance>;

// "olvane OLV-000001": the name browsers list the device by.
std::string instanceName(std::string_view serial);

// The device's own port: serial, model, firmware, whether sessions take a
// key, and the protocol version. Never a key itself.
Service olvanePort(const asio::ip::address &address, uint16_t port, std::string_view serial,
                   std::string_view model, uint32_t firmware, bool keys);

// The Modbus/TCP face, with the serial of the device it serves.
Service modbusFace(const asio::ip::address &address, uint16_t port, std::string_view serial);

// An HTTPS page at path / with the SHA-256 fingerprint of its certificate
// (lower-case hex), which a browser's user compares before trusting the page.
Service httpsPage(const asio::ip::address &address, uint16_t port, std::string_view sha256);

} // namespace olvane::device::dnssd

// The lines olvane-device prints at start for the people reading them: each
// socket it listens on, and, when it listens on every interface, the
// addresses those interfaces have, which are what clients can use.
#pragma once

#include <asio.hpp>

#include <ostream>
#include <string>

namespace olvane::device {

// "listening on 0.0.0.0:47800 (tcp, OLV-000001)"; an IPv6 address in brackets.
void printListening(std::ostream &out, const asio::ip::address &address, uint16_t port,
                    const std::string &what);

// For an unspecified address, "interface eth0 192.168.1.40" for each address
// of an interface that is up (IPv4 for 0.0.0.0, both for ::); nothing for a
// given address.
void printInterfaces(std::ostream &out, const asio::ip::address &listen);

} // namespace olvane::device

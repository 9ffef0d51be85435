// A socket address as connects and scans keep it, and the address a numeric
// host text names.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace olvane::library {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// The address a numeric text names, with port; AF_INET takes IPv4 only,
// AF_UNSPEC IPv6 too. Nothing for a name.
std::optional<SocketAddress> literalAddress(std::string_view text, uint16_t port, int family);

} // namespace olvane::library

/*
 * Turns numeric text into a socket address with its port in network byte order, trying IPv4 before
 * IPv6.
 */
#include "SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace olvane::library {

std::optional<SocketAddress> literalAddress(std::string_view text, uint16_t port, int family) {
    // inet_pton reads up to a terminating null, which a string_view need not have.
    const std::string literal(text);
    SocketAddress address;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&address.storage, &v4, sizeof v4);
        address.length = sizeof v4;
        return address;
    }
    sockaddr_in6 v6{};
    // With AF_INET, "::1" yields nothing; with AF_UNSPEC it becomes an IPv6 address.
    if (family != AF_INET && inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&address.storage, &v6, sizeof v6);
        address.length = sizeof v6;
        return address;
    }
    return std::nullopt;
}

} // namespace olvane::library

// Host texts as ConnectA takes them and the scan lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvane::library {

struct HostText {
    std::string host; // an IPv4 or IPv6 literal (without brackets) or a host name
    uint16_t port = 0;
};

// Accepts "a.b.c.d", "a.b.c.d:port", "[v6]", "[v6]:port", a bare v6 literal,
// "name" and "name:port"; the port is 1..65535 in decimal, the default when absent.
// ASCII spaces and tabs around the text are ignored; inside it they are malformed.
// Anything else (empty, stray characters, a bad port) is malformed: nullopt.
std::optional<HostText> parseHostText(std::string_view text, uint16_t defaultPort);

// The text the scan lists for a device: the dotted address, ":port" unless the default.
std::string formatHostText(uint32_t ipv4HostOrder, uint16_t port, uint16_t defaultPort);

} // namespace olvane::library

#include "HostText.h"

#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>

namespace olvane::library {

namespace {

// Longest name DNS can carry.
constexpr size_t kMaxHostName = 253;

std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool isIpv6Literal(const std::string &text) {
    in6_addr address;
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits, '-', '_' and '.' between non-empty labels: enough for DNS names
// and for /etc/hosts entries, and it keeps spaces and control characters out.
bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostName || text.front() == '.')
        return false;
    // Digits and dots only must be a full dotted quad: the resolver would read
    // "127.1" or "10.1" as old shorthand for another address than the user meant.
    if (text.find_first_not_of("0123456789.") == std::string_view::npos) {
        in_addr address;
        return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
    }
    // The resolver also takes the old shorthands with hex and octal parts
    // ("0x7f.1", "0xa.1", "0x7f000001"): each names another address than it seems.
    in_addr shorthand;
    if (inet_aton(std::string(text).c_str(), &shorthand) != 0)
        return false;
    char previous = 0;
    for (const char c : text) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_' && c != '.')
            return false;
        if (c == '.' && previous == '.')
            return false;
        previous = c;
    }
    return true;
}

} // namespace

std::optional<HostText> parseHostText(std::string_view text, uint16_t defaultPort) {
    // A space typed or pasted around a host is no part of it.
    constexpr std::string_view kBlanks = " \t";
    const size_t first = text.find_first_not_of(kBlanks);
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        HostText result{std::string(text.substr(1, close - 1)), defaultPort};
        if (!isIpv6Literal(result.host))
            return std::nullopt;
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return result;
        if (rest.front() != ':')
            return std::nullopt;
        const auto port = parsePort(rest.substr(1));
        if (!port)
            return std::nullopt;
        result.port = *port;
        return result;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (!isHostName(text))
            return std::nullopt;
        return HostText{std::string(text), defaultPort};
    }
    if (text.find(':', colon + 1) != std::string_view::npos) {
        // Several colons: only a bare IPv6 literal, which cannot carry a port.
        HostText result{std::string(text), defaultPort};
        if (!isIpv6Literal(result.host))
            return std::nullopt;
        return result;
    }
    const std::string_view name = text.substr(0, colon);
    const auto port = parsePort(text.substr(colon + 1));
    if (!isHostName(name) || !port)
        return std::nullopt;
    return HostText{std::string(name), *port};
}

std::string formatHostText(uint32_t ipv4HostOrder, uint16_t port, uint16_t defaultPort) {
    in_addr address{htonl(ipv4HostOrder)};
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    std::string text = dotted;
    if (port != defaultPort)
        text += ':' + std::to_string(port);
    return text;
}

} // namespace olvane::library

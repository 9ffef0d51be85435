#include "access/Cidr.h"

#include <charconv>
#include <string>

namespace olvane::device {

namespace {

// Both as IPv6-sized byte strings, so one loop compares either family.
std::array<unsigned char, 16> widened(const asio::ip::address &a) {
    if (a.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes();
    return a.to_v6().to_bytes();
}

asio::ip::address unmapped(const asio::ip::address &a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

} // namespace

bool Cidr::contains(const asio::ip::address &peer) const {
    const asio::ip::address p = unmapped(peer);
    if (p.is_v4() != network.is_v4())
        return false;
    const auto a = widened(p);
    const auto b = widened(network);
    const unsigned total = (network.is_v4() ? 96u : 0u) + bits;
    for (unsigned i = 0; i < total; ++i) {
        const unsigned byte = i / 8;
        const unsigned mask = 0x80u >> (i % 8);
        if ((a[byte] & mask) != (b[byte] & mask))
            return false;
    }
    return true;
}

std::string addressText(const asio::ip::address &peer) {
    return unmapped(peer).to_string();
}

std::optional<Cidr> parseCidr(std::string_view text) {
    const auto slash = text.find('/');
    asio::error_code ec;
    const auto address = asio::ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec)
        return std::nullopt;
    Cidr block{unmapped(address), 0};
    const unsigned width = block.network.is_v4() ? 32 : 128;
    block.bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, err] =
            std::from_chars(digits.data(), digits.data() + digits.size(), block.bits);
        if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
            block.bits > width)
            return std::nullopt;
    }
    return block;
}

} // namespace olvane::device

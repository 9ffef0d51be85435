// An address block written as ADDRESS/BITS (or a bare address, the block of
// that one address), matched against a peer's address. An IPv4 peer reached
// through an IPv6 socket (::ffff:a.b.c.d) matches IPv4 blocks.
#pragma once

#include <asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace olvane::device {

struct Cidr {
    asio::ip::address network;
    unsigned bits = 0;

    bool contains(const asio::ip::address &peer) const;
    bool operator==(const Cidr &) const = default;
};

// The block, or nothing when the text is not ADDRESS[/BITS] with BITS at most
// the address's width.
std::optional<Cidr> parseCidr(std::string_view text);

// A peer's address as the log and the key options write it: the IPv4 form
// for a mapped address.
std::string addressText(const asio::ip::address &peer);

} // namespace olvane::device

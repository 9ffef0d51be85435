// The UDP discovery datagrams: a probe and its reply, both exactly
// kDatagramSize bytes so a reply is never larger than the probe it answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace olvane::protocol {

constexpr uint32_t kDiscoveryMagic = 0x4F4C5644; // "OLVD"
constexpr uint8_t kDiscoveryVersion = 1;
constexpr uint8_t kProbeType = 1;
constexpr uint8_t kReplyType = 2;
constexpr size_t kDatagramSize = 32;

using Datagram = std::array<uint8_t, kDatagramSize>;

Datagram encodeProbe(uint32_t nonce);
// The probe's nonce, or nothing unless the datagram is exactly a probe.
std::optional<uint32_t> decodeProbe(std::span<const uint8_t> datagram);

struct DiscoveryReply {
    uint32_t nonce = 0;
    uint16_t port = 0;
    std::string serial; // at most 16 ASCII characters
};

Datagram encodeReply(const DiscoveryReply &reply);
std::optional<DiscoveryReply> decodeReply(std::span<const uint8_t> datagram);

} // namespace olvane::protocol

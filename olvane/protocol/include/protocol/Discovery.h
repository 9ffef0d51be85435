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

// Bit 0 of the reply's flags word: the device serves secured sessions only.
// It tells a client which key to use (or that it has none) before any byte
// of a session; it reveals nothing but the fact.
constexpr uint16_t kReplyKeysRequired = 0x0001;

struct DiscoveryReply {
    uint32_t nonce = 0;
    uint16_t port = 0;
    std::string serial; // at most 16 ASCII characters
    bool keysRequired = false;
};

Datagram encodeReply(const DiscoveryReply &reply);
std::optional<DiscoveryReply> decodeReply(std::span<const uint8_t> datagram);

} // namespace olvane::protocol

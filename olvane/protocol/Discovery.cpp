#include "protocol/Discovery.h"

#include "protocol/Frame.h"

#include <algorithm>
#include <vector>

namespace olvane::protocol {

namespace {

// Both datagrams share this 8-byte head; the rest is per type.
Datagram encodeHead(uint8_t type, std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    out.reserve(kDatagramSize);
    putU32(out, kDiscoveryMagic);
    out.push_back(kDiscoveryVersion);
    out.push_back(type);
    putU16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    out.resize(kDatagramSize, 0);
    Datagram d{};
    std::copy(out.begin(), out.end(), d.begin());
    return d;
}

// Checks size, magic, version and type; leaves the reader after the head.
bool checkHead(std::span<const uint8_t> datagram, uint8_t type, Reader &r) {
    if (datagram.size() != kDatagramSize)
        return false;
    uint32_t magic = 0;
    std::span<const uint8_t> versionAndType;
    uint16_t reserved = 0;
    // Reserved fields are not checked: a later version may use them.
    return r.u32(magic) && magic == kDiscoveryMagic && r.bytes(2, versionAndType) &&
           versionAndType[0] == kDiscoveryVersion && versionAndType[1] == type && r.u16(reserved);
}

} // namespace

Datagram encodeProbe(uint32_t nonce) {
    std::vector<uint8_t> body;
    putU32(body, nonce);
    return encodeHead(kProbeType, body);
}

std::optional<uint32_t> decodeProbe(std::span<const uint8_t> datagram) {
    Reader r(datagram);
    uint32_t nonce = 0;
    if (!checkHead(datagram, kProbeType, r) || !r.u32(nonce))
        return std::nullopt;
    return nonce;
}

Datagram encodeReply(const DiscoveryReply &reply) {
    std::vector<uint8_t> body;
    putU32(body, reply.nonce);
    putU16(body, reply.port);
    putU16(body, reply.keysRequired ? kReplyKeysRequired : 0);
    putFixedText(body, reply.serial, kSerialSize);
    return encodeHead(kReplyType, body);
}

std::optional<DiscoveryReply> decodeReply(std::span<const uint8_t> datagram) {
    Reader r(datagram);
    DiscoveryReply reply;
    uint16_t flags = 0;
    if (!checkHead(datagram, kReplyType, r) || !r.u32(reply.nonce) || !r.u16(reply.port) ||
        !r.u16(flags) || !r.fixedText(kSerialSize, reply.serial))
        return std::nullopt;
    // Other bits are left for later versions.
    reply.keysRequired = (flags & kReplyKeysRequired) != 0;
    return reply;
}

} // namespace olvane::protocol

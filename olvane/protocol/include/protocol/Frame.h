// The TCP frame codec shared by the device library and the emulator. Works on
// byte buffers only: no sockets, so both sides and the fuzzers feed it bytes.
#pragma once

#include "Bytes.h"
#include "ErrorCodes.h"
#include "Operations.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::protocol {

constexpr uint32_t kFrameMagic = 0x4F4C564E; // "OLVN"
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxPayload = 64;
constexpr size_t kMaxFrameSize = kHeaderSize + kMaxPayload;
constexpr uint16_t kDefaultPort = 47800;
constexpr uint16_t kDefaultDiscoveryPort = 47801;

struct Header {
    uint8_t op = 0;
    uint32_t requestId = 0;
    uint32_t status = 0;
};

struct Frame {
    Header header;
    std::vector<uint8_t> payload;
};

// Appends the encoded frame to out. A payload longer than kMaxPayload is a
// programming error: it is cut to kMaxPayload so no malformed frame leaves us.
void encodeFrame(uint8_t op, uint32_t requestId, uint32_t status, std::span<const uint8_t> payload,
                 std::vector<uint8_t> &out);

enum class DecodeResult { Complete, NeedMore, Malformed };

// Decodes one frame from the front of `in`; on Complete sets `consumed` and
// `frame`. Malformed as soon as the header shows a wrong magic, version or a
// payload length above kMaxPayload, so a reader never buffers more than one
// frame.
DecodeResult decodeFrame(std::span<const uint8_t> in, Frame &frame, size_t &consumed);

} // namespace olvane::protocol

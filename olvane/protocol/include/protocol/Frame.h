// The TCP frame codec shared by the device library and the emulator. Works on
// byte buffers only: no sockets, so both sides and the fuzzers feed it bytes.
#pragma once

#include "ErrorCodes.h"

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

enum class Op : uint8_t {
    Hello = 0x01,
    DioReadDirection = 0x10,
    DioReadAll = 0x11,
    DioWriteAll = 0x12,
    DioConfigure = 0x13,
    DioWriteMasked = 0x14,
    DioWaitChange = 0x15,
    DacGetRange = 0x20,
    DacOutputV = 0x21,
    DacEnable = 0x22,
    Ping = 0x30,
};

// Status codes the device itself sends.
constexpr uint32_t kStatusOk = code::Success;
constexpr uint32_t kStatusInvalidFunction = code::InvalidFunction;
constexpr uint32_t kStatusInvalidParameter = code::InvalidParameter;
constexpr uint32_t kStatusBusy = code::Busy;

// The longest wait a DIO_WAIT_CHANGE request gets; a longer time-out is cut to
// it, so a wait always ends and the client sends again.
constexpr uint32_t kMaxWaitMs = 10000;

// Lower-case name of a known operation ("hello", "dio_read_all", ...); empty
// for an unknown one.
std::string_view opName(uint8_t op);
// The operation with that name, if any.
bool opFromName(std::string_view name, uint8_t &op);
// True for the operations in the table above.
bool isKnownOp(uint8_t op);
// Exact request payload size for a known op; Ping accepts 0..kMaxPayload and
// reports -1 here.
int requestPayloadSize(Op op);
// Exact reply payload size (status 0) for a known op; Ping: -1 (echo).
int replyPayloadSize(Op op);

struct Header {
    uint8_t op = 0;
    uint16_t payloadLength = 0;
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

// Big-endian appenders for payloads.
void putU16(std::vector<uint8_t> &out, uint16_t v);
void putU32(std::vector<uint8_t> &out, uint32_t v);
void putI32(std::vector<uint8_t> &out, int32_t v);
void putF64(std::vector<uint8_t> &out, double v);
// Appends `text` cut or NUL-padded to exactly `width` bytes.
void putFixedText(std::vector<uint8_t> &out, std::string_view text, size_t width);

// Bounds-checked big-endian reader over a payload. Every getter returns false
// and leaves the position unchanged when fewer bytes remain than it needs.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    bool u16(uint16_t &v);
    bool u32(uint32_t &v);
    bool i32(int32_t &v);
    bool f64(double &v);
    bool bytes(size_t n, std::span<const uint8_t> &out);
    // Fixed-width ASCII field, NUL padding stripped.
    bool fixedText(size_t width, std::string &out);
    bool atEnd() const { return pos_ == data_.size(); }
    size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

constexpr size_t kSerialSize = 16;
constexpr size_t kModelSize = 16;
constexpr size_t kIdentitySize = kSerialSize + kModelSize + 4 + 2 + 2;

struct Identity {
    std::string serial;
    std::string model;
    uint32_t firmware = 0; // major << 16 | minor << 8 | patch
    uint16_t sessionLimit = 0;
    uint16_t sessionsInUse = 0;
};

std::vector<uint8_t> encodeIdentity(const Identity &id);
// False unless the payload is exactly kIdentitySize bytes.
bool decodeIdentity(std::span<const uint8_t> payload, Identity &id);

} // namespace olvane::protocol

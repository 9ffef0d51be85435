#include "protocol/Frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace olvane::protocol {

namespace {

struct OpInfo {
    Op op;
    std::string_view name;
    int requestSize; // -1: 0..kMaxPayload (echo)
    int replySize;   // -1: same as the request
};

constexpr OpInfo kOps[] = {
    {Op::Hello, "hello", 0, static_cast<int>(kIdentitySize)},
    {Op::DioReadDirection, "dio_read_direction", 0, 4},
    {Op::DioReadAll, "dio_read_all", 0, 4},
    {Op::DioWriteAll, "dio_write_all", 4, 0},
    {Op::DioConfigure, "dio_configure", 8, 0},
    {Op::DioWriteMasked, "dio_write_masked", 8, 0},
    {Op::DioWaitChange, "dio_wait_change", 8, 4},
    {Op::DacGetRange, "dac_get_range", 4, 16},
    {Op::DacOutputV, "dac_output_v", 12, 0},
    {Op::DacEnable, "dac_enable", 0, 0},
    {Op::Ping, "ping", -1, -1},
};

const OpInfo *findOp(uint8_t op) {
    for (const auto &info : kOps)
        if (static_cast<uint8_t>(info.op) == op)
            return &info;
    return nullptr;
}

uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

} // namespace

std::string_view opName(uint8_t op) {
    const OpInfo *info = findOp(op);
    return info ? info->name : std::string_view{};
}

bool opFromName(std::string_view name, uint8_t &op) {
    for (const auto &info : kOps) {
        if (info.name == name) {
            op = static_cast<uint8_t>(info.op);
            return true;
        }
    }
    return false;
}

bool isKnownOp(uint8_t op) {
    return findOp(op) != nullptr;
}

int requestPayloadSize(Op op) {
    const OpInfo *info = findOp(static_cast<uint8_t>(op));
    return info ? info->requestSize : -1;
}

int replyPayloadSize(Op op) {
    const OpInfo *info = findOp(static_cast<uint8_t>(op));
    return info ? info->replySize : -1;
}

void encodeFrame(uint8_t op, uint32_t requestId, uint32_t status, std::span<const uint8_t> payload,
                 std::vector<uint8_t> &out) {
    const size_t length = std::min(payload.size(), kMaxPayload);
    out.reserve(out.size() + kHeaderSize + length);
    putU32(out, kFrameMagic);
    out.push_back(kVersion);
    out.push_back(op);
    putU16(out, static_cast<uint16_t>(length));
    putU32(out, requestId);
    putU32(out, status);
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<ptrdiff_t>(length));
}

DecodeResult decodeFrame(std::span<const uint8_t> in, Frame &frame, size_t &consumed) {
    // Reject a wrong prefix as soon as its bytes arrive, so a peer speaking
    // something else is found out without waiting for a whole header.
    static constexpr std::array<uint8_t, 5> kPrefix{
        static_cast<uint8_t>(kFrameMagic >> 24), static_cast<uint8_t>(kFrameMagic >> 16),
        static_cast<uint8_t>(kFrameMagic >> 8), static_cast<uint8_t>(kFrameMagic), kVersion};
    const size_t prefix = std::min(in.size(), kPrefix.size());
    if (!std::equal(in.begin(), in.begin() + static_cast<ptrdiff_t>(prefix), kPrefix.begin()))
        return DecodeResult::Malformed;
    if (in.size() >= 8) {
        const size_t length = static_cast<size_t>(in[6]) << 8 | in[7];
        if (length > kMaxPayload)
            return DecodeResult::Malformed;
        if (in.size() >= kHeaderSize + length) {
            frame.header.op = in[5];
            frame.header.requestId = loadU32(in.data() + 8);
            frame.header.status = loadU32(in.data() + 12);
            frame.payload.assign(in.begin() + kHeaderSize,
                                 in.begin() + static_cast<ptrdiff_t>(kHeaderSize + length));
            consumed = kHeaderSize + length;
            return DecodeResult::Complete;
        }
    }
    return DecodeResult::NeedMore;
}

void putU16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putI32(std::vector<uint8_t> &out, int32_t v) {
    putU32(out, static_cast<uint32_t>(v));
}

void putF64(std::vector<uint8_t> &out, double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    putU32(out, static_cast<uint32_t>(bits >> 32));
    putU32(out, static_cast<uint32_t>(bits));
}

void putFixedText(std::vector<uint8_t> &out, std::string_view text, size_t width) {
    const size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

bool Reader::u16(uint16_t &v) {
    if (remaining() < 2)
        return false;
    v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
}

bool Reader::u32(uint32_t &v) {
    if (remaining() < 4)
        return false;
    v = loadU32(data_.data() + pos_);
    pos_ += 4;
    return true;
}

bool Reader::i32(int32_t &v) {
    uint32_t u = 0;
    if (!u32(u))
        return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool Reader::f64(double &v) {
    if (remaining() < 8)
        return false;
    const uint64_t bits = static_cast<uint64_t>(loadU32(data_.data() + pos_)) << 32 |
                          loadU32(data_.data() + pos_ + 4);
    v = std::bit_cast<double>(bits);
    pos_ += 8;
    return true;
}

bool Reader::bytes(size_t n, std::span<const uint8_t> &out) {
    if (remaining() < n)
        return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
}

bool Reader::fixedText(size_t width, std::string &out) {
    std::span<const uint8_t> raw;
    if (!bytes(width, raw))
        return false;
    const auto end = std::find(raw.begin(), raw.end(), uint8_t{0});
    out.assign(raw.begin(), end);
    return true;
}

std::vector<uint8_t> encodeIdentity(const Identity &id) {
    std::vector<uint8_t> out;
    out.reserve(kIdentitySize);
    putFixedText(out, id.serial, kSerialSize);
    putFixedText(out, id.model, kModelSize);
    putU32(out, id.firmware);
    putU16(out, id.sessionLimit);
    putU16(out, id.sessionsInUse);
    return out;
}

bool decodeIdentity(std::span<const uint8_t> payload, Identity &id) {
    if (payload.size() != kIdentitySize)
        return false;
    Reader r(payload);
    Identity parsed;
    const bool ok = r.fixedText(kSerialSize, parsed.serial) &&
                    r.fixedText(kModelSize, parsed.model) && r.u32(parsed.firmware) &&
                    r.u16(parsed.sessionLimit) && r.u16(parsed.sessionsInUse);
    if (ok)
        id = std::move(parsed);
    return ok;
}

} // namespace olvane::protocol

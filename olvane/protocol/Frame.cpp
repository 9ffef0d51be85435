#include "protocol/Frame.h"

#include <algorithm>
#include <array>

namespace olvane::protocol {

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
            Reader ids(in.subspan(8, 8));
            ids.u32(frame.header.requestId);
            ids.u32(frame.header.status);
            frame.payload.assign(in.begin() + kHeaderSize,
                                 in.begin() + static_cast<ptrdiff_t>(kHeaderSize + length));
            consumed = kHeaderSize + length;
            return DecodeResult::Complete;
        }
    }
    return DecodeResult::NeedMore;
}

} // namespace olvane::protocol

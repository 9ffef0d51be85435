#include "Permission.h"

#include "protocol/Frame.h"

namespace olvane::device {

namespace {

using protocol::Op;

constexpr uint32_t kAllChannels = 0xF;
constexpr uint32_t kLineBits = 0xFFFF;

bool changes(Op op) {
    return op == Op::DioWriteAll || op == Op::DioWriteMasked || op == Op::DioConfigure ||
           op == Op::DacOutputV || op == Op::DacEnable;
}

std::string firstOutside(const char *what, uint32_t touched, uint32_t allowed) {
    const uint32_t outside = touched & ~allowed;
    for (int n = 0; n < 32; ++n)
        if (outside & (1u << n))
            return std::string(what) + " " + std::to_string(n) + " not allowed";
    return {};
}

} // namespace

std::string refusal(const Key &key, uint8_t op, std::span<const uint8_t> payload, uint32_t latch,
                    uint32_t direction) {
    if (!protocol::isKnownOp(op) || !changes(static_cast<Op>(op)))
        return {};
    if (key.role != Role::Operator)
        return "monitor role";
    protocol::Reader in(payload);
    switch (static_cast<Op>(op)) {
    case Op::DioWriteAll: {
        uint32_t word = 0;
        in.u32(word);
        return firstOutside("line", (word ^ latch) & kLineBits, key.lines);
    }
    case Op::DioWriteMasked: {
        uint32_t mask = 0;
        uint32_t word = 0;
        in.u32(mask);
        in.u32(word);
        return firstOutside("line", (word ^ latch) & mask & kLineBits, key.lines);
    }
    case Op::DioConfigure: {
        uint32_t word = 0;
        uint32_t dir = 0;
        in.u32(word);
        in.u32(dir);
        return firstOutside("line", ((word ^ latch) | (dir ^ direction)) & kLineBits, key.lines);
    }
    case Op::DacOutputV: {
        int32_t channel = 0;
        in.i32(channel);
        if (channel == -1) {
            return (key.channels & kAllChannels) == kAllChannels
                       ? std::string()
                       : std::string("channel -1 needs all four channels");
        }
        if (channel >= 0 && channel < 4)
            return firstOutside("channel", 1u << channel, key.channels);
        return {}; // the device answers a bad channel as it always does
    }
    default:
        return {};
    }
}

} // namespace olvane::device

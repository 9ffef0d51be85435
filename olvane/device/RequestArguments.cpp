#include "RequestArguments.h"

#include "protocol/Frame.h"

namespace olvane::device {

using protocol::Op;

RequestArguments decodeArguments(uint8_t op, std::span<const uint8_t> payload) {
    protocol::Reader in(payload);
    RequestArguments args;
    switch (static_cast<Op>(op)) {
    case Op::DioWriteAll:
        in.u32(args.data);
        break;
    case Op::DioConfigure:
        in.u32(args.data);
        in.u32(args.direction);
        break;
    case Op::DioWriteMasked:
        in.u32(args.mask);
        in.u32(args.data);
        break;
    case Op::DioWaitChange:
        in.u32(args.data);
        in.u32(args.timeoutMs);
        break;
    case Op::DacGetRange:
        in.i32(args.channel);
        break;
    case Op::DacOutputV:
        in.i32(args.channel);
        in.f64(args.volts);
        break;
    default:
        break;
    }
    return args;
}

} // namespace olvane::device

// The client side: bytes from a device are decoded into replies and each
// payload is read as the reply to its operation; a state frame (the
// subscribe reply or a pushed change) decodes whole or not at all, and back
// to the same bytes.
#include "FrameStream.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane;
    using protocol::Op;
    fuzz::forEachFrame({data, size}, [](const protocol::Frame &frame) {
        protocol::Reader r(frame.payload);
        uint32_t word = 0;
        double low = 0;
        double high = 0;
        protocol::Identity id;
        switch (static_cast<Op>(frame.header.op)) {
        case Op::Hello:
            if (protocol::decodeIdentity(frame.payload, id) &&
                (id.serial.size() > protocol::kSerialSize ||
                 id.model.size() > protocol::kModelSize))
                std::abort();
            break;
        case Op::DioReadDirection:
        case Op::DioReadAll:
            (void)(r.u32(word) && r.remaining() == 0);
            break;
        case Op::DeviceNames: {
            protocol::NameReply name;
            if (protocol::decodeReply(frame.payload, name) &&
                name.name.size() > protocol::kNameSize)
                std::abort();
            break;
        }
        case Op::DacGetRange:
            if (r.f64(low) && r.f64(high) && r.remaining() == 0)
                (void)std::isfinite(low);
            break;
        case Op::StateSubscribe:
        case Op::StateChange: {
            protocol::StateReply state;
            if (protocol::decodeReply(frame.payload, state) &&
                protocol::encodeReply(state) != frame.payload)
                std::abort();
            break;
        }
        default: {
            std::span<const uint8_t> raw;
            (void)r.bytes(r.remaining(), raw);
            if (r.remaining() != 0)
                std::abort();
            break;
        }
        }
    });
    return 0;
}

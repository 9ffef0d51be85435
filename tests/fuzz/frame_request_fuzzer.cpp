// The device side: bytes from a client are decoded into requests and each
// request of the right size is served by an emulated device.
#include "Device.h"
#include "FrameStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane;
    device::Device device("OLV-000001", protocol::kDefaultPort, device::defaultRanges(),
                          device::InputMode::Pattern, 4, device::Device::Clock::now());
    fuzz::forEachFrame({data, size}, [&](const protocol::Frame &frame) {
        const uint8_t op = frame.header.op;
        if (protocol::isKnownOp(op)) {
            const int expected = protocol::requestPayloadSize(static_cast<protocol::Op>(op));
            if (expected >= 0 && frame.payload.size() != static_cast<size_t>(expected)) {
                return; // the connection would close here
            }
        }
        const auto answer = device.serve(op, frame.payload, device::Device::Clock::now());
        if (answer.payload.size() > protocol::kMaxPayload ||
            (answer.status != 0 && !answer.payload.empty())) {
            std::abort();
        }
    });
    (void)device.state(device::Device::Clock::now()).dump();
    return 0;
}

// The device side: bytes from a client are decoded into frames, each frame's
// request decoded once, and each request served by an emulated device. A
// decoded request encodes back to the very payload it came from.
#include "Device.h"
#include "FrameStream.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane;
    device::Device device("OLV-000001", protocol::kDefaultPort, device::defaultRanges(),
                          device::InputMode::Pattern, 4, device::Device::Clock::now());
    fuzz::forEachFrame({data, size}, [&](const protocol::Frame &frame) {
        const auto request = protocol::decodeRequest(frame.header.op, frame.payload);
        if (!request)
            return; // the connection would close here
        if (protocol::opOf(*request) != frame.header.op)
            std::abort();
        if (protocol::isKnownOp(frame.header.op) &&
            !std::ranges::equal(protocol::encodeRequest(*request), frame.payload))
            std::abort();
        const auto answer = device.serve(*request, device::Device::Clock::now());
        if (answer.payload.size() > protocol::kMaxPayload ||
            (answer.status != 0 && !answer.payload.empty())) {
            std::abort();
        }
    });
    (void)device.state(device::Device::Clock::now()).dump();
    return 0;
}

// Small builders for request payloads in the emulator tests.
#pragma once

#include "protocol/Frame.h"

#include <cstdint>
#include <vector>

namespace olvane::test {

inline std::vector<uint8_t> u32Payload(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        protocol::putU32(out, w);
    return out;
}

inline std::vector<uint8_t> channelPayload(int32_t channel) {
    std::vector<uint8_t> out;
    protocol::putI32(out, channel);
    return out;
}

inline std::vector<uint8_t> outputPayload(int32_t channel, double volts) {
    std::vector<uint8_t> out;
    protocol::putI32(out, channel);
    protocol::putF64(out, volts);
    return out;
}

} // namespace olvane::test

// A request's arguments, decoded once from its payload: the device serves
// them, and the request log shows them when a log is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace olvane::device {

struct RequestArguments {
    uint32_t data = 0; // the levels a wait for a change starts from
    uint32_t direction = 0;
    uint32_t mask = 0;
    uint32_t timeoutMs = 0;
    int32_t channel = 0;
    double volts = 0;
};

// The payload's size has been checked for the operation; an operation without
// arguments leaves every field at zero.
RequestArguments decodeArguments(uint8_t op, std::span<const uint8_t> payload);

} // namespace olvane::device

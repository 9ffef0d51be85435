// What the device answers one request with: a status, the reply's payload,
// or a DIO_WAIT_CHANGE held back until the levels differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace olvane::device {

struct Answer {
    uint32_t status = 0;
    std::vector<uint8_t> payload;
    // A DIO_WAIT_CHANGE whose levels still equal the client's word: no reply
    // yet; it goes when the levels differ from waitLevels or after wait.
    std::chrono::milliseconds wait{0};
    uint32_t waitLevels = 0;

    // A failure's answer: its status and no payload.
    static Answer failed(uint32_t status) {
        Answer answer;
        answer.status = status;
        return answer;
    }
};

} // namespace olvane::device

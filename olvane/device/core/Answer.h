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
    // How the face sends it, when what wraps the core says so: after a
    // delay, not at all, or as these bytes in place of a reply.
    std::chrono::milliseconds delay{0};
    bool silent = false;
    std::vector<uint8_t> replaced;

    // A failure's answer: its status and no payload.
    static Answer failed(uint32_t status) {
        Answer answer;
        answer.status = status;
        return answer;
    }
};

// What a batch of requests came to.
struct BatchAnswer {
    // 0, or the status of the request that failed.
    uint32_t status = 0;
    // The permission check or the tripped watchdog refused the batch before
    // the device saw any of it; false when the device itself failed.
    bool refused = false;
    // One answer per request the device served, in order; the last is the
    // one that failed, if one did.
    std::vector<Answer> answers;
};

} // namespace olvane::device

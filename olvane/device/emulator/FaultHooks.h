// The faults the emulator's control port (and --legacy) put into one device:
// injected statuses, delayed replies, silence, garbage, no discovery answers
// and the older firmware. A board's device carries them too, all off unless
// the control port is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace olvane::device {

class FaultHooks {
public:
    // Takes one use of an injected status for `op`, if any.
    std::optional<uint32_t> take(uint8_t op);
    // code 0 clears the fault; count < 0 means every call from now on.
    void set(uint8_t op, uint32_t code, int count);
    // No op means every operation, unknown ones included; 0 ms clears it.
    void setDelay(std::optional<uint8_t> op, std::chrono::milliseconds delay);
    // How long the reply to `op` is held back.
    std::chrono::milliseconds delay(uint8_t op) const;

    // Requests are taken in and never answered.
    bool stalled = false;
    // Every reply is replaced by bytes no frame starts with.
    bool garbage = false;
    // The device answers discovery probes.
    bool discovery = true;
    // Answers the operations newer than firmware 1.0 with status 1, as an
    // older device does.
    bool legacy = false;

private:
    struct Fault {
        uint8_t op;
        uint32_t code;
        int remaining; // < 0: unlimited
    };

    std::vector<Fault> faults_;
    std::vector<std::pair<std::optional<uint8_t>, std::chrono::milliseconds>> delays_;
};

} // namespace olvane::device

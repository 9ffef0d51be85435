#include "emulator/FaultHooks.h"

#include <algorithm>

namespace olvane::device {

std::optional<uint32_t> FaultHooks::take(uint8_t op) {
    auto it =
        std::find_if(faults_.begin(), faults_.end(), [op](const Fault &f) { return f.op == op; });
    if (it == faults_.end())
        return std::nullopt;
    const uint32_t code = it->code;
    if (it->remaining > 0 && --it->remaining == 0)
        faults_.erase(it);
    return code;
}

void FaultHooks::set(uint8_t op, uint32_t code, int count) {
    std::erase_if(faults_, [op](const Fault &f) { return f.op == op; });
    if (code != 0 && count != 0)
        faults_.push_back({op, code, count});
}

void FaultHooks::setDelay(std::optional<uint8_t> op, std::chrono::milliseconds delay) {
    std::erase_if(delays_, [op](const auto &d) { return !op || d.first == *op; });
    if (delay.count() > 0)
        delays_.emplace_back(op, delay);
}

std::chrono::milliseconds FaultHooks::delay(uint8_t op) const {
    for (const auto &[code, ms] : delays_)
        if (!code || *code == op)
            return ms;
    return std::chrono::milliseconds{0};
}

} // namespace olvane::device

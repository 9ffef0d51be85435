#include "failsafe/Pulses.h"

namespace olvane::device {

void Pulses::start(uint32_t mask, uint32_t before, Clock::time_point end) {
    const uint32_t fresh = mask & ~pulsing_;
    restore_ = (restore_ & ~fresh) | (before & fresh);
    pulsing_ |= mask;
    for (size_t line = 0; line < kWordBits; ++line)
        if (mask & 1u << line)
            ends_[line] = end;
}

void Pulses::cancel(uint32_t mask) {
    pulsing_ &= ~mask;
    restore_ &= ~mask;
}

std::optional<Pulses::Clock::time_point> Pulses::nextEnd() const {
    std::optional<Clock::time_point> next;
    for (size_t line = 0; line < kWordBits; ++line)
        if ((pulsing_ & 1u << line) && (!next || ends_[line] < *next))
            next = ends_[line];
    return next;
}

Pulses::Restore Pulses::due(Clock::time_point now) {
    Restore restore;
    for (size_t line = 0; line < kWordBits; ++line)
        if ((pulsing_ & 1u << line) && ends_[line] <= now)
            restore.mask |= 1u << line;
    restore.levels = restore_ & restore.mask;
    cancel(restore.mask);
    return restore;
}

} // namespace olvane::device

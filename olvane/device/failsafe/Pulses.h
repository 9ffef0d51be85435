// The pulses in flight on one device's lines: for each pulsing line, the
// level it goes back to and when, on the device's monotonic clock. Pure
// bookkeeping; the device sets the lines and runs the timer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace olvane::device {

class Pulses {
public:
    using Clock = std::chrono::steady_clock;

    // Lines to put back, as a masked write takes them.
    struct Restore {
        uint32_t mask = 0;
        uint32_t levels = 0;
    };

    // The lines in `mask` were just set; each goes back to its bit of
    // `before` (the latch before the pulse) at `end`. A line that is already
    // pulsing keeps the level it had before its first pulse and takes the
    // new end, so overlapping pulses never leave a line at the pulse level.
    void start(uint32_t mask, uint32_t before, Clock::time_point end);
    // A write to these lines: they stay as written, their restore is dropped.
    void cancel(uint32_t mask);
    uint32_t pulsing() const { return pulsing_; }
    // `latch` with each pulsing line at the level it goes back to: the state
    // the lines rest in once every pulse has ended.
    uint32_t resting(uint32_t latch) const { return (latch & ~pulsing_) | (restore_ & pulsing_); }
    // The earliest end still to come; nothing when no line is pulsing.
    std::optional<Clock::time_point> nextEnd() const;
    // Takes the lines whose end has come by `now`.
    Restore due(Clock::time_point now);

private:
    // One end per bit of a line word, whatever bits the device's lines use.
    static constexpr size_t kWordBits = 32;
    uint32_t pulsing_ = 0;
    uint32_t restore_ = 0;
    std::array<Clock::time_point, kWordBits> ends_{};
};

} // namespace olvane::device

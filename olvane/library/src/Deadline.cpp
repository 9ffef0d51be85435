/*
 * Converts the time left until the deadline into a timespec.
 */
#include "Deadline.h"

namespace olvane::library {

timespec Deadline::remaining() const {
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero())
        return timespec{0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // 1.5 s left gives 1 and 500,000,000, keeping tv_nsec below one second.
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace olvane::library

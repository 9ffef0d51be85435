// An absolute point on the monotonic clock that a whole operation must meet.
#pragma once

#include <chrono>
#include <ctime>

namespace olvane::library {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point at) : at_(at) {}
    static Deadline in(Clock::duration budget) { return Deadline(Clock::now() + budget); }

    Clock::time_point when() const { return at_; }
    bool expired() const { return Clock::now() >= at_; }
    // The time left, never negative, in the form ppoll takes.
    timespec remaining() const;

private:
    Clock::time_point at_;
};

} // namespace olvane::library

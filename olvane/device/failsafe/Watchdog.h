// The host watchdog of one device: when no operator has made a request for
// the timeout, it trips, and the device puts its outputs to their safe
// values. Pure bookkeeping on time points the caller gives (the device's
// monotonic clock, or a test's), so every rule can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace olvane::device {

struct WatchdogStatus {
    uint32_t timeoutMs = 0; // 0: no watchdog
    bool armed = false;
    bool tripped = false;
    uint32_t trips = 0;       // since the service started
    uint32_t sinceFeedMs = 0; // since the last operator request (or the start)
};

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // A timeout of 0 is no watchdog: it never arms nor trips.
    Watchdog(std::chrono::milliseconds timeout, Clock::time_point start);

    bool enabled() const { return timeout_.count() > 0; }

    // An operator's request (a wait counts when it starts and when it ends).
    // Arms the watchdog at the first one after the start or after a clear;
    // a tripped watchdog stays tripped, unarmed.
    void feed(Clock::time_point now);
    // When it trips unless fed before; nothing while it is not armed.
    std::optional<Clock::time_point> deadline() const;
    // True exactly once per arming: when the deadline has passed at `now`.
    // It is then tripped and unarmed, and the trip is counted.
    bool expire(Clock::time_point now);
    // An operator's clear: no longer tripped, not armed until the next
    // request; the count stays. The clearing request itself is fed before
    // the clear, so it does not arm the watchdog again.
    void clear();
    bool tripped() const { return tripped_; }
    WatchdogStatus status(Clock::time_point now) const;

    // How long an operator's wait may last: while a watchdog is set, half its
    // timeout at most, so a controller that waits again at once keeps it fed.
    std::chrono::milliseconds cutWait(std::chrono::milliseconds wait) const;

private:
    std::chrono::milliseconds timeout_;
    Clock::time_point lastFeed_;
    bool armed_ = false;
    bool tripped_ = false;
    bool mayArm_ = true; // the next request arms it
    uint32_t trips_ = 0;
};

} // namespace olvane::device

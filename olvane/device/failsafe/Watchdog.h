// The host watchdog of one device: when its operators are gone for the
// timeout, it trips, and the device puts its outputs to their safe values.
// Pure bookkeeping on time points the caller gives (the device's monotonic
// clock, or a test's), so every rule can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace olvane::device {

// What tells that the operators are there: a controlling program's requests,
// or a panel's open sessions.
enum class WatchdogMode { Requests, Sessions };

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
    Watchdog(std::chrono::milliseconds timeout, Clock::time_point start,
             WatchdogMode mode = WatchdogMode::Requests);

    bool enabled() const { return timeout_.count() > 0; }
    WatchdogMode mode() const { return mode_; }

    // An operator's request (a wait counts when it starts and when it ends).
    void feed(Clock::time_point now);
    // An operator's request that changes an output: fed, and armed when it
    // is the first since the start or a clear; a tripped watchdog stays
    // tripped, unarmed.
    void arm(Clock::time_point now);
    // An operator session begins or ends. In sessions mode an open one keeps
    // the watchdog fed; the last one's end starts the timeout.
    void sessionOpened();
    void sessionClosed(Clock::time_point now);
    int sessions() const { return sessions_; }
    // When it trips unless fed before; nothing while it is not armed, nor in
    // sessions mode while an operator session is open.
    std::optional<Clock::time_point> deadline() const;
    // True exactly once per arming: when the deadline has passed at `now`.
    // It is then tripped and unarmed, and the trip is counted.
    bool expire(Clock::time_point now);
    // An operator's clear: no longer tripped, not armed until the next
    // change of an output; the count stays.
    void clear();
    bool tripped() const { return tripped_; }
    // In sessions mode an open operator session counts as a feed now.
    WatchdogStatus status(Clock::time_point now) const;

    // How long an operator's wait may last: in requests mode, half the
    // timeout at most, so a controller that waits again at once keeps it fed.
    std::chrono::milliseconds cutWait(std::chrono::milliseconds wait) const;

private:
    bool held() const { return mode_ == WatchdogMode::Sessions && sessions_ > 0; }

    std::chrono::milliseconds timeout_;
    WatchdogMode mode_;
    Clock::time_point lastFeed_;
    int sessions_ = 0;
    bool armed_ = false;
    bool tripped_ = false;
    bool mayArm_ = true; // the next change of an output arms it
    uint32_t trips_ = 0;
};

} // namespace olvane::device

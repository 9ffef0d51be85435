#include "failsafe/Watchdog.h"

#include <algorithm>
#include <limits>

namespace olvane::device {

Watchdog::Watchdog(std::chrono::milliseconds timeout, Clock::time_point start, WatchdogMode mode)
    : timeout_(timeout), mode_(mode), lastFeed_(start) {}

void Watchdog::feed(Clock::time_point now) {
    lastFeed_ = std::max(lastFeed_, now);
}

void Watchdog::arm(Clock::time_point now) {
    feed(now);
    if (enabled() && mayArm_ && !tripped_) {
        armed_ = true;
        mayArm_ = false;
    }
}

void Watchdog::sessionOpened() {
    ++sessions_;
}

void Watchdog::sessionClosed(Clock::time_point now) {
    if (sessions_ > 0)
        --sessions_;
    // The session was there until now: the timeout runs from its end.
    if (mode_ == WatchdogMode::Sessions)
        feed(now);
}

std::optional<Watchdog::Clock::time_point> Watchdog::deadline() const {
    if (!armed_ || held())
        return std::nullopt;
    return lastFeed_ + timeout_;
}

bool Watchdog::expire(Clock::time_point now) {
    const auto due = deadline();
    if (!due || now < *due)
        return false;
    armed_ = false;
    tripped_ = true;
    ++trips_;
    return true;
}

void Watchdog::clear() {
    tripped_ = false;
    armed_ = false;
    mayArm_ = true;
}

WatchdogStatus Watchdog::status(Clock::time_point now) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto since =
        held() ? milliseconds{0}
               : duration_cast<milliseconds>(std::max(now - lastFeed_, Clock::duration{}));
    return {static_cast<uint32_t>(timeout_.count()), armed_, tripped_, trips_,
            static_cast<uint32_t>(
                std::min<int64_t>(since.count(), std::numeric_limits<uint32_t>::max()))};
}

std::chrono::milliseconds Watchdog::cutWait(std::chrono::milliseconds wait) const {
    return enabled() && mode_ == WatchdogMode::Requests ? std::min(wait, timeout_ / 2) : wait;
}

} // namespace olvane::device

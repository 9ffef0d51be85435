#include "DeviceFailsafe.h"

#include "failsafe/FailsafeStates.h"

namespace olvane::device {

DeviceFailsafe::DeviceFailsafe(asio::io_context &io, Device &device, const FailsafeOptions &options,
                               AuditLog &audit, Changed changed, Clock::time_point start)
    : device_(device), options_(options), audit_(audit), changed_(std::move(changed)),
      watchdog_(options.watchdog, start, options.watchdogMode), tripTimer_(io), pulseTimer_(io) {}

void DeviceFailsafe::operatorRequest(Clock::time_point now) {
    watchdog_.feed(now);
}

void DeviceFailsafe::outputRequest(Clock::time_point now) {
    watchdog_.arm(now);
    if (!tripWatched_ && watchdog_.deadline())
        watchTrip();
}

void DeviceFailsafe::sessionOpened() {
    watchdog_.sessionOpened();
}

void DeviceFailsafe::sessionClosed(Clock::time_point now) {
    watchdog_.sessionClosed(now);
    // A deadline only ever moves later, so a timer already set fires first
    // and sleeps on from there.
    if (!tripWatched_ && watchdog_.deadline())
        watchTrip();
}

std::optional<PeerLiveness> DeviceFailsafe::sessionLiveness() const {
    if (!watchdog_.enabled() || watchdog_.mode() != WatchdogMode::Sessions)
        return std::nullopt;
    return livenessFor(options_.watchdog);
}

void DeviceFailsafe::clearWatchdog() {
    if (watchdog_.tripped())
        audit_.event("watchdog cleared: outputs accept changes again (" +
                     std::to_string(watchdog_.status(Clock::now()).trips) + " trips so far)");
    watchdog_.clear();
}

void DeviceFailsafe::watchTrip() {
    // One timer per timeout rather than one per request: when it fires it
    // looks at the last feed and sleeps on until the deadline from there.
    const auto due = watchdog_.deadline();
    if (!due) {
        // Clearing the flag lets a later operator request start the timer again.
        tripWatched_ = false;
        return;
    }
    tripWatched_ = true;
    tripTimer_.expires_at(*due);
    tripTimer_.async_wait([this](const asio::error_code &ec) {
        if (ec)
            return;
        // With a 1000 ms timeout and feeds at 0 and 600 ms, the timer fires at 1000, finds nothing
        // expired and sleeps until 1600.
        const auto now = Clock::now();
        if (watchdog_.expire(now))
            trip(now);
        watchTrip();
    });
}

void DeviceFailsafe::trip(Clock::time_point now) {
    // The safe value wins over a pulse's restore; a line held as it is keeps
    // its pulse, which ends at its time as it would have.
    pulses_.cancel(safeLines(options_));
    const SavedState safe = safeState(options_, device_.saved());
    const uint32_t status = device_.applySafe(safe.latch, options_.dacSafe, !safe.enabled);
    const WatchdogStatus s = watchdog_.status(now);
    const char *gone = watchdog_.mode() == WatchdogMode::Sessions ? "no operator session for "
                                                                  : "no operator request for ";
    audit_.event("watchdog tripped: " + std::string(gone) + std::to_string(s.sinceFeedMs) +
                 " ms (timeout " + std::to_string(s.timeoutMs) + " ms, trip " +
                 std::to_string(s.trips) + "); " +
                 (status == 0 ? std::string("safe values applied")
                              : "safe values not applied: status " + std::to_string(status)) +
                 "; outputs refuse changes until an operator clears it");
    if (status == 0)
        changed_();
}

uint32_t DeviceFailsafe::pulse(uint32_t mask, uint32_t levels, std::chrono::milliseconds length,
                               Clock::time_point now) {
    // Read before the write, or the pulse would restore its own levels.
    const uint32_t before = device_.latch();
    if (const uint32_t status = device_.setLines(mask, levels); status != 0)
        return status;
    pulses_.start(mask & kLineMask, before, now + length);
    watchPulses();
    return 0;
}

void DeviceFailsafe::watchPulses() {
    const auto next = pulses_.nextEnd();
    if (!next) {
        pulseTimer_.cancel();
        return;
    }
    pulseTimer_.expires_at(*next);
    pulseTimer_.async_wait([this](const asio::error_code &ec) {
        if (ec)
            return;
        const Pulses::Restore restore = pulses_.due(Clock::now());
        // A restore the board refuses leaves the line as the pulse set it;
        // the board's failure is audited where it happened.
        if (restore.mask != 0 && device_.setLines(restore.mask, restore.levels) == 0) {
            ++pulseTiming_.ended;
            pulseTiming_.lastEndErrorUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                              Clock::now() - pulseTimer_.expiry())
                                              .count();
            changed_();
        }
        watchPulses();
    });
}

} // namespace olvane::device

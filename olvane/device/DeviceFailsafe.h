// One device's watchdog and pulses at work on the device's io_context: the
// timers that trip the watchdog and end pulses, and what the connections ask
// of them. Safe values and pulse ends go through the device (and its board)
// like any write, and into its state file.
#pragma once

#include "Device.h"
#include "access/AuditLog.h"
#include "failsafe/FailsafeOptions.h"
#include "failsafe/Pulses.h"
#include "failsafe/Watchdog.h"

#include <asio.hpp>

#include <functional>

namespace olvane::device {

// How well the device keeps pulse time: each end's error is the moment its
// restore was written less the moment it was due (the pulse's start plus
// its length), so the error of the pulse's length as the lines showed it.
struct PulseTiming {
    uint64_t ended = 0;         // pulses ended by their restore
    int64_t lastEndErrorUs = 0; // of the last one
};

class DeviceFailsafe {
public:
    using Clock = Device::Clock;
    // Told after the device's outputs changed by themselves (a trip, a
    // pulse's end): the core publishes what changed.
    using Changed = std::function<void()>;

    DeviceFailsafe(asio::io_context &io, Device &device, const FailsafeOptions &options,
                   AuditLog &audit, Changed changed, Clock::time_point start);
    DeviceFailsafe(const DeviceFailsafe &) = delete;
    DeviceFailsafe &operator=(const DeviceFailsafe &) = delete;

    // A request of an operator session (a wait counts when it starts and
    // when it ends): feeds the watchdog.
    void operatorRequest(Clock::time_point now);
    // An operator's request that would change an output (a clear aside):
    // feeds the watchdog and arms it at the first one.
    void outputRequest(Clock::time_point now);
    // An operator session of either face begins or ends; in sessions mode
    // the open ones hold the watchdog.
    void sessionOpened();
    void sessionClosed(Clock::time_point now);
    int operatorSessions() const { return watchdog_.sessions(); }
    WatchdogMode watchdogMode() const { return watchdog_.mode(); }
    // In sessions mode, how an operator session's socket finds a dead peer
    // within the timeout; nothing in requests mode or without a watchdog.
    std::optional<PeerLiveness> sessionLiveness() const;
    // True when the request would change an output and the watchdog has
    // tripped: it is answered 21 and changes nothing.
    bool refuses(const protocol::Request &request) const {
        return watchdog_.tripped() && protocol::refusedWhenTripped(request);
    }
    // An operator's wait, cut to half the watchdog's timeout.
    std::chrono::milliseconds cutWait(std::chrono::milliseconds wait) const {
        return watchdog_.cutWait(wait);
    }
    // A write to these lines: their pulses end where the write left them.
    void linesWritten(uint32_t mask) { pulses_.cancel(mask); }
    // Sets the masked lines (outputs, checked by the caller) to `levels` now
    // and each back to its level before after `length`; 0 or the status of
    // the write (nothing then pulses).
    uint32_t pulse(uint32_t mask, uint32_t levels, std::chrono::milliseconds length,
                   Clock::time_point now);
    // The state to keep across a restart: the device's, with each pulsing line
    // at the level its pulse goes back to, so a restart never keeps a pulse.
    SavedState kept(SavedState state) const {
        state.latch = pulses_.resting(state.latch);
        return state;
    }
    WatchdogStatus watchdogStatus(Clock::time_point now) const { return watchdog_.status(now); }
    // The lines with a pulse under way.
    uint32_t pulsing() const { return pulses_.pulsing(); }
    const PulseTiming &pulseTiming() const { return pulseTiming_; }
    // An operator's clear, audited when it ends a trip.
    void clearWatchdog();

private:
    void watchTrip();
    void trip(Clock::time_point now);
    void watchPulses();

    Device &device_;
    FailsafeOptions options_;
    AuditLog &audit_;
    Changed changed_;
    Watchdog watchdog_;
    Pulses pulses_;
    asio::steady_timer tripTimer_;
    bool tripWatched_ = false;
    asio::steady_timer pulseTimer_;
    PulseTiming pulseTiming_;
};

} // namespace olvane::device

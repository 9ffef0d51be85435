// One emulated device's faults around its core, from outside: the door its
// faces use answers with the control port's injected statuses, delays,
// silence and garbage, and a --legacy device's older firmware, before or
// instead of the core; the core and the Device know nothing of them.
#pragma once

#include "DeviceHub.h"
#include "emulator/FaultHooks.h"

namespace olvane::device {

class EmulatedDevice final : public DeviceDoor, public RequestServer {
public:
    // Wraps the hub's core: its faces enter through this door from now on.
    EmulatedDevice(DeviceHub &hub, bool legacy);
    // The hub's faces enter its core directly again.
    ~EmulatedDevice() override;
    EmulatedDevice(const EmulatedDevice &) = delete;
    EmulatedDevice &operator=(const EmulatedDevice &) = delete;

    DeviceHub &hub;
    FaultHooks faults;

    // The door: stalled, nothing is answered; garbage, bytes no frame starts
    // with; every answer held back by the op's delay.
    Answer submit(const Asker &asker, const protocol::Request &request) override;
    BatchAnswer submit(const Asker &asker, std::span<const protocol::Request> requests) override;
    void sessionEnded(const Asker &asker) override { hub.core.sessionEnded(asker); }
    void refuseSession(const Asker &asker, const protocol::Request &request, uint32_t status,
                       std::string_view reason) override {
        hub.core.refuseSession(asker, request, status, reason);
    }
    std::optional<Answer> endWait(const Asker &asker, uint32_t levels,
                                  Clock::time_point end) override;
    Clock::time_point nextInputChange(Clock::time_point now) const override {
        return hub.core.nextInputChange(now);
    }
    SavedState outputs() const override { return hub.core.outputs(); }
    bool holdWatchdog(const Asker &asker) override { return hub.core.holdWatchdog(asker); }
    void releaseWatchdog() override { hub.core.releaseWatchdog(); }
    std::optional<PeerLiveness> sessionLiveness() const override {
        return hub.core.sessionLiveness();
    }
    Subscription subscribe(ChangeFilter filter, std::function<void()> ready,
                           size_t limit) override {
        return hub.core.subscribe(filter, std::move(ready), limit);
    }
    DeviceState stateNow() override { return hub.core.stateNow(); }
    uint32_t watchdogMs() const override { return hub.core.watchdogMs(); }
    bool silent() const override { return faults.stalled; }

    // What the core serves through: an older firmware refuses the newer
    // ops and says its version; an injected status answers in place of
    // the op, checked, logged and fed like any answer.
    Answer serve(const protocol::Request &request, Clock::time_point now) override;
};

} // namespace olvane::device

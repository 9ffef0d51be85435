// The one owner of a device: every face (our own port, Modbus/TCP) hands it
// typed requests through submit, which feeds the watchdog, checks the
// asker's permission, applies the fail-safe refusal, serves, writes the
// audit and the request log and tells what changed, in that order. A face
// is framing and translation; it never reaches the device another way.
#pragma once

#include "Device.h"
#include "DeviceFailsafe.h"
#include "access/AuditLog.h"
#include "access/KeyFile.h"
#include "core/Answer.h"
#include "core/ChangeStream.h"
#include "core/DeviceDoor.h"
#include "failsafe/StateWriter.h"
#include "protocol/Operations.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olvane::device {

class RequestLog;

class DeviceCore final : public DeviceDoor {
public:
    using Clock = DeviceDoor::Clock;

    DeviceCore(Device device, AuditLog &audit, RequestLog *log);
    DeviceCore(const DeviceCore &) = delete;
    DeviceCore &operator=(const DeviceCore &) = delete;

    // One request, in the order above. A refusal is audited and answered
    // code::AccessDenied without touching the device; a tripped watchdog
    // answers an output change code::NotReady.
    Answer submit(const Asker &asker, const protocol::Request &request) override;
    // Several requests, all or nothing: judged whole against the state before
    // them (a refusal is `refused`, and the device sees none of them), then
    // served in order; when one fails, the latches, directions and set volts
    // the others changed are put back (audited as a rollback). One log line
    // and one state handed to the state file for all. A DAC_ENABLE or
    // WATCHDOG_CLEAR is not undone, so a batch puts them last; a batch holds
    // no wait and no HELLO that opens a session.
    BatchAnswer submit(const Asker &asker, std::span<const protocol::Request> requests) override;

    // A session opened by an opening HELLO has ended.
    void sessionEnded(const Asker &asker) override;
    bool holdWatchdog(const Asker &asker) override;
    void releaseWatchdog() override;
    std::optional<PeerLiveness> sessionLiveness() const override {
        return failsafe_ ? failsafe_->sessionLiveness() : std::nullopt;
    }
    // A session refused before any request (a plain client of a keyed
    // device): the request is logged with its status, the refusal audited.
    void refuseSession(const Asker &asker, const protocol::Request &request, uint32_t status,
                       std::string_view reason) override;

    // A held-back DIO_WAIT_CHANGE looks again: its answer once the levels
    // differ from `levels`, the board fails or `end` has come (the wait's end
    // feeds the watchdog as a request does); nothing while it waits on.
    std::optional<Answer> endWait(const Asker &asker, uint32_t levels,
                                  Clock::time_point end) override;
    // When the emulated inputs change next by themselves.
    Clock::time_point nextInputChange(Clock::time_point now) const override {
        return device_.nextChange(now);
    }
    // The outputs as they stand: what a face needs to fill in a whole-word
    // request from a partial one.
    SavedState outputs() const override { return device_.saved(); }

    // The typed changes of this device, from every source, to one more
    // subscriber (see ChangeStream): `ready` runs on the device's thread.
    Subscription subscribe(ChangeFilter filter, std::function<void()> ready,
                           size_t limit = ChangeStream::kQueueLimit) override {
        return stream_.subscribe(filter, std::move(ready), limit);
    }
    DeviceState stateNow() override { return current(true); }
    uint32_t watchdogMs() const override;
    // The device may have changed by other means than a request (a pulse's
    // end, a trip, the start state, the emulator's control port, an input
    // edge): subscribers hear what did.
    void publish() { stream_.publish(); }
    // The sequence number of the last change told.
    uint64_t sequence() const { return stream_.sequence(); }
    // The device as the stream tells it.
    DeviceState current(bool withLevels);

    // Requests are served by `server` from now on (the emulator's faults
    // around the device); by the device itself until then.
    void serveThrough(RequestServer *server) { server_ = server; }

    // For what starts the device and for the emulator beside it.
    Device &device() { return device_; }
    const Device &device() const { return device_; }
    DeviceFailsafe *failsafe() { return failsafe_.get(); }
    const DeviceFailsafe *failsafe() const { return failsafe_.get(); }
    void attachFailsafe(std::unique_ptr<DeviceFailsafe> failsafe);
    StateWriter *stateWriter() { return stateWriter_.get(); }
    const StateWriter *stateWriter() const { return stateWriter_.get(); }
    // The state file follows the device from now on, as a subscriber to its
    // outputs, pulses and watchdog; it is handed the state once now.
    void attachStateWriter(std::unique_ptr<StateWriter> writer);
    AuditLog &audit() { return audit_; }

private:
    void feed(const Asker &asker, Clock::time_point now);
    // An operator's request allowed to change an output arms the watchdog.
    void arm(const Asker &asker, const protocol::Request &request, Clock::time_point now);
    // Why the asker may not make the request; empty when it may.
    std::string refusal(const Asker &asker, const protocol::Request &request) const;
    // Admission of an opening HELLO: 0 or code::Busy.
    uint32_t admit(const Asker &asker);
    void log(const Asker &asker, std::span<const protocol::Request> requests, uint32_t status,
             bool rolledBack = false);
    void auditRefusal(const Asker &asker, const protocol::Request &request, const std::string &why);
    // After a served request: pulses end on the lines it wrote.
    void served(const protocol::Request &request, const Answer &answer);
    void handState();

    Device device_;
    RequestServer *server_ = &device_;
    AuditLog &audit_;
    RequestLog *log_;
    std::unique_ptr<DeviceFailsafe> failsafe_;
    std::unique_ptr<StateWriter> stateWriter_;
    std::unordered_map<std::string, int> keySessions_;
    ChangeStream stream_;
    Subscription stateFile_; // after the stream, which it leaves when it goes
};

} // namespace olvane::device

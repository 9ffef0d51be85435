// The door every face reaches a device through: DeviceCore is one, and the
// emulator wraps it in another (emulator/EmulatedDevice) to answer with
// injected faults. A face holds a DeviceDoor and nothing of the device.
#pragma once

#include "core/Answer.h"
#include "core/ChangeStream.h"
#include "failsafe/PeerLiveness.h"
#include "failsafe/SavedState.h"
#include "protocol/Operations.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace olvane::device {

struct Key;

// The face a request came in on, as the log names it.
enum class Face : uint8_t { Port, Modbus, Http, Control };
std::string_view faceName(Face face);

// Who asks: the face, the peer's address and the key its session holds
// (null: a plain session, which may do anything; the key gives the role and
// its limits).
struct Asker {
    Face face = Face::Port;
    std::string_view peer;
    const Key *key = nullptr;
    // A HELLO that opens a session: it is let in only while the device's and
    // the key's sessions are not all in use, and then counts as one.
    bool opening = false;
};

class DeviceDoor {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~DeviceDoor() = default;

    // One request; see DeviceCore::submit.
    virtual Answer submit(const Asker &asker, const protocol::Request &request) = 0;
    // Several requests, all or nothing; see DeviceCore::submit.
    virtual BatchAnswer submit(const Asker &asker, std::span<const protocol::Request> requests) = 0;
    // A session opened by an opening HELLO has ended.
    virtual void sessionEnded(const Asker &asker) = 0;
    // A session refused before any request: logged with its status, audited.
    virtual void refuseSession(const Asker &asker, const protocol::Request &request,
                               uint32_t status, std::string_view reason) = 0;
    // A held-back DIO_WAIT_CHANGE looks again: its answer once the levels
    // differ from `levels`, the board fails or `end` has come; nothing while
    // it waits on.
    virtual std::optional<Answer> endWait(const Asker &asker, uint32_t levels,
                                          Clock::time_point end) = 0;
    // When the emulated inputs change next by themselves.
    virtual Clock::time_point nextInputChange(Clock::time_point now) const = 0;
    // The outputs as they stand.
    virtual SavedState outputs() const = 0;
    // An operator's session of either face begins: true when it holds the
    // watchdog (which then counts it in sessions mode) until releaseWatchdog.
    virtual bool holdWatchdog(const Asker &asker) = 0;
    virtual void releaseWatchdog() = 0;
    // In the watchdog's sessions mode, how a held session's socket finds a
    // dead peer within the timeout; nothing otherwise.
    virtual std::optional<PeerLiveness> sessionLiveness() const = 0;
    // The device's typed changes, to one more subscriber.
    virtual Subscription subscribe(ChangeFilter filter, std::function<void()> ready,
                                   size_t limit = ChangeStream::kQueueLimit) = 0;
    // The device as the stream tells it, now: a subscriber's first snapshot.
    virtual DeviceState stateNow() = 0;
    // The watchdog's timeout (0: none), which a subscriber's heartbeat keeps to.
    virtual uint32_t watchdogMs() const = 0;
    // True while the device answers nothing: nothing is pushed either.
    virtual bool silent() const { return false; }
};

// How the core has one decoded request served: by the Device, or by what
// wraps it.
class RequestServer {
public:
    virtual ~RequestServer() = default;
    virtual Answer serve(const protocol::Request &request,
                         std::chrono::steady_clock::time_point now) = 0;
};

} // namespace olvane::device

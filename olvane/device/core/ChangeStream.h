// What changed on a device, as typed changes to whoever subscribed: levels,
// latch, directions, each DAC channel's set volts, enable, the watchdog and
// the pulses, each with a sequence number and the device's monotonic time.
// Each subscriber has a bounded queue of its own; a change of a kind already
// queued replaces it (the newest value wins, at the end of the queue), and a
// queue that overflows is emptied and holds "lost N" then a fresh snapshot,
// so a slow or stuck subscriber never holds up a request or another one.
#pragma once

#include "protocol/Shape.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace olvane::device {

// The device as the stream tells it.
struct DeviceState {
    uint32_t levels = 0;
    uint32_t latch = 0;
    uint32_t direction = 0; // 1: input
    std::array<double, protocol::kChannelCount> volts{};
    bool enabled = false;
    bool armed = false;
    bool tripped = false;
    uint32_t trips = 0;
    uint32_t pulsing = 0; // lines with a pulse under way
    bool operator==(const DeviceState &) const = default;
};

enum class ChangeKind : uint8_t {
    Levels,
    Latch,
    Directions,
    Volts, // of `channel`
    Enable,
    Watchdog,      // armed, tripped or trips
    PulsesStarted, // on `lines`
    PulsesEnded,   // on `lines`
    Lost,          // `lost` changes left out; a Snapshot follows
    Snapshot,      // the whole state
};

// The kinds a subscriber wants, one bit each; Lost and Snapshot always come.
using ChangeFilter = uint32_t;
constexpr ChangeFilter changeBit(ChangeKind kind) {
    return 1u << static_cast<unsigned>(kind);
}
constexpr ChangeFilter kEveryChange = (1u << (static_cast<unsigned>(ChangeKind::Snapshot) + 1)) - 1;

struct Change {
    using Clock = std::chrono::steady_clock;
    ChangeKind kind = ChangeKind::Snapshot;
    uint64_t sequence = 0;
    Clock::time_point time;
    int channel = -1;   // Volts
    uint32_t lines = 0; // PulsesStarted, PulsesEnded
    uint64_t lost = 0;  // Lost
    DeviceState state;  // the device just after the change
};

class ChangeStream;

// One subscriber's end: its queue, until it is destroyed.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription &&) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept;
    ~Subscription();

    explicit operator bool() const { return queue_ != nullptr; }
    // Takes what is queued, oldest first.
    std::vector<Change> take();

private:
    friend class ChangeStream;
    struct Queue;
    Subscription(ChangeStream *stream, std::shared_ptr<Queue> queue)
        : stream_(stream), queue_(std::move(queue)) {}
    void reset();

    ChangeStream *stream_ = nullptr;
    std::shared_ptr<Queue> queue_;
};

class ChangeStream {
public:
    using Clock = Change::Clock;
    static constexpr size_t kQueueLimit = 64;

    // How the stream reads the device now; withLevels false: levels need
    // not be read (nobody wants them).
    using Read = std::function<DeviceState(bool withLevels)>;
    explicit ChangeStream(Read read) : read_(std::move(read)) {}
    ChangeStream(const ChangeStream &) = delete;
    ChangeStream &operator=(const ChangeStream &) = delete;

    // `ready` is called on the device's thread when the queue goes from
    // empty to holding something; it must be quick (take, or post the work).
    Subscription subscribe(ChangeFilter filter, std::function<void()> ready,
                           size_t limit = kQueueLimit);
    // The device may have changed: what differs from the last state told
    // goes to every subscriber that wants it. Nothing to do without one.
    void publish();
    bool empty() const { return queues_.empty(); }
    uint64_t sequence() const { return sequence_; }

private:
    friend class Subscription;
    void remove(const Subscription::Queue *queue);
    ChangeFilter wanted() const;

    Read read_;
    std::vector<std::shared_ptr<Subscription::Queue>> queues_;
    DeviceState last_;
    uint64_t sequence_ = 0;
};

} // namespace olvane::device

#include "core/ChangeStream.h"

#include <algorithm>

namespace olvane::device {

struct Subscription::Queue {
    ChangeFilter filter;
    std::function<void()> ready;
    size_t limit;
    std::deque<Change> changes;
    bool removed = false;

    bool wants(ChangeKind kind) const { return (filter & changeBit(kind)) != 0; }

    // Returns true when the queue was empty before.
    bool push(const Change &change, const DeviceState &now, uint64_t sequence) {
        const bool wasEmpty = changes.empty();
        const bool event =
            change.kind == ChangeKind::PulsesStarted || change.kind == ChangeKind::PulsesEnded;
        if (!event) {
            const auto same = std::find_if(changes.begin(), changes.end(), [&](const Change &c) {
                return c.kind == change.kind && c.channel == change.channel;
            });
            if (same != changes.end())
                changes.erase(same);
        }
        if (changes.size() + 1 > limit) {
            // Whatever was queued is gone; a queue already resynchronising
            // counts on from its own count.
            uint64_t lost = 1;
            for (const Change &c : changes)
                lost += c.kind == ChangeKind::Lost       ? c.lost
                        : c.kind == ChangeKind::Snapshot ? 0
                                                         : 1;
            changes.clear();
            Change gap;
            gap.kind = ChangeKind::Lost;
            gap.sequence = sequence;
            gap.time = change.time;
            gap.lost = lost;
            gap.state = now;
            changes.push_back(gap);
            gap.kind = ChangeKind::Snapshot;
            gap.lost = 0;
            changes.push_back(gap);
            return wasEmpty;
        }
        changes.push_back(change);
        return wasEmpty;
    }
};

Subscription &Subscription::operator=(Subscription &&other) noexcept {
    if (this != &other) {
        reset();
        stream_ = other.stream_;
        queue_ = std::move(other.queue_);
        other.stream_ = nullptr;
    }
    return *this;
}

Subscription::~Subscription() {
    reset();
}

void Subscription::reset() {
    if (queue_ && stream_)
        stream_->remove(queue_.get());
    queue_.reset();
    stream_ = nullptr;
}

std::vector<Change> Subscription::take() {
    if (!queue_)
        return {};
    std::vector<Change> out(queue_->changes.begin(), queue_->changes.end());
    queue_->changes.clear();
    return out;
}

Subscription ChangeStream::subscribe(ChangeFilter filter, std::function<void()> ready,
                                     size_t limit) {
    // The first subscriber starts from the device as it is, and the first
    // to want the levels reads them, so no change is told that was not one.
    const bool first = queues_.empty();
    const ChangeFilter levels = changeBit(ChangeKind::Levels);
    const bool levelsRead = (wanted() & levels) != 0;
    auto queue = std::make_shared<Subscription::Queue>();
    queue->filter = filter;
    queue->ready = std::move(ready);
    queue->limit = std::max<size_t>(limit, 2);
    queues_.push_back(queue);
    if (first)
        last_ = read_((filter & levels) != 0);
    else if ((filter & levels) != 0 && !levelsRead)
        last_.levels = read_(true).levels;
    return Subscription(this, std::move(queue));
}

void ChangeStream::remove(const Subscription::Queue *queue) {
    const auto it = std::find_if(queues_.begin(), queues_.end(),
                                 [&](const auto &q) { return q.get() == queue; });
    if (it != queues_.end()) {
        (*it)->removed = true;
        queues_.erase(it);
    }
}

ChangeFilter ChangeStream::wanted() const {
    ChangeFilter all = 0;
    for (const auto &q : queues_)
        all |= q->filter;
    return all;
}

void ChangeStream::publish() {
    if (queues_.empty())
        return;
    const bool withLevels = (wanted() & changeBit(ChangeKind::Levels)) != 0;
    DeviceState now = read_(withLevels);
    if (!withLevels)
        now.levels = last_.levels;
    if (now == last_)
        return;
    const DeviceState before = last_;
    last_ = now;
    const auto time = Clock::now();
    std::vector<Change> changes;
    const auto add = [&](ChangeKind kind, int channel = -1, uint32_t lines = 0) {
        Change c;
        c.kind = kind;
        c.sequence = ++sequence_;
        c.time = time;
        c.channel = channel;
        c.lines = lines;
        c.state = now;
        changes.push_back(c);
    };
    if (now.direction != before.direction)
        add(ChangeKind::Directions);
    if (now.latch != before.latch)
        add(ChangeKind::Latch);
    if (now.levels != before.levels)
        add(ChangeKind::Levels);
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        if (now.volts[static_cast<size_t>(ch)] != before.volts[static_cast<size_t>(ch)])
            add(ChangeKind::Volts, ch);
    if (now.enabled != before.enabled)
        add(ChangeKind::Enable);
    if (now.armed != before.armed || now.tripped != before.tripped || now.trips != before.trips)
        add(ChangeKind::Watchdog);
    if (const uint32_t started = now.pulsing & ~before.pulsing; started != 0)
        add(ChangeKind::PulsesStarted, -1, started);
    if (const uint32_t ended = before.pulsing & ~now.pulsing; ended != 0)
        add(ChangeKind::PulsesEnded, -1, ended);
    // A subscriber's `ready` may end another subscription, or its own: walk
    // a copy and skip those gone meanwhile.
    const auto queues = queues_;
    for (const auto &q : queues) {
        bool wake = false;
        for (const Change &c : changes)
            if (q->wants(c.kind))
                wake = q->push(c, now, sequence_) || wake;
        if (wake && !q->removed && q->ready)
            q->ready();
    }
}

} // namespace olvane::device

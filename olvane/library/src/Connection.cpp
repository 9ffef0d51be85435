#include "Connection.h"

#include "ForkGeneration.h"
#include "TlsStream.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"

#include <algorithm>
#include <chrono>

namespace olvane::library {

namespace proto = olvane::protocol;

namespace {

// Every call but ConnectA must return within 250 ms; the rest is our own margin.
constexpr auto kCallBudget = std::chrono::milliseconds(240);

} // namespace

Connection::Connection() : forkGeneration_(forkGeneration()) {}

bool Connection::inherited() const {
    return forkGeneration() != forkGeneration_;
}

uint32_t Connection::open(const std::vector<SocketAddress> &addresses,
                          const std::optional<ClientKey> &key, const Deadline &deadline,
                          std::unique_ptr<Connection> &out) {
    uint32_t result = code::NoNetOrBadPath;
    for (const SocketAddress &address : addresses) {
        if (deadline.expired())
            return code::Timeout;
        std::unique_ptr<Connection> connection(new Connection);
        TcpSocket socket;
        result = socket.connect(address, deadline);
        if (result != code::Success)
            continue;
        if (key) {
            auto tls = std::make_unique<TlsStream>(std::move(socket), *key);
            result = tls->handshake(deadline);
            if (result != code::Success)
                continue;
            connection->stream_ = std::move(tls);
        } else {
            connection->stream_ = std::make_unique<TcpSocket>(std::move(socket));
        }
        std::vector<uint8_t> identity;
        result = connection->exchange(static_cast<uint8_t>(proto::Op::Hello), {},
                                      proto::kIdentitySize, identity, deadline);
        if (result != code::Success)
            continue;
        proto::Identity decoded;
        if (!proto::decodeIdentity(identity, decoded)) {
            result = code::InvalidData;
            continue;
        }
        out = std::move(connection);
        return code::Success;
    }
    return result;
}

template <typename Body> uint32_t Connection::whenIdle(const Deadline &deadline, Body &&body) {
    // A child forked after the connect shares the parent's socket: it must
    // never write to it.
    if (inherited())
        return code::InvalidHandle;
    std::unique_lock lock(mutex_);
    if (!idle_.wait_until(lock, deadline.when(), [this] { return !busy_; }))
        return code::Timeout;
    if (deadCode_ != code::Success)
        return deadCode_;
    if (!stream_ || !stream_->isOpen())
        return code::InvalidHandle;
    // The budget went on waiting for another thread's call, not on the wire:
    // nothing of ours is in flight, so the session stays as healthy as it was.
    if (deadline.expired())
        return code::Timeout;
    busy_ = true;
    lock.unlock();
    // Hands the connection on even when the exchange throws (bad_alloc).
    struct Release {
        Connection &c;
        ~Release() {
            std::lock_guard relock(c.mutex_);
            c.busy_ = false;
            c.idle_.notify_all();
        }
    } release{*this};
    return body();
}

uint32_t Connection::call(uint8_t op, std::span<const uint8_t> payload, size_t replySize,
                          std::vector<uint8_t> &reply) {
    // The budget starts before the wait for another thread's call on this
    // handle, so that no call ever takes longer than the budget.
    const Deadline deadline = Deadline::in(kCallBudget);
    return whenIdle(deadline, [&] { return exchange(op, payload, replySize, reply, deadline); });
}

uint32_t Connection::waitChange(proto::WaitChangeRequest request, proto::WordReply &reply) {
    // The wait asked for (the device's longest at most), then the usual budget
    // for the reply: a watcher that waits seconds at a time costs nearly
    // nothing while nothing changes.
    const uint32_t waitMs = request.timeoutMs;
    const auto wait = std::chrono::milliseconds(std::min(waitMs, proto::kMaxWaitMs));
    const Deadline deadline = Deadline::in(wait + kCallBudget);
    return whenIdle(deadline, [&] {
        // Time spent waiting for the connection comes off the wait, never off
        // the reply's budget. Rounded up, and never down to 0 ms unless 0 was
        // asked for: a wait of 0 answers at once, and a caller that asked for
        // 1 ms would call again and again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline.when() - Deadline::Clock::now() - kCallBudget);
        const int64_t least = waitMs > 0 ? 1 : 0;
        const auto longest = static_cast<uint32_t>(std::max<int64_t>(left.count(), least));
        request.timeoutMs = std::min(waitMs, longest);
        std::vector<uint8_t> bytes;
        const uint32_t result =
            exchange(static_cast<uint8_t>(request.kOp), proto::encodeRequest(request),
                     static_cast<size_t>(proto::replyPayloadSize(request.kOp)), bytes, deadline);
        if (result != code::Success)
            return result;
        return proto::decodeReply(bytes, reply) ? code::Success : code::InvalidData;
    });
}

void Connection::close() {
    if (inherited()) {
        // The child's copy of the descriptor only: nothing is sent and
        // nothing locked, and the parent's socket stays open.
        if (stream_)
            stream_->close();
        return;
    }
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    if (stream_)
        stream_->close();
    deadCode_ = code::InvalidHandle;
}

uint32_t Connection::kill(uint32_t code) {
    // Closing at once means a late reply has nowhere to land.
    if (stream_)
        stream_->close();
    inbox_.clear();
    deadCode_ = code;
    return code;
}

uint32_t Connection::exchange(uint8_t op, std::span<const uint8_t> payload, size_t replySize,
                              std::vector<uint8_t> &reply, const Deadline &deadline) {
    // Requests are strictly one at a time: bytes waiting now were never asked
    // for, unless the device pushes them.
    if (!inbox_.empty() && !subscribed_)
        return kill(code::InvalidData);
    // Id 0 marks what the device sends by itself.
    if (++lastRequestId_ == proto::kPushedId)
        ++lastRequestId_;
    const uint32_t requestId = lastRequestId_;
    std::vector<uint8_t> request;
    proto::encodeFrame(op, requestId, 0, payload, request);
    if (const uint32_t sent = stream_->sendAll(request, deadline); sent != code::Success)
        return kill(sent);

    for (;;) {
        proto::Frame frame;
        size_t consumed = 0;
        switch (proto::decodeFrame(inbox_, frame, consumed)) {
        case proto::DecodeResult::Malformed:
            return kill(code::InvalidData);
        case proto::DecodeResult::NeedMore:
            if (const uint32_t got = stream_->receiveSome(inbox_, deadline); got != code::Success)
                return kill(got);
            continue;
        case proto::DecodeResult::Complete:
            break;
        }
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(consumed));
        const proto::Header &header = frame.header;
        if (subscribed_ && header.requestId == proto::kPushedId) {
            if (const uint32_t taken = takePushed(frame); taken != code::Success)
                return taken;
            continue;
        }
        if (header.op != op || header.requestId != requestId)
            return kill(code::InvalidData);
        if (header.status != code::Success) {
            if (!frame.payload.empty())
                return kill(code::InvalidData);
            // The device refused this request but the session stays usable;
            // on the handshake the device closes after refusing, so do we.
            if (op == static_cast<uint8_t>(proto::Op::Hello))
                return kill(header.status);
            return header.status;
        }
        if (frame.payload.size() != replySize)
            return kill(code::InvalidData);
        reply = std::move(frame.payload);
        return code::Success;
    }
}

uint32_t Connection::takePushed(const proto::Frame &frame) {
    // The device sends at most its window unacked, and a reader that lags
    // behind reads them all before it acks: more than that is not our
    // protocol.
    constexpr size_t kMostQueued = 4 * proto::kStateWindow;
    proto::StateReply state;
    if (frame.header.op != static_cast<uint8_t>(proto::Op::StateChange) ||
        frame.header.status != code::Success || !proto::decodeReply(frame.payload, state) ||
        pushed_.size() >= kMostQueued)
        return kill(code::InvalidData);
    pushed_.push_back(state);
    return code::Success;
}

uint32_t Connection::subscribe() {
    const Deadline deadline = Deadline::in(kCallBudget);
    return whenIdle(deadline, [&]() -> uint32_t {
        std::vector<uint8_t> bytes;
        const uint32_t result =
            exchange(static_cast<uint8_t>(proto::Op::StateSubscribe), {},
                     static_cast<size_t>(proto::replyPayloadSize(proto::Op::StateSubscribe)), bytes,
                     deadline);
        if (result == code::InvalidFunction)
            return code::NotSupported;
        if (result != code::Success)
            return result;
        proto::StateReply first;
        if (!proto::decodeReply(bytes, first))
            return kill(code::InvalidData);
        // Subscribing again starts from a fresh snapshot: what was queued is
        // older than it.
        pushed_.clear();
        pushed_.push_back(first);
        subscribed_ = true;
        lastRead_ = lastAcked_ = first.sequence - 1;
        return code::Success;
    });
}

uint32_t Connection::ack(const Deadline &deadline) {
    std::vector<uint8_t> request;
    if (++lastRequestId_ == proto::kPushedId)
        ++lastRequestId_;
    proto::encodeFrame(static_cast<uint8_t>(proto::Op::StateAck), lastRequestId_, 0,
                       proto::encodeRequest(proto::StateAckRequest{lastRead_}), request);
    if (const uint32_t sent = stream_->sendAll(request, deadline); sent != code::Success)
        return kill(sent);
    lastAcked_ = lastRead_;
    return code::Success;
}

uint32_t Connection::next(uint32_t timeoutMs, proto::StateReply &out) {
    const auto wait = std::chrono::milliseconds(std::min(timeoutMs, proto::kMaxWaitMs));
    const Deadline deadline = Deadline::in(wait);
    // The ack that goes with a frame has its own budget past the wait.
    const Deadline whole = Deadline::in(wait + kCallBudget);
    return whenIdle(whole, [&]() -> uint32_t {
        if (!subscribed_)
            return code::InvalidParameter;
        for (;;) {
            while (pushed_.empty()) {
                proto::Frame frame;
                size_t consumed = 0;
                const auto decoded = proto::decodeFrame(inbox_, frame, consumed);
                if (decoded == proto::DecodeResult::Malformed)
                    return kill(code::InvalidData);
                if (decoded == proto::DecodeResult::Complete) {
                    inbox_.erase(inbox_.begin(),
                                 inbox_.begin() + static_cast<std::ptrdiff_t>(consumed));
                    // Only pushed frames come while no request is out.
                    if (frame.header.requestId != proto::kPushedId)
                        return kill(code::InvalidData);
                    if (const uint32_t taken = takePushed(frame); taken != code::Success)
                        return taken;
                    continue;
                }
                if (deadline.expired())
                    return code::Timeout;
                const uint32_t got = stream_->receiveSome(inbox_, deadline);
                // Nothing pushed in time is an answer, not a broken session.
                if (got == code::Timeout)
                    return code::Timeout;
                if (got != code::Success)
                    return kill(got);
            }
            const proto::StateReply state = pushed_.front();
            pushed_.pop_front();
            lastRead_ = state.sequence;
            // One ack per half window, and one whenever the reader has caught
            // up, so the device never waits on a reader that keeps up.
            const bool heartbeat = (state.flags & proto::kStateHeartbeat) != 0;
            if (pushed_.empty() || lastRead_ - lastAcked_ >= proto::kStateWindow / 2 || heartbeat)
                if (const uint32_t acked = ack(whole); acked != code::Success)
                    return acked;
            if (heartbeat)
                continue;
            out = state;
            return code::Success;
        }
    });
}

} // namespace olvane::library

#include "Connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace olvane::device {

namespace {

// Keepalive so a client that vanished without a FIN frees its session within
// idle + interval * count = 25 s.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepCount = 3;

void tuneSocket(asio::ip::tcp::socket &socket) {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
                 sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

// The key of the file in force that says all that `key` says; null, and why,
// when it is gone or its line changed in any field.
SharedKey inForce(const KeyList &keys, const Key &key, std::string &why) {
    SharedKey now = findKey(keys, key.name);
    if (!now)
        why = "key removed";
    else if (!sameKey(*now, key))
        why = "key changed";
    return now && why.empty() ? now : nullptr;
}

} // namespace

DeviceHub::DeviceHub(Device d, AuditLog &audit, RequestLog *log, asio::ip::tcp::acceptor a)
    : core(std::move(d), audit, log), acceptor(std::move(a)) {}

void DeviceHub::dropAll() {
    // close() removes the connection from the set, so walk a copy.
    const auto open = connections;
    for (const auto &c : open)
        c->close();
}

Connection::Connection(asio::ip::tcp::socket socket, DeviceHub &hub, SessionPolicy &policy)
    : stream_(std::move(socket)), hub_(hub), core_(*hub.door), policy_(policy),
      idle_(stream_.socket().get_executor(),
            [this] {
                policy_.audit.event("session ended peer=" + peer_ +
                                    (key_ ? " key=" + key_->name : std::string()) + " reason=idle");
                close();
            }),
      deadline_(stream_.socket().get_executor(), [this] { close(); }),
      delay_(stream_.socket().get_executor()), waitTimer_(stream_.socket().get_executor()),
      heartbeat_(stream_.socket().get_executor()) {}

void Connection::start() {
    auto &socket = stream_.socket();
    tuneSocket(socket);
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    const auto remote = socket.remote_endpoint(ignored);
    peer_ = ignored ? std::string("?") : addressText(remote.address());
    handshake_.peer = remote.address();
    // The handshake deadline runs from the connect and nothing but a
    // completed handshake ends it, whatever the device is doing meanwhile:
    // for a secured session that is TLS and HELLO together.
    deadline_.arm(kFrameDeadline, shared_from_this());
    if (policy_.secured())
        awaitRecordHeader();
    else
        pump();
}

void Connection::awaitRecordHeader() {
    stream_.socket().async_wait(
        asio::socket_base::wait_read,
        [self = shared_from_this()](const asio::error_code &ec) {
            if (self->closed_)
                return;
            // A TLS record's header: type, version and length.
            constexpr size_t kRecordHeader = 5;
            constexpr uint8_t kTlsHandshakeRecord = 0x16;
            uint8_t header[kRecordHeader] = {};
            const ssize_t n =
                ::recv(self->stream_.socket().native_handle(), header, sizeof header, MSG_PEEK);
            if (ec || n <= 0) {
                self->close();
                return;
            }
            if (header[0] != kTlsHandshakeRecord) {
                self->plainRefused_ = true;
                self->pump();
            } else if (static_cast<size_t>(n) < kRecordHeader) {
                // The TLS objects wait for a whole header: a client that
                // trickles bytes costs no more than its socket meanwhile.
                self->awaitRecordHeader();
            } else {
                self->startHandshake();
            }
        });
}

void Connection::startHandshake() {
    handshake_.keys = policy_.keys;
    PskServer::attach(stream_.startTls(policy_.psk->context()), &handshake_);
    stream_.asyncHandshake([self = shared_from_this()](const asio::error_code &ec) {
        if (self->closed_)
            return;
        if (ec || !self->handshake_.key) {
            self->closeAfterRefusal(self->handshake_.refusal.empty() ? "bad handshake"
                                                                     : self->handshake_.refusal);
            return;
        }
        // The handshake may have begun under keys that a reload has since
        // replaced: a session starts only under the keys in force now.
        const SharedKey chosen = std::move(self->handshake_.key);
        self->handshake_.keys.reset();
        std::string why;
        self->key_ = inForce(*self->policy_.keys, *chosen, why);
        if (!self->key_) {
            self->closeAfterRefusal(why + " (key " + chosen->name + ")");
            return;
        }
        self->pump();
    });
}

void Connection::closeAfterRefusal(const std::string &reason) {
    policy_.audit.refusal(peer_, "session refused peer=" + peer_ + " reason=" + reason);
    close();
}

void Connection::keysChanged() {
    if (closed_)
        return;
    std::string why;
    if (!key_) {
        // A handshake under way: a ClientHello still to come is judged by
        // the keys in force, and one judged already is judged again.
        if (handshake_.keys)
            handshake_.keys = policy_.keys;
        if (handshake_.key && !inForce(*policy_.keys, *handshake_.key, why))
            closeAfterRefusal(why + " (key " + handshake_.key->name + ")");
        return;
    }
    // Any change to the key's line ends its sessions: one that would still
    // match cannot be told from one that would not without judging again
    // everything the session was let in on.
    SharedKey now = inForce(*policy_.keys, *key_, why);
    if (!now) {
        policy_.audit.event("session ended peer=" + peer_ + " key=" + key_->name +
                            " reason=" + why);
        close();
        return;
    }
    key_ = std::move(now);
}

void Connection::watchIdle() {
    // In sessions mode an operator's open session is what keeps the outputs
    // as set: it ends when its peer does, never for being quiet.
    if (holdsWatchdog_ && core_.sessionLiveness())
        return;
    idle_.watch(policy_.idle, shared_from_this());
}

void Connection::close() {
    if (closed_)
        return;
    closed_ = true;
    if (established_)
        core_.sessionEnded(asker());
    if (holdsWatchdog_)
        core_.releaseWatchdog();
    deadline_.disarm();
    delay_.cancel();
    idle_.stop();
    waitTimer_.cancel();
    heartbeat_.cancel();
    waitRequest_.reset();
    changes_ = {};
    // A wait is a session like any other: closing it frees the session now.
    waitChanges_ = {};
    stream_.close();
    // Last: this may drop the final reference held outside pending handlers.
    hub_.connections.erase(shared_from_this());
}

void Connection::pump() {
    if (closed_)
        return;
    if (!busy_) {
        serveBuffered();
        if (closed_)
            return;
        if (subscribed_ && !busy_)
            pushPending();
        if (closed_)
            return;
    }
    // Reading goes on while a reply is held back, so a client that hangs up
    // is noticed at once; only a buffer holding a whole waiting frame stops it.
    if (buffered_ < in_.size())
        readMore();
}

void Connection::readMore() {
    if (reading_)
        return;
    reading_ = true;
    // A read into the buffer's free room: a socket the kernel reported
    // readable is read at once, one that was left empty waits in epoll
    // without a read that finds nothing.
    stream_.asyncReadSome(asio::buffer(rx_.data(), in_.size() - buffered_),
                          [self = shared_from_this()](const asio::error_code &ec, size_t n) {
                              self->reading_ = false;
                              if (self->closed_) {
                                  return;
                              }
                              if (ec) {
                                  self->close(); // end of stream or reset
                                  return;
                              }
                              // Frames are only ever taken out of in_ meanwhile, so the room
                              // asked for is still there.
                              std::memcpy(self->in_.data() + self->buffered_, self->rx_.data(), n);
                              self->buffered_ += n;
                              self->pump();
                          });
}

void Connection::serveBuffered() {
    while (!closed_ && !busy_) {
        protocol::Frame frame;
        size_t consumed = 0;
        const auto result =
            protocol::decodeFrame(std::span(in_.data(), buffered_), frame, consumed);
        if (result == protocol::DecodeResult::Malformed) {
            close();
            return;
        }
        if (result == protocol::DecodeResult::NeedMore) {
            // After the handshake a deadline runs only while a frame is half read.
            if (established_ && buffered_ == 0)
                deadline_.disarm();
            else if (established_ && !deadline_.armed())
                deadline_.arm(kFrameDeadline, shared_from_this());
            return;
        }
        std::memmove(in_.data(), in_.data() + consumed, buffered_ - consumed);
        buffered_ -= consumed;
        handle(frame);
        if (established_)
            deadline_.disarm(); // a whole frame, or the handshake done
    }
}

void Connection::handle(const protocol::Frame &frame) {
    const uint8_t op = frame.header.op;
    const bool hello = op == static_cast<uint8_t>(protocol::Op::Hello);
    if (!established_ && !hello) {
        close(); // the handshake comes first
        return;
    }
    if (plainRefused_) {
        // A plain client of a keyed device hears why, then the line closes.
        core_.refuseSession(asker(), protocol::HelloRequest{}, code::AccessDenied, "plain text");
        reply(frame, code::AccessDenied, {}, true);
        return;
    }
    const std::optional<protocol::Request> request = protocol::decodeRequest(op, frame.payload);
    if (!request) {
        close(); // malformed
        return;
    }
    serve(frame, *request);
}

void Connection::serve(const protocol::Frame &frame, const protocol::Request &request) {
    const bool hello = std::holds_alternative<protocol::HelloRequest>(request);
    const bool opening = !established_;
    // What the request changes is pushed after its reply, never into it.
    serving_ = true;
    Answer answer = core_.submit(asker(), request);
    serving_ = false;
    idle_.touch();
    if (answer.silent)
        return; // keep the connection, answer nothing
    if (!answer.replaced.empty()) {
        send(std::move(answer.replaced), answer.delay, false);
        return;
    }
    if (hello && opening) {
        if (answer.status != code::Success) {
            reply(frame, answer.status, {}, true, answer.delay);
            return;
        }
        established_ = true;
        // An operator's session, once established, is counted as present.
        holdsWatchdog_ = core_.holdWatchdog(asker());
        if (const auto liveness = holdsWatchdog_ ? core_.sessionLiveness() : std::nullopt)
            applyLiveness(stream_.socket().native_handle(), *liveness);
        if (policy_.auditSessions) {
            policy_.audit.event("session started peer=" + peer_ +
                                (key_ ? " key=" + key_->name + " role=" +
                                            (key_->role == Role::Operator ? "operator" : "monitor")
                                      : std::string(" plain")));
        }
        watchIdle();
    }
    if (answer.wait.count() > 0) {
        startWait(frame, answer);
        return;
    }
    if (answer.status == code::Success) {
        if (std::holds_alternative<protocol::StateSubscribeRequest>(request)) {
            startStream(frame, answer.delay);
            return;
        }
        if (const auto *ack = std::get_if<protocol::StateAckRequest>(&request)) {
            // Never answered: the window opens, and what waited goes.
            if (subscribed_ && ack->sequence - acked_ <= sent_ - acked_)
                acked_ = ack->sequence;
            return;
        }
    }
    // A HELLO the device fails ends the connection, as a refused one does.
    reply(frame, answer.status, std::move(answer.payload), hello && answer.status != code::Success,
          answer.delay);
}

void Connection::startWait(const protocol::Frame &request, const Answer &answer) {
    // Held back like a delayed reply: later frames wait, reading goes on, so
    // a client that hangs up mid-wait frees its session at once.
    busy_ = true;
    waitRequest_ = request;
    waitLevels_ = answer.waitLevels;
    waitEnd_ = std::chrono::steady_clock::now() + answer.wait;
    // Only a waiting connection hears the levels change, so idle ones cost nothing.
    waitChanges_ = core_.subscribe(changeBit(ChangeKind::Levels), [self = weak_from_this()] {
        if (const auto c = self.lock())
            c->checkWait();
    });
    armWaitTimer();
}

void Connection::armWaitTimer() {
    // A pattern step changes the levels with no request, so it wakes the wait too.
    waitTimer_.expires_at(std::min(waitEnd_, core_.nextInputChange(Device::Clock::now())));
    waitTimer_.async_wait([self = shared_from_this()](const asio::error_code &ec) {
        if (!ec && !self->closed_)
            self->recheckWait(true);
    });
}

void Connection::checkWait() {
    waitChanges_.take(); // so the next change wakes it again
    recheckWait(false);
}

void Connection::recheckWait(bool fromTimer) {
    if (!waitRequest_ || closed_)
        return;
    std::optional<Answer> answer = core_.endWait(asker(), waitLevels_, waitEnd_);
    if (!answer) {
        if (fromTimer && std::chrono::steady_clock::now() < waitEnd_)
            armWaitTimer();
        return;
    }
    const protocol::Frame request = std::move(*waitRequest_);
    waitRequest_.reset();
    waitTimer_.cancel();
    waitChanges_ = {};
    busy_ = false;
    reply(request, answer->status, std::move(answer->payload), false, answer->delay);
    pump();
}

void Connection::startStream(const protocol::Frame &request, std::chrono::milliseconds delay) {
    if (!subscribed_) {
        subscribed_ = true;
        // A subscriber waits for the device by design: it is not idle.
        idle_.stop();
        changes_ = core_.subscribe(kEveryChange, [self = weak_from_this()] {
            if (const auto c = self.lock())
                c->takeChanges();
        });
    } else {
        changes_.take(); // subscribing again starts again from a snapshot
    }
    foldedCount_ = 0;
    foldedChanged_ = 0;
    lostBefore_ = 0;
    foldedSnapshot_ = false;
    const auto now = Device::Clock::now();
    protocol::StateReply first = shown(core_.stateNow(), now);
    first.sequence = ++sent_;
    acked_ = sent_ - 1; // the reply counts in the window like any frame
    first.changed = protocol::kChangedAll;
    first.flags |= protocol::kStateSnapshot;
    lastFolded_ = first;
    lastPush_ = std::chrono::steady_clock::now();
    reply(request, code::Success, protocol::encodeReply(first), false, delay);
    armHeartbeat();
}

protocol::StateReply Connection::shown(const DeviceState &state,
                                       Device::Clock::time_point time) const {
    const uint32_t lines = key_ ? key_->lines & kLineMask : kLineMask;
    const uint32_t channels =
        key_ ? key_->channels & protocol::kAllChannelBits : protocol::kAllChannelBits;
    protocol::StateReply r;
    r.timeUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
    r.levels = static_cast<uint16_t>(state.levels & lines);
    r.latch = static_cast<uint16_t>(state.latch & lines);
    r.direction = static_cast<uint16_t>(state.direction & lines);
    for (int ch = 0; ch < kChannelCount; ++ch)
        if (channels & (1u << ch))
            r.volts[static_cast<size_t>(ch)] = state.volts[static_cast<size_t>(ch)];
    r.flags = static_cast<uint16_t>(
        (state.enabled ? protocol::kStateEnabled : 0) | (state.armed ? protocol::kStateArmed : 0) |
        (state.tripped ? protocol::kStateTripped : 0) | channels << protocol::kStateChannelsShift);
    r.lines = static_cast<uint16_t>(lines);
    r.trips = state.trips;
    return r;
}

void Connection::takeChanges() {
    if (closed_ || !subscribed_)
        return;
    for (const Change &c : changes_.take()) {
        if (c.kind == ChangeKind::Lost) {
            lostBefore_ += c.lost;
            foldedSnapshot_ = true;
        }
        // What the key may see of the state after the change, against the
        // last state folded: a change of a line it may not see is no change.
        const protocol::StateReply now = shown(c.state, c.time);
        uint16_t changed = 0;
        if (now.levels != lastFolded_.levels)
            changed |= protocol::kChangedLevels;
        if (now.latch != lastFolded_.latch)
            changed |= protocol::kChangedLatch;
        if (now.direction != lastFolded_.direction)
            changed |= protocol::kChangedDirection;
        for (int ch = 0; ch < kChannelCount; ++ch)
            if (now.volts[static_cast<size_t>(ch)] != lastFolded_.volts[static_cast<size_t>(ch)])
                changed |= static_cast<uint16_t>(protocol::kChangedVolts0 << ch);
        constexpr uint16_t kWatchdogFlags = protocol::kStateArmed | protocol::kStateTripped;
        if ((now.flags ^ lastFolded_.flags) & protocol::kStateEnabled)
            changed |= protocol::kChangedEnable;
        if (((now.flags ^ lastFolded_.flags) & kWatchdogFlags) || now.trips != lastFolded_.trips)
            changed |= protocol::kChangedWatchdog;
        if (changed == 0 && c.kind != ChangeKind::Lost && c.kind != ChangeKind::Snapshot)
            continue;
        lastFolded_ = now;
        foldedState_ = c.state;
        foldedTime_ = c.time;
        foldedChanged_ |= changed;
        if (changed != 0)
            ++foldedCount_;
    }
    pushPending();
}

void Connection::pushPending() {
    if (closed_ || !subscribed_ || busy_ || serving_ || core_.silent())
        return;
    if (foldedCount_ == 0 && !foldedSnapshot_)
        return;
    if (sent_ - acked_ >= protocol::kStateWindow)
        return; // the client acks, then it goes
    protocol::StateReply frame = shown(foldedState_, foldedTime_);
    const uint64_t lost = lostBefore_ + (foldedCount_ > 1 ? foldedCount_ - 1 : 0);
    frame.sequence = ++sent_;
    frame.lost = static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
    frame.changed = lostBefore_ > 0 ? protocol::kChangedAll : foldedChanged_;
    if (lost > 0 || foldedSnapshot_)
        frame.flags |= protocol::kStateSnapshot;
    foldedCount_ = 0;
    foldedChanged_ = 0;
    lostBefore_ = 0;
    foldedSnapshot_ = false;
    lastPush_ = std::chrono::steady_clock::now();
    std::vector<uint8_t> bytes;
    protocol::encodeFrame(static_cast<uint8_t>(protocol::Op::StateChange), protocol::kPushedId, 0,
                          protocol::encodeReply(frame), bytes);
    out_ = std::move(bytes);
    sendNow(false);
}

void Connection::armHeartbeat() {
    // While a watchdog is set, a subscriber that hears nothing for half its
    // time gets a frame to ack, so a live one keeps it fed by acking alone.
    const uint32_t timeoutMs = core_.watchdogMs();
    if (closed_ || !subscribed_ || timeoutMs == 0)
        return;
    const auto half = std::chrono::milliseconds(std::max<uint32_t>(timeoutMs / 2, 1));
    heartbeat_.expires_at(lastPush_ + half);
    heartbeat_.async_wait([self = shared_from_this(), half](const asio::error_code &ec) {
        if (ec || self->closed_)
            return;
        if (std::chrono::steady_clock::now() - self->lastPush_ >= half && !self->busy_ &&
            self->sent_ - self->acked_ < protocol::kStateWindow && !self->core_.silent()) {
            // The state last told, now: nothing changed since.
            protocol::StateReply frame = self->lastFolded_;
            frame.timeUs =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          Device::Clock::now().time_since_epoch())
                                          .count());
            frame.sequence = ++self->sent_;
            frame.lost = 0;
            frame.changed = 0;
            frame.flags = static_cast<uint16_t>((frame.flags & ~protocol::kStateSnapshot) |
                                                protocol::kStateHeartbeat);
            self->lastPush_ = std::chrono::steady_clock::now();
            std::vector<uint8_t> bytes;
            protocol::encodeFrame(static_cast<uint8_t>(protocol::Op::StateChange),
                                  protocol::kPushedId, 0, protocol::encodeReply(frame), bytes);
            self->out_ = std::move(bytes);
            self->sendNow(false);
        }
        self->armHeartbeat();
    });
}

void Connection::reply(const protocol::Frame &request, uint32_t status,
                       std::vector<uint8_t> payload, bool closeAfter,
                       std::chrono::milliseconds delay) {
    const uint8_t op = request.header.op;
    if (status != code::Success)
        payload.clear(); // a failed reply carries no payload
    std::vector<uint8_t> bytes;
    protocol::encodeFrame(op, request.header.requestId, status, payload, bytes);
    send(std::move(bytes), delay, closeAfter);
}

void Connection::send(std::vector<uint8_t> bytes, std::chrono::milliseconds delay,
                      bool closeAfter) {
    out_ = std::move(bytes);
    if (delay.count() <= 0) {
        sendNow(closeAfter);
        return;
    }
    busy_ = true;
    delay_.expires_after(delay);
    delay_.async_wait([self = shared_from_this(), closeAfter](const asio::error_code &ec) {
        if (ec || self->closed_)
            return;
        self->busy_ = false;
        self->sendNow(closeAfter);
        self->pump();
    });
}

void Connection::sendNow(bool closeAfter) {
    asio::error_code ec;
    const size_t sent = stream_.writeSome(asio::buffer(out_), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        close();
        return;
    }
    if (sent == out_.size()) {
        if (closeAfter)
            close();
        return;
    }
    // The socket is full: the rest goes when it drains, and frames wait.
    busy_ = true;
    stream_.asyncWrite(
        asio::buffer(out_.data() + sent, out_.size() - sent),
        [self = shared_from_this(), closeAfter](const asio::error_code &error, size_t) {
            if (self->closed_)
                return;
            self->busy_ = false;
            if (error || closeAfter) {
                self->close();
                return;
            }
            self->pump();
        });
}

} // namespace olvane::device

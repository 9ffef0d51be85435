// One client's TCP connection to one device, emulated or on a board: the
// handshake, the session count and the request/reply loop. Requests are served one at a
// time, so a connection never buffers more than one frame in or out.
#pragma once

#include "DeviceHub.h"
#include "SessionPolicy.h"
#include "SessionStream.h"
#include "SessionTimers.h"
#include "core/DeviceDoor.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace olvane::device {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::ip::tcp::socket socket, DeviceHub &hub, SessionPolicy &policy);
    void start();
    void close();
    // Replies to a held-back DIO_WAIT_CHANGE when the levels now differ from
    // the client's word; no-op when nothing waits.
    void checkWait();
    // The keys were read again: a session or handshake whose key is gone or
    // whose line changed in any field ends; the others go on.
    void keysChanged();

private:
    // A keyed device tells TLS from a plain frame by the first byte: a TLS
    // record of a handshake starts with 0x16, a frame with its magic. The
    // handshake starts once the record's whole header is there.
    void awaitRecordHeader();
    void startHandshake();
    // Closes an established session that made no request for the idle limit.
    void watchIdle();
    // Who this session is, for the core.
    Asker asker() const { return {Face::Port, peer_, key_.get(), !established_}; }
    void closeAfterRefusal(const std::string &reason);
    // Serves whole frames, then reads on unless the buffer is full. The read
    // lands in rx_ so frames can be served and moved along in_ while it
    // waits. A request costs one wakeup, one read and one send.
    void pump();
    void readMore();
    void serveBuffered();
    // Takes one complete frame: its request decoded once, then a reply sent
    // at once, one held back (busy_), a closed connection, or nothing at all
    // when the door's answer is silent.
    void handle(const protocol::Frame &frame);
    // A request submitted to the core; HELLO opens the session when the core
    // lets it in.
    void serve(const protocol::Frame &frame, const protocol::Request &request);
    void startWait(const protocol::Frame &request, const Answer &answer);
    void armWaitTimer();
    // Ends the wait when the levels differ or its time is up; fromTimer:
    // woken by the wait timer rather than by a change.
    void recheckWait(bool fromTimer);
    void reply(const protocol::Frame &request, uint32_t status, std::vector<uint8_t> payload,
               bool closeAfter, std::chrono::milliseconds delay = {});
    // STATE_SUBSCRIBE granted: the reply is the first snapshot, and from now
    // on the session hears every change its key may see.
    void startStream(const protocol::Frame &request, std::chrono::milliseconds delay);
    // Takes what the stream queued and folds it into the frame to come.
    void takeChanges();
    // Sends the folded frame, or a heartbeat, when the window and the socket
    // let it; a reply being written or held back goes first.
    void pushPending();
    void armHeartbeat();
    // The state as this session's key may see it.
    protocol::StateReply shown(const DeviceState &state, Device::Clock::time_point time) const;
    void send(std::vector<uint8_t> bytes, std::chrono::milliseconds delay, bool closeAfter);
    // Sends out_ at once when the socket takes it all; otherwise the rest
    // goes asynchronously and frames wait (busy_).
    void sendNow(bool closeAfter);

    SessionStream stream_;
    DeviceHub &hub_;
    DeviceDoor &core_;
    SessionPolicy &policy_;
    std::string peer_;
    PskHandshake handshake_;
    std::shared_ptr<const Key> key_; // the session's key once secured
    // A keyed device got a plain-text frame: its HELLO is answered 5, then closed.
    bool plainRefused_ = false;
    IdleWatch idle_;
    FrameDeadline deadline_;
    asio::steady_timer delay_;
    asio::steady_timer waitTimer_;
    // The DIO_WAIT_CHANGE held back, if any (busy_ is set meanwhile).
    std::optional<protocol::Frame> waitRequest_;
    Subscription waitChanges_;
    // STATE_SUBSCRIBE's stream: sent_ frames so far, acked_ the last one the
    // client read; at most kStateWindow between them. Changes past the
    // window fold into one frame (foldedCount_ of them, lostBefore_ more
    // that the stream itself lost), so a reader that lags costs one frame.
    Subscription changes_;
    bool subscribed_ = false;
    bool serving_ = false;
    uint32_t sent_ = 0;
    uint32_t acked_ = 0;
    protocol::StateReply lastFolded_;
    DeviceState foldedState_;
    Device::Clock::time_point foldedTime_;
    uint16_t foldedChanged_ = 0;
    uint32_t foldedCount_ = 0;
    uint64_t lostBefore_ = 0;
    bool foldedSnapshot_ = false;
    std::chrono::steady_clock::time_point lastPush_;
    asio::steady_timer heartbeat_;
    uint32_t waitLevels_ = 0;
    std::chrono::steady_clock::time_point waitEnd_;
    std::array<uint8_t, protocol::kMaxFrameSize> in_{};
    std::array<uint8_t, protocol::kMaxFrameSize> rx_{};
    size_t buffered_ = 0;
    std::vector<uint8_t> out_;
    bool established_ = false;
    bool holdsWatchdog_ = false;
    bool closed_ = false;
    // A reply is held back or still being written: frames wait in in_, but
    // reading goes on so a client that hangs up is noticed at once.
    bool busy_ = false;
    bool reading_ = false;
};

} // namespace olvane::device

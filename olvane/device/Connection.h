// One client's TCP connection to one device, emulated or on a board: the
// handshake, the session count and the request/reply loop. Requests are served one at a
// time, so a connection never buffers more than one frame in or out.
#pragma once

#include "Device.h"
#include "DeviceFailsafe.h"
#include "SessionPolicy.h"
#include "SessionStream.h"
#include "StateWriter.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace olvane::device {

class Connection;
class RequestLog;

// A device with its listening socket and open connections.
struct DeviceHub {
    DeviceHub(Device d, asio::ip::tcp::acceptor a) : device(std::move(d)), acceptor(std::move(a)) {}
    Device device;
    asio::ip::tcp::acceptor acceptor;
    std::unordered_set<std::shared_ptr<Connection>> connections;
    // The connections holding a DIO_WAIT_CHANGE reply back. Only they are
    // woken on a change, so idle waiters cost nothing.
    std::unordered_set<std::shared_ptr<Connection>> waiting;
    // Keeps the device's state file, when it has a state folder.
    std::unique_ptr<StateWriter> stateWriter;
    // The watchdog and the pulses; set at the service's start.
    std::unique_ptr<DeviceFailsafe> failsafe;

    // Closes every connection now (the control command `drop`).
    void dropAll();
    // The line levels may have changed (a write, the control port, a GPIO
    // edge): every waiting connection looks again.
    void levelsChanged();
    // The device's state may have changed: the state file follows.
    void stateChanged();
};

// A client must finish a frame within this time once it started one, and send
// its first frame within this time after connecting.
constexpr std::chrono::seconds kFrameDeadline{3};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::ip::tcp::socket socket, DeviceHub &hub, RequestLog *log,
               SessionPolicy &policy);
    void start();
    void close();
    // Replies to a held-back DIO_WAIT_CHANGE when the levels now differ from
    // the client's word; no-op when nothing waits.
    void checkWait();
    // The keys were read again: a session or handshake whose key is gone or
    // whose line changed in any field ends; the others go on.
    void keysChanged();
    // Sessions this hub's connections hold with the key of that name.
    static int sessionsOfKey(const DeviceHub &hub, const std::string &name);

private:
    // A keyed device tells TLS from a plain frame by the first byte: a TLS
    // record of a handshake starts with 0x16, a frame with its magic. The
    // handshake starts once the record's whole header is there.
    void awaitRecordHeader();
    void startHandshake();
    // Closes an established session that made no request for the idle limit.
    void watchIdle();
    bool isOperator() const;
    // A request of this session feeds the watchdog when it is an operator's.
    void feedWatchdog();
    // An operator's session, once established, is counted as present.
    void holdWatchdog();
    void closeAfterRefusal(const std::string &reason);
    // Serves whole frames, then reads on unless the buffer is full. The read
    // lands in rx_ so frames can be served and moved along in_ while it
    // waits. A request costs one wakeup, one read and one send.
    void pump();
    void readMore();
    void serveBuffered();
    void armDeadline(std::chrono::steady_clock::duration after);
    void disarmDeadline();
    // Takes one complete frame: its request decoded once, then a reply sent
    // at once, one held back (busy_), a closed connection, or nothing at all
    // while the device is stalled.
    void handle(const protocol::Frame &frame);
    // HELLO: the identity again on an open session; otherwise the session
    // starts unless the device's or the key's sessions are all in use.
    void admit(const protocol::Frame &hello);
    // Any other request: checked against the key, served, logged.
    void serve(const protocol::Frame &frame, const protocol::Request &request);
    void startWait(const protocol::Frame &request, const Answer &answer);
    void armWaitTimer();
    // Ends the wait when the levels differ or its time is up; fromTimer:
    // woken by the wait timer rather than by a change.
    void recheckWait(bool fromTimer);
    void reply(const protocol::Frame &request, uint32_t status, std::vector<uint8_t> payload,
               bool closeAfter);
    void send(std::vector<uint8_t> bytes, std::chrono::milliseconds delay, bool closeAfter);
    // Sends out_ at once when the socket takes it all; otherwise the rest
    // goes asynchronously and frames wait (busy_).
    void sendNow(bool closeAfter);

    SessionStream stream_;
    DeviceHub &hub_;
    RequestLog *log_;
    SessionPolicy &policy_;
    std::string peer_;
    PskHandshake handshake_;
    std::shared_ptr<const Key> key_; // the session's key once secured
    // A keyed device got a plain-text frame: its HELLO is answered 5, then closed.
    bool plainRefused_ = false;
    asio::steady_timer idle_;
    std::chrono::steady_clock::time_point lastRequest_;
    asio::steady_timer deadline_;
    asio::steady_timer delay_;
    asio::steady_timer waitTimer_;
    // The DIO_WAIT_CHANGE held back, if any (busy_ is set meanwhile).
    std::optional<protocol::Frame> waitRequest_;
    uint32_t waitLevels_ = 0;
    std::chrono::steady_clock::time_point waitEnd_;
    std::array<uint8_t, protocol::kMaxFrameSize> in_{};
    std::array<uint8_t, protocol::kMaxFrameSize> rx_{};
    size_t buffered_ = 0;
    std::vector<uint8_t> out_;
    unsigned deadlineGeneration_ = 0;
    bool deadlineArmed_ = false;
    bool established_ = false;
    bool holdsWatchdog_ = false;
    bool closed_ = false;
    // A reply is held back or still being written: frames wait in in_, but
    // reading goes on so a client that hangs up is noticed at once.
    bool busy_ = false;
    bool reading_ = false;
};

} // namespace olvane::device

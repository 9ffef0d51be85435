// One device session: a TCP connection that has passed the handshake, and the
// request/reply exchange over it. Calls on one connection are serialized by its
// own mutex, each within one budget that starts when the call does. A call whose
// budget runs out while another thread's call holds the connection fails with
// Timeout and leaves the session alone. A time-out on the wire, a lost connection
// or a reply outside our protocol kills it, and from then on every call fails
// at once with that same code. In a process forked from the one that opened
// it, a connection is never used: calls fail at once with InvalidHandle and
// close only drops the child's copy of the socket, so the parent's session
// goes on untouched and nothing waits on a call of a thread the child lacks.
#pragma once

#include "ByteStream.h"
#include "ClientKeys.h"
#include "Deadline.h"
#include "Resolver.h"
#include "TcpSocket.h"
#include "protocol/Frame.h"
#include "protocol/Operations.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace olvane::library {

class Connection {
public:
    // Tries the addresses in order until one connects and answers the handshake,
    // all before the deadline. On failure returns the code of the last attempt.
    // With a key every session is TLS with it, and nothing goes out in plain
    // text: a device that does not complete the secured handshake gives
    // AccessDenied.
    static uint32_t open(const std::vector<SocketAddress> &addresses,
                         const std::optional<ClientKey> &key, const Deadline &deadline,
                         std::unique_ptr<Connection> &out);

    // Sends one request and waits for the reply with the same operation and
    // request id. With status 0 the reply payload must be exactly replySize
    // bytes and lands in reply; a non-zero device status is returned as it is.
    uint32_t call(uint8_t op, std::span<const uint8_t> payload, size_t replySize,
                  std::vector<uint8_t> &reply);
    // DIO_WAIT_CHANGE: the device waits up to request.timeoutMs (at most its
    // longest wait, less the time this call waited for the connection) before
    // it replies, and the reply then has the usual budget.
    uint32_t waitChange(protocol::WaitChangeRequest request, protocol::WordReply &reply);

    // STATE_SUBSCRIBE: from now on the device pushes STATE_CHANGE frames on
    // this session, which land in a queue of their own while any call reads
    // its reply; the reply, the first snapshot, is the first next() gives.
    // NotSupported from a device that does not know the op.
    uint32_t subscribe();
    // The next frame the device pushed, waiting up to timeoutMs (at most
    // kMaxWaitMs) for one: Timeout when none came, and the session goes on.
    // Acks by itself, and takes heartbeats without handing them out.
    uint32_t next(uint32_t timeoutMs, protocol::StateReply &out);

    // Closes the socket; later calls fail with 6.
    void close();
    // True in a child forked after the connection was opened.
    bool inherited() const;

private:
    Connection();
    // Waits for the connection within the deadline and runs body on it.
    template <typename Body> uint32_t whenIdle(const Deadline &deadline, Body &&body);
    uint32_t exchange(uint8_t op, std::span<const uint8_t> payload, size_t replySize,
                      std::vector<uint8_t> &reply, const Deadline &deadline);
    uint32_t kill(uint32_t code);
    // A complete frame the device sent by itself: queued, or the session
    // killed when it is not one we can take.
    uint32_t takePushed(const protocol::Frame &frame);
    uint32_t ack(const Deadline &deadline);

    // The mutex guards busy_ only; the call that set busy_ owns the rest until
    // it clears it. (A timed mutex would do the same, but ThreadSanitizer does
    // not understand its timed lock.)
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    std::unique_ptr<ByteStream> stream_;
    std::vector<uint8_t> inbox_;
    uint32_t lastRequestId_ = 0;
    bool subscribed_ = false;
    std::deque<protocol::StateReply> pushed_;
    uint32_t lastRead_ = 0;  // the last sequence next() gave out
    uint32_t lastAcked_ = 0; // the last one acked
    uint32_t deadCode_ = 0;
    const uint64_t forkGeneration_;
};

} // namespace olvane::library

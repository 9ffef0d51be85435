/*
 * Plays the faulty side of two exchanges, a TCP session and a UDP discovery, with one background
 * thread per peer. Each constructor opens its loopback sockets and an eventfd and starts the
 * thread last, and each destructor writes the eventfd, joins and only then closes. ScriptedServer
 * hands one client at a time to the script, which talks through readFrame, replyTo and writeBytes.
 * DiscoveryRelay answers a probe with malformed or foreign datagrams first, then forwards it to
 * the device and carries the device's reply back.
 */
#include "FakePeers.h"

#include "Loopback.h"
#include "protocol/Discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {

namespace proto = olvane::protocol;

namespace {

// Applies to each of readFrame's two reads on its own, so the header and the payload have separate
// limits.
constexpr int kScriptWaitMs = 3000;

// Nobody reads the eventfd afterwards, so it stays readable and every later poll on it reports the
// stop, even when the thread was busy at the time of the write.
void signal(int eventFd) {
    const uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

} // namespace

// Reads the fixed-size header first, because only the header tells how many payload bytes follow.
// A time-out, a closed connection or an undecodable frame all give false.
bool readFrame(int fd, proto::Frame &frame) {
    std::vector<uint8_t> bytes(proto::kHeaderSize);
    if (!readExactly(fd, bytes.data(), bytes.size(), kScriptWaitMs))
        return false;
    // The payload length is big-endian: bytes 01 02 mean 258.
    const size_t payload = static_cast<size_t>(bytes[6]) << 8 | bytes[7];
    // Checked before the buffer grows and before waiting for bytes that a bad length only claims.
    if (payload > proto::kMaxPayload)
        return false;
    bytes.resize(proto::kHeaderSize + payload);
    if (!readExactly(fd, bytes.data() + proto::kHeaderSize, payload, kScriptWaitMs))
        return false;
    // decodeFrame has to be given this, but the buffer holds exactly one frame, so the value is
    // not used.
    size_t consumed = 0;
    return proto::decodeFrame(bytes, frame, consumed) == proto::DecodeResult::Complete;
}

// MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with SIGPIPE;
// such a send fails and the script goes on.
void writeBytes(int fd, std::span<const uint8_t> bytes) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Takes the op and request id from the request, so the reply matches it. The bytes are returned
// rather than sent, which lets a script cut or alter them first.
std::vector<uint8_t> replyTo(const proto::Frame &request, std::span<const uint8_t> payload,
                             uint32_t status) {
    std::vector<uint8_t> out;
    proto::encodeFrame(request.header.op, request.header.requestId, status, payload, out);
    return out;
}

std::vector<uint8_t> fakeIdentity() {
    return proto::encodeIdentity(proto::Identity{"FAKE-000001", "FAKE", 0x010000, 4, 1});
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = bindLoopback(SOCK_STREAM, port_);
    ::listen(listener_, 8);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Last, because run() uses the listener and the eventfd. The socket already listens by then,
    // so a client can connect before the thread reaches its first accept.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    signal(stop_);
    // Waits for a running script to return, since the eventfd is looked at only between scripts
    // and while holding a connection. Closing before the join could take descriptors from under
    // the thread.
    thread_.join();
    ::close(listener_);
    ::close(stop_);
}

void ScriptedServer::run() {
    for (int client; (client = acceptUntilStopped(listener_, stop_)) >= 0;) {
        script_(client);
        // Hold the connection until the client lets go, so that what the client
        // sees is the script's doing and not our closing.
        for (;;) {
            pollfd hold[2] = {{stop_, POLLIN, 0}, {client, POLLIN, 0}};
            // An interrupted poll leaves both revents at zero, so neither branch below runs and
            // the loop polls again.
            if (poll(hold, 2, -1) < 0 && errno != EINTR)
                break;
            if (hold[0].revents) {
                ::close(client);
                // Leaves run() altogether, not just the hold loop, so no further client is
                // accepted.
                return;
            }
            char sink[256];
            // Whatever the client still sends is read and dropped; 0 (closed) or an error ends the
            // hold.
            if (hold[1].revents && ::recv(client, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(client);
    }
}

DiscoveryRelay::DiscoveryRelay(uint16_t devicePort) : devicePort_(devicePort) {
    front_ = bindLoopback(SOCK_DGRAM, port_);
    // The port of back_ is not kept: the device learns it as the source of the forwarded probe and
    // answers there.
    uint16_t unused = 0;
    back_ = bindLoopback(SOCK_DGRAM, unused);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

DiscoveryRelay::~DiscoveryRelay() {
    signal(stop_);
    thread_.join();
    ::close(front_);
    ::close(back_);
    ::close(stop_);
}

void DiscoveryRelay::run() {
    // Outlives one round of the loop, as the device's reply arrives in a later poll and still has
    // to find its way to the prober.
    sockaddr_in prober{};
    bool haveProber = false;
    for (;;) {
        pollfd waits[3] = {{stop_, POLLIN, 0}, {front_, POLLIN, 0}, {back_, POLLIN, 0}};
        if (poll(waits, 3, -1) < 0 && errno != EINTR)
            return;
        if (waits[0].revents)
            return;
        uint8_t datagram[128];
        if (waits[1].revents) {
            socklen_t length = sizeof prober;
            const ssize_t got = ::recvfrom(front_, datagram, sizeof datagram, 0,
                                           reinterpret_cast<sockaddr *>(&prober), &length);
            const auto nonce =
                got > 0 ? proto::decodeProbe(std::span(datagram, size_t(got))) : std::nullopt;
            // Skipping the check of back_ loses nothing: a reply waiting there is reported again
            // by the next poll.
            if (!nonce)
                continue;
            haveProber = true;
            auto send = [&](std::span<const uint8_t> bytes) {
                ::sendto(front_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr *>(&prober), sizeof prober);
            };
            // Each names a device of its own, so a reply wrongly taken shows up in the list.
            const auto wrongNonce = proto::encodeReply({*nonce + 1, 40001, "WRONG-NONCE"});
            // Builds a reply that answers the right nonce, so that the one change made to it below
            // is all that is wrong with it.
            const auto good = [&](uint16_t port, const char *serial) {
                return proto::encodeReply({*nonce, port, serial});
            };
            auto shortOne = good(40002, "SHORT");
            auto longOne = good(40003, "LONG");
            auto badMagic = good(40004, "MAGIC");
            auto badVersion = good(40005, "VERSION");
            auto badType = good(40006, "TYPE");
            // Flipping all bits makes the byte differ whatever its value was.
            badMagic[0] ^= 0xFF;
            badVersion[4] = 2;
            badType[5] = 1;
            std::vector<uint8_t> longer(longOne.begin(), longOne.end());
            longer.push_back(0);
            // These go out before the probe is forwarded, so the prober's queue holds them ahead
            // of the real reply.
            send(wrongNonce);
            send(std::span(shortOne).first(proto::kDatagramSize - 1));
            send(longer);
            send(badMagic);
            send(badVersion);
            send(badType);
            // The prober's own probe, echoed: right nonce, but not a reply.
            send(std::span(datagram, size_t(got)));
            // An empty UDP datagram is still delivered, as a receive of length 0.
            send({});
            sockaddr_in device{};
            device.sin_family = AF_INET;
            device.sin_port = htons(devicePort_);
            device.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(back_, datagram, size_t(got), 0, reinterpret_cast<const sockaddr *>(&device),
                     sizeof device);
        }
        // Sent on from front_, so the reply comes from the port the prober asked.
        if (waits[2].revents) {
            const ssize_t got = ::recv(back_, datagram, sizeof datagram, 0);
            if (got > 0 && haveProber)
                ::sendto(front_, datagram, size_t(got), 0,
                         reinterpret_cast<const sockaddr *>(&prober), sizeof prober);
        }
    }
}

} // namespace olvane::test

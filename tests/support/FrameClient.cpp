#include "FrameClient.h"

#include "Polling.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

FrameClient::FrameClient(uint16_t port, const std::string &address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port) +
                                 ": " + why);
    }
}

FrameClient::~FrameClient() {
    ::close(fd_);
}

bool FrameClient::sendBytes(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FrameClient::sendFrame(uint8_t op, std::span<const uint8_t> payload) {
    std::vector<uint8_t> bytes;
    protocol::encodeFrame(op, ++requestId_, 0, payload, bytes);
    return sendBytes(bytes);
}

std::vector<uint8_t> FrameClient::readRaw(size_t max, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pending_.empty() && !closed_) {
        pollfd p{fd_, POLLIN, 0};
        if (pollUntil(&p, 1, deadline) <= 0)
            break;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closed_ = true;
            break;
        }
        pending_.insert(pending_.end(), buf, buf + n);
    }
    const size_t n = std::min(max, pending_.size());
    std::vector<uint8_t> out(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

std::optional<protocol::Frame> FrameClient::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::vector<uint8_t> buffered;
    for (;;) {
        protocol::Frame frame;
        size_t consumed = 0;
        const auto result = protocol::decodeFrame(buffered, frame, consumed);
        if (result == protocol::DecodeResult::Complete) {
            pending_.insert(pending_.begin(), buffered.begin() + static_cast<ptrdiff_t>(consumed),
                            buffered.end());
            return frame;
        }
        if (result == protocol::DecodeResult::Malformed)
            return std::nullopt;
        const auto more =
            readRaw(protocol::kMaxFrameSize, std::chrono::milliseconds(msLeft(deadline)));
        if (more.empty()) {
            pending_.insert(pending_.begin(), buffered.begin(), buffered.end());
            return std::nullopt;
        }
        buffered.insert(buffered.end(), more.begin(), more.end());
    }
}

std::optional<protocol::Frame> FrameClient::call(protocol::Op op, std::span<const uint8_t> payload,
                                                 std::chrono::milliseconds timeout) {
    if (!sendFrame(static_cast<uint8_t>(op), payload))
        return std::nullopt;
    return readFrame(timeout);
}

std::optional<protocol::Identity> FrameClient::hello() {
    const auto reply = call(protocol::Op::Hello);
    protocol::Identity id;
    if (!reply || reply->header.status != 0 || !protocol::decodeIdentity(reply->payload, id))
        return std::nullopt;
    return id;
}

bool FrameClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_)
        if (readRaw(SIZE_MAX, std::chrono::milliseconds(msLeft(deadline))).empty() && !closed_)
            return false;
    return true;
}

} // namespace olvane::test

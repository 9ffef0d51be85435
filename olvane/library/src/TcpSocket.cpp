#include "TcpSocket.h"

#include "SystemErrors.h"
#include "protocol/ErrorCodes.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace olvane::library {

namespace {

// A device that vanishes while its handle sits idle is noticed within about
// kKeepIdle + kKeepCount * kKeepInterval seconds; calls notice at their deadline anyway.
constexpr int kKeepIdle = 10;
constexpr int kKeepInterval = 5;
constexpr int kKeepCount = 3;
// One read takes what a few replies need; frames are at most 80 bytes.
constexpr size_t kReadChunk = 512;
// A receive with more than a slice left of its budget blocks in recv itself,
// bounded by the socket's receive time-out of that length; nearer the deadline
// it falls back to ppoll with the exact time left. The kernel rounds the
// time-out up to its clock tick (up to 10 ms) and the thread needs a moment to
// run again, so the budget must cover the slice with kSliceSpare to spare.
constexpr auto kReceiveSlice = std::chrono::milliseconds(200);
constexpr auto kSliceSpare = std::chrono::milliseconds(20);
// A receive with more left than this (a device's wait for a change) waits in
// one ppoll instead: slices would wake the thread five times a second for
// nothing, which a watcher of many devices pays in full.
constexpr auto kLongestSliced = 2 * kReceiveSlice;

uint32_t connectErrorCode(int error) {
    switch (error) {
    case ECONNREFUSED:
        return code::ConnectionRefused;
    case ETIMEDOUT:
        return code::Timeout;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        return code::ConnectionAborted;
    default:
        // ENETUNREACH, EHOSTUNREACH, ENETDOWN, EADDRNOTAVAIL, EACCES, EPERM, ...:
        // the host cannot be reached from here.
        return systemErrorCode(error, code::NoNetwork);
    }
}

void setOption(int fd, int level, int name, int value) {
    // Best effort: a connection without these still works, only less well.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

// Lets a connected socket block in recv for at most one slice, so that a reply
// costs one system call rather than a ppoll and a recv. Sends stay
// non-blocking through MSG_DONTWAIT.
bool blockForOneSlice(int fd) {
    using std::chrono::microseconds;
    const auto slice = std::chrono::duration_cast<microseconds>(kReceiveSlice).count();
    const timeval timeout{static_cast<time_t>(slice / 1'000'000),
                          static_cast<suseconds_t>(slice % 1'000'000)};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           fcntl(fd, F_SETFL, 0) == 0;
}

} // namespace

int waitReady(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const timespec left = deadline.remaining();
        const int n = ppoll(&p, 1, &left, nullptr);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

TcpSocket &TcpSocket::operator=(TcpSocket &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        blocksInRecv_ = other.blocksInRecv_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

uint32_t TcpSocket::connect(const SocketAddress &address, const Deadline &deadline) {
    close();
    const int fd =
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return connectErrorCode(errno);
    fd_ = fd;
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdle);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepInterval);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);

    int error = 0;
    if (::connect(fd, address.get(), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
        } else if (const int ready = waitReady(fd, POLLOUT, deadline); ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else {
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        close();
        return connectErrorCode(error);
    }
    // Without the slice every receive simply waits in ppoll.
    blocksInRecv_ = blockForOneSlice(fd);
    return code::Success;
}

uint32_t TcpSocket::sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) {
    if (fd_ < 0)
        return code::ConnectionAborted;
    // Send first and wait only when the buffer is full: a request is one
    // small frame, which the kernel takes at once nearly always.
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitReady(fd_, POLLOUT, deadline);
            if (ready == 0)
                return code::Timeout;
            if (ready < 0)
                return code::ConnectionAborted;
            continue;
        }
        return code::ConnectionAborted;
    }
    return code::Success;
}

uint32_t TcpSocket::receiveSome(std::vector<uint8_t> &buffer, const Deadline &deadline) {
    if (fd_ < 0)
        return code::ConnectionAborted;
    for (;;) {
        // A recv that blocks for one slice ends well before the deadline; with
        // less time left, or a long wait, ppoll waits exactly as long as the
        // budget allows.
        const auto left = deadline.when() - Deadline::Clock::now();
        const bool wholeSlice =
            blocksInRecv_ && left > kReceiveSlice + kSliceSpare && left <= kLongestSliced;
        if (!wholeSlice) {
            const int ready = waitReady(fd_, POLLIN, deadline);
            if (ready == 0)
                return code::Timeout;
            if (ready < 0)
                return code::ConnectionAborted;
        }
        switch (receiveInto(buffer, wholeSlice ? 0 : MSG_DONTWAIT)) {
        case Received::Some:
            return code::Success;
        case Received::Failed:
            return code::ConnectionAborted;
        case Received::Nothing:
            // The slice ran out or a signal came: look at the budget again.
            continue;
        }
    }
}

TcpSocket::Received TcpSocket::receiveInto(std::vector<uint8_t> &buffer, int flags) {
    const size_t used = buffer.size();
    buffer.resize(used + kReadChunk);
    const ssize_t got = ::recv(fd_, buffer.data() + used, kReadChunk, flags);
    buffer.resize(used + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0)
        return Received::Some;
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return Received::Nothing;
    return Received::Failed;
}

} // namespace olvane::library

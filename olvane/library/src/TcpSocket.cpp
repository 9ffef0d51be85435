#include "TcpSocket.h"

#include "SystemErrors.h"
#include "protocol/ErrorCodes.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

} // namespace

TcpSocket &TcpSocket::operator=(TcpSocket &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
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

    if (::connect(fd, address.get(), address.length) == 0)
        return code::Success;
    if (errno != EINPROGRESS && errno != EINTR) {
        const int error = errno;
        close();
        return connectErrorCode(error);
    }
    const int ready = waitReady(fd, POLLOUT, deadline);
    int error = 0;
    if (ready == 0) {
        error = ETIMEDOUT;
    } else if (ready < 0) {
        error = errno;
    } else {
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    if (error == 0)
        return code::Success;
    close();
    return connectErrorCode(error);
}

uint32_t TcpSocket::sendAll(std::span<const uint8_t> bytes, const Deadline &deadline) {
    if (fd_ < 0)
        return code::ConnectionAborted;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
        // Wait first: a reply is hardly ever there yet right after its request,
        // and a recv that fails with EAGAIN would only cost a system call.
        const int ready = waitReady(fd_, POLLIN, deadline);
        if (ready == 0)
            return code::Timeout;
        if (ready < 0)
            return code::ConnectionAborted;
        const size_t used = buffer.size();
        buffer.resize(used + kReadChunk);
        const ssize_t got = ::recv(fd_, buffer.data() + used, kReadChunk, 0);
        buffer.resize(used + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got > 0)
            return code::Success;
        if (got == 0)
            return code::ConnectionAborted;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return code::ConnectionAborted;
    }
}

} // namespace olvane::library

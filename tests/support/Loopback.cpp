#include "Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

int bindLoopback(int type, uint16_t &port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot bind a loopback socket");
    }
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(uint16_t port) {
    return connectLoopbackFrom(nullptr, port);
}

int connectLoopbackFrom(const char *source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in from = loopback(0);
    const bool bound =
        !source || (::inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
                    ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0);
    const sockaddr_in a = loopback(port);
    if (!bound || ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readExactly(int fd, uint8_t *into, size_t size, int timeoutMs) {
    while (size > 0) {
        if (timeoutMs >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
        }
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

int acceptUntilStopped(int listener, int stopFd) {
    for (;;) {
        pollfd waits[2] = {{stopFd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            return -1;
        if (waits[0].revents)
            return -1;
        if (!waits[1].revents)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            return client;
    }
}

} // namespace olvane::test

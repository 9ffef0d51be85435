#include "TricklingRelay.h"

#include "Loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace olvane::test {

namespace {

constexpr size_t kFirstPart = 3;
// Long enough for the receiver, already waiting, to take the first part alone.
constexpr auto kBetweenParts = std::chrono::milliseconds(2);

bool sendAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TricklingRelay::TricklingRelay(uint16_t targetPort) : targetPort_(targetPort) {
    listener_ = bindLoopback(SOCK_STREAM, port_);
    if (::listen(listener_, 1) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot start the relay");
    }
    thread_ = std::thread([this] { run(); });
}

TricklingRelay::~TricklingRelay() {
    const char stop = 0;
    (void)::write(stop_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

bool TricklingRelay::handOn(int to, const uint8_t *data, size_t size) {
    if (size > kFirstPart) {
        if (!sendAll(to, data, kFirstPart))
            return false;
        ++cuts_;
        // The relay plays a slow link here; nothing waits on this pause.
        std::this_thread::sleep_for(kBetweenParts);
        data += kFirstPart;
        size -= kFirstPart;
    }
    return sendAll(to, data, size);
}

void TricklingRelay::run() {
    pollfd waitAccept[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(waitAccept, 2, -1) <= 0 || waitAccept[1].revents != 0)
        return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int device = client >= 0 ? connectLoopback(targetPort_) : -1;
    uint8_t chunk[4096];
    for (bool open = device >= 0; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {device, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents != 0)
            break;
        for (int side = 0; side < 2 && open; ++side) {
            if (fds[side].revents == 0)
                continue;
            const ssize_t n = ::recv(fds[side].fd, chunk, sizeof chunk, 0);
            open = n > 0 && handOn(side == 0 ? device : client, chunk, static_cast<size_t>(n));
        }
    }
    if (device >= 0)
        ::close(device);
    if (client >= 0)
        ::close(client);
}

} // namespace olvane::test

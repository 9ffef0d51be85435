#include "PeerLiveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace olvane::device {

PeerLiveness livenessFor(std::chrono::milliseconds timeout) {
    using std::chrono::seconds;
    const auto step = std::max(seconds{1}, std::chrono::duration_cast<seconds>(timeout / 4));
    // At least two steps: the first probe goes out one step after the last
    // byte heard, and only an unanswered one can end the session.
    const auto steps = std::max<long>(2, timeout / step);
    PeerLiveness l;
    l.idle = step;
    l.interval = step;
    l.probes = static_cast<int>(steps - 1);
    l.userTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(step * steps);
    return l;
}

std::chrono::milliseconds noticedWithin(const PeerLiveness &l) {
    // With a user timeout the kernel gives up at the first probe's turn on
    // which nothing was heard for that long; without one, after the probes.
    const auto byProbes = l.idle + l.interval * l.probes;
    if (l.userTimeout.count() <= 0)
        return byProbes;
    auto at = std::chrono::duration_cast<std::chrono::milliseconds>(l.idle + l.interval);
    while (at < l.userTimeout)
        at += l.interval;
    return at;
}

bool applyLiveness(int fd, const PeerLiveness &l) {
    const int on = 1;
    const int idle = static_cast<int>(l.idle.count());
    const int interval = static_cast<int>(l.interval.count());
    const int probes = l.probes;
    const auto user = static_cast<unsigned>(l.userTimeout.count());
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user, sizeof user) == 0;
}

} // namespace olvane::device

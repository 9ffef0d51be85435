#include "Deadline.h"

#include <cerrno>
#include <poll.h>

namespace olvane::library {

timespec Deadline::remaining() const {
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero())
        return timespec{0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int waitReady(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const timespec left = deadline.remaining();
        const int n = ppoll(&p, 1, &left, nullptr);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace olvane::library

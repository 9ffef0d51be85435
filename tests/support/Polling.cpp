/*
 * Polls conditions and descriptors against a fixed deadline on the steady clock, and cuts a byte
 * stream into lines. readLine builds on pollUntil for the waiting and readSome for the bytes, and
 * the caller keeps `pending` between calls.
 */
#include "Polling.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace olvane::test {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
    constexpr auto kInterval = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(kInterval);
    }
    // Asked once more after the deadline, so a change during the last sleep counts and a limit of
    // zero still gets one answer.
    return condition();
}

bool readSome(int fd, std::string &sink) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            sink.append(chunk, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Never negative, since poll() takes a negative time-out as forever.
    return static_cast<int>(std::max<long long>(left, 0));
}

int pollUntil(pollfd *fds, nfds_t count, std::chrono::steady_clock::time_point deadline) {
    int ready = 0;
    while ((ready = ::poll(fds, count, msLeft(deadline))) < 0 && errno == EINTR) {
    }
    return ready;
}

LineRead readLine(int fd, std::string &pending, std::string &line,
                  std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered bytes come first: with "a\nb" pending, line is "a" and "b" stays, even if fd is
        // -1 or the deadline has passed.
        if (const size_t lf = pending.find('\n'); lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return LineRead::Line;
        }
        if (fd < 0)
            return LineRead::Ended;
        pollfd p{fd, POLLIN, 0};
        if (pollUntil(&p, 1, deadline) <= 0)
            return LineRead::TimedOut;
        if (!readSome(fd, pending))
            return LineRead::Ended;
    }
}

} // namespace olvane::test

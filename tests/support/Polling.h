// Waits on descriptors that end at a deadline rather than after a time-out,
// so a wait a signal interrupts resumes with only the time that is left.
#pragma once

#include <chrono>
#include <functional>
#include <poll.h>
#include <string>

namespace olvane::test {

// Asks condition again every few milliseconds until it holds or limit has
// passed; its last answer. For state another process changes in its own time.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whole milliseconds from now to the deadline, as poll takes them; 0 once past.
int msLeft(std::chrono::steady_clock::time_point deadline);

// poll() until the deadline: > 0 ready, 0 the deadline passed, < 0 it failed.
int pollUntil(pollfd *fds, nfds_t count, std::chrono::steady_clock::time_point deadline);

// Reads what is there from fd into sink; false once the stream ended.
bool readSome(int fd, std::string &sink);

enum class LineRead { Line, TimedOut, Ended };

// Takes the next LF-ended line (without its LF) into line, reading fd into
// pending until one is there; bytes after the line stay in pending. Ended when
// fd is closed (-1) or the stream ended before a whole line.
LineRead readLine(int fd, std::string &pending, std::string &line,
                  std::chrono::steady_clock::time_point deadline);

} // namespace olvane::test

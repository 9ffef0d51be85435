// How many device connections the server takes: bounded so that memory
// stays small, and below the descriptor limit so that the listeners, the
// discovery socket, the control port and the log always have descriptors.
#pragma once

#include <cstddef>

namespace olvane::device {

constexpr size_t kMaxConnections = 4096;
// Kept free for the control port's clients, the log, the D-Bus connection of
// the DNS-SD announcer and the library's own.
constexpr size_t kSpareDescriptors = 32;

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in
// force afterwards.
size_t raiseDescriptorLimit();

// Descriptors this process has open now.
size_t openDescriptors();

// The connection cap for a descriptor limit with `open` already in use: the
// rest less the spare, at most kMaxConnections, at least one.
size_t connectionCap(size_t limit, size_t open);

} // namespace olvane::device

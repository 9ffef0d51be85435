// Turns a host text into socket addresses within a deadline.
#pragma once

#include "Deadline.h"
#include "HostText.h"
#include "TcpSocket.h"

#include <cstdint>
#include <vector>

namespace olvane::library {

struct Resolution {
    uint32_t code = 0; // 0, or 1203 when the name does not resolve in time
    std::vector<SocketAddress> addresses;
};

// Literals resolve at once. Names go to getaddrinfo on a detached worker: the
// system resolver has no time-out of its own, and a caller must not wait past
// the deadline for a name server that never answers.
Resolution resolve(const HostText &host, const Deadline &deadline);

} // namespace olvane::library

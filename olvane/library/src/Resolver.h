// Turns a host text into socket addresses within a deadline.
#pragma once

#include "Deadline.h"
#include "HostText.h"
#include "SocketAddress.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace olvane::library {

struct Resolution {
    uint32_t code = 0; // Success, or NoNetOrBadPath when the name does not resolve in time
    std::vector<SocketAddress> addresses;
};

// At most this many names are looked up at once in a process for connects,
// and as many again for scans.
constexpr size_t kMaxLookupsInFlight = 16;

// Whose slots a lookup takes.
enum class LookupUse { Connect, Scan };

// One name looked up by getaddrinfo on a detached worker: the system resolver
// has no time-out of its own, and a caller must not wait past its deadline for
// a name server that never answers. The worker holds one of the process's
// lookup slots for its use until getaddrinfo returns. Names the hosts file
// lists never come here (HostsFile.h).
class NameLookup {
public:
    // Starts the lookup once a slot is free, waiting at most until `until`;
    // nullptr when no slot came free in time or no thread could start.
    // family: AF_UNSPEC, or AF_INET for IPv4 addresses only.
    static std::shared_ptr<NameLookup> start(const HostText &host, int family, LookupUse use,
                                             const Deadline &until);

    // True once the lookup has finished, waiting for it at most until the deadline.
    bool wait(const Deadline &deadline);
    // The outcome; complete only after wait returned true.
    Resolution take();

    struct State;

private:
    explicit NameLookup(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Literals and names in the hosts file resolve at once; other names through a
// connect's NameLookup within the deadline.
Resolution resolve(const HostText &host, const Deadline &deadline);

} // namespace olvane::library

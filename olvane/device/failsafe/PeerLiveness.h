// How a session's peer is known to be alive while it sends nothing: TCP
// keep-alive probes, and TCP_USER_TIMEOUT for a reply the peer never
// acknowledges, both set from the watchdog's timeout so that a cut link
// ends the session within it. Keep-alive counts whole seconds and needs an
// unanswered probe before it gives up, so 2 s is the shortest it can keep.
#pragma once

#include <chrono>

namespace olvane::device {

inline constexpr std::chrono::milliseconds kMinSessionsWatchdog{2000};

struct PeerLiveness {
    std::chrono::seconds idle{0};             // TCP_KEEPIDLE: quiet this long, then probes
    std::chrono::seconds interval{0};         // TCP_KEEPINTVL: between probes
    int probes = 0;                           // TCP_KEEPCNT
    std::chrono::milliseconds userTimeout{0}; // TCP_USER_TIMEOUT
};

// The settings for a watchdog of `timeout` (kMinSessionsWatchdog or more):
// a probe every timeout / 4 or every second, and a peer dropped once it
// answered nothing for the longest whole number of probes that fits.
PeerLiveness livenessFor(std::chrono::milliseconds timeout);

// The longest a peer that went away unseen keeps its session.
std::chrono::milliseconds noticedWithin(const PeerLiveness &liveness);

// Sets them on a connected TCP socket; false when the system refused one.
bool applyLiveness(int fd, const PeerLiveness &liveness);

} // namespace olvane::device

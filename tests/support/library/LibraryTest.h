// Shared pieces of the device library tests, beyond the calls the benchmarks
// share (LibraryCalls.h).
#pragma once

#include "LibraryCalls.h"
#include "NetworkSandbox.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace olvane::test {

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t unusedTcpPort();
uint16_t unusedUdpPort();

// Runs a scan with OLVANE_DISCOVERY_PORT set to port.
struct Scan {
    uint32_t result = ~0u;
    uint32_t required = ~0u;
    std::string text; // the buffer up to its first NUL (or all of it)
};
Scan scanOn(uint16_t discoveryPort, uint32_t bufferLength = 1 << 16);

// Sets (or, with nullptr, unsets) an environment variable for the scope and
// puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// Runs body on a thread of its own that has left for a network namespace with
// no interface up: every address is unreachable there. False when the namespace
// cannot be made (no privileges).
bool runWithoutNetwork(void (*body)(void *), void *context, std::string &why);

// Skips the test unless the process runs in its own network namespace, where a
// scan cannot reach any real network.
#define OLVANE_REQUIRE_SANDBOX()                                                                   \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!::olvane::test::enterNetworkSandbox(why))                                             \
            GTEST_SKIP() << "no network namespace of our own (" << why                             \
                         << "): a scan here would probe real networks";                            \
    } while (0)

} // namespace olvane::test

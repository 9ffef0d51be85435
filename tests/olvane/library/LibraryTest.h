// Shared pieces of the device library tests.
#pragma once

#include "NetworkSandbox.h"
#include "Olvane.h"
#include "winkernel.h"

#include <cstdint>
#include <set>
#include <string>

namespace olvane::test {

// The codes the library promises, by their Windows names.
enum Code : uint32_t {
    kSuccess = 0,
    kInvalidHandle = 6,
    kInvalidData = 13,
    kInvalidParameter = 87,
    kBusy = 170,
    kBadPath = 1203,
    kNoNetwork = 1222,
    kRefused = 1225,
    kAborted = 1236,
    kTimeout = 1460,
};

constexpr uint32_t kLineWordSize = 4;

// A connected handle, disconnected at the end of the scope.
class Handle {
public:
    explicit Handle(const std::string &host) : handle_(ConnectA(host.c_str(), 0)) {}
    ~Handle() {
        if (handle_ != 0)
            Disconnect(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    uint32_t get() const { return handle_; }
    operator uint32_t() const { return handle_; }

private:
    uint32_t handle_;
};

uint32_t readAll(uint32_t handle, uint32_t &levels);
uint32_t readDirection(uint32_t handle, uint32_t &direction);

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
std::multiset<std::string> linesOf(const std::string &text);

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

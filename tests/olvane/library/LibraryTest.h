// Shared pieces of the device library tests.
#pragma once

#include "NetworkSandbox.h"
#include "Olvane.h"
#include "protocol/ErrorCodes.h"
#include "winkernel.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace olvane::test {

// The codes the library promises.
constexpr uint32_t kSuccess = code::Success;
constexpr uint32_t kTooManyOpenFiles = code::TooManyOpenFiles;
constexpr uint32_t kInvalidHandle = code::InvalidHandle;
constexpr uint32_t kInvalidData = code::InvalidData;
constexpr uint32_t kInvalidParameter = code::InvalidParameter;
constexpr uint32_t kBusy = code::Busy;
constexpr uint32_t kBadPath = code::NoNetOrBadPath;
constexpr uint32_t kNoNetwork = code::NoNetwork;
constexpr uint32_t kRefused = code::ConnectionRefused;
constexpr uint32_t kAborted = code::ConnectionAborted;
constexpr uint32_t kTimeout = code::Timeout;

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

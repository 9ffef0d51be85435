/*
 * Helpers for the library tests: they pick unused ports, change environment variables for a scope,
 * run a scan into a buffer and run code on a thread cut off from the network.
 */
#include "LibraryTest.h"

#include "Loopback.h"
#include "NetworkSandbox.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace olvane::test {

namespace {

uint16_t unusedPort(int type) {
    uint16_t port = 0;
    ::close(bindLoopback(type, port));
    return port;
}

} // namespace

uint16_t unusedTcpPort() {
    return unusedPort(SOCK_STREAM);
}
uint16_t unusedUdpPort() {
    return unusedPort(SOCK_DGRAM);
}

ScopedEnvironment::ScopedEnvironment(const char *name, const char *value) : name_(name) {
    // Kept as a copy, because the setenv() below may invalidate the pointer getenv() returned.
    if (const char *old = std::getenv(name))
        before_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (before_)
        ::setenv(name_.c_str(), before_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Scan scanOn(uint16_t discoveryPort, uint32_t bufferLength) {
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(discoveryPort).c_str(), 1);
    // The port variable stays set after the scan, for later scans in the same process too.
    std::vector<char> buffer(bufferLength, '\0');
    Scan scan;
    scan.result = ScanForDevicesA(bufferLength, buffer.data(), &scan.required);
    // Bounded by the buffer's size, as the text may fill it without a NUL.
    scan.text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    return scan;
}

bool runWithoutNetwork(void (*body)(void *), void *context, std::string &why) {
    bool entered = false;
    // unshare() moves only the calling thread, so the rest of the process keeps
    // its network; a new namespace starts with every interface down.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        // Set before body runs, so the result tells about the namespace and not about body. The
        // join keeps the captured references valid; an exception that leaves body would end the
        // process.
        entered = true;
        body(context);
    }).join();
    return entered;
}

} // namespace olvane::test

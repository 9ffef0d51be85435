// The network scan: UDP probes to every IPv4 broadcast address and to the
// loopback host, replies collected until one fixed deadline.
#pragma once

#include <cstdint>
#include <string>

namespace olvane::library {

struct ScanResult {
    uint32_t code = 0; // non-zero only when no probe could be sent at all
    std::string list;  // one host text per line, each ended by LF
};

// The discovery port comes from OLVANE_DISCOVERY_PORT when it names a valid
// port (read at every scan, so tests can run beside each other), else the default.
ScanResult scanForDevices();

} // namespace olvane::library

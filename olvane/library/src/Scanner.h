// The network scan: UDP probes to the scan targets (ScanTargets.h), replies
// collected until one fixed deadline.
#pragma once

#include "Deadline.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace olvane::library {

// A scan lists at most this many addresses (with their ports); the replies of
// any others are dropped.
constexpr size_t kMaxScanHosts = 10000;

struct ScanResult {
    uint32_t code = 0; // non-zero only when no probe could be sent at all
    std::string list;  // one host text per line, each ended by LF
};

// Scans, unless the list of a recent scan with the same settings did not fit
// its caller and fits in room now: that list is served instead, once.
// The discovery port comes from OLVANE_DISCOVERY_PORT when it names a valid
// port (read at every scan, so tests can run beside each other), else the default.
ScanResult scanForDevices(size_t room);

// One discovery probe to each of addresses (IPv4, host byte order), unicast,
// and their answers put in the announcements book; returns once each address
// answered for the device on devicePort, or at the deadline. A connect's way
// to learn the serial behind an address without a scan.
void probeAddresses(std::span<const uint32_t> addresses, uint16_t devicePort,
                    const Deadline &deadline);

} // namespace olvane::library

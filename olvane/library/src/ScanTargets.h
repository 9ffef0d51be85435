// Where a scan sends its probes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::library {

struct ScanTargets {
    std::vector<uint32_t> addresses; // IPv4, host byte order, each once
    std::vector<std::string> names;  // looked up within the scan's window

    bool operator==(const ScanTargets &) const = default;
};

// OLVANE_SCAN_TARGETS when set (blank: no targets at all); else the first of
// $XDG_CONFIG_HOME/olvane/scan-targets (~/.config/olvane/scan-targets) and
// /etc/olvane/scan-targets that is a regular file and can be read (a
// directory or FIFO there counts as missing); else every up IPv4 interface's
// broadcast address and 127.0.0.1. Read at every scan.
ScanTargets scanTargets();

// Targets separated by spaces, commas or line ends; '#' comments out the rest
// of its line, in the variable as in the files. A text that is neither a dotted quad nor a host
// name (a port, an IPv6 literal, a shorthand) is skipped.
ScanTargets parseScanTargets(std::string_view text);

} // namespace olvane::library

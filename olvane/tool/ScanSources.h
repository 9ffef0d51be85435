// The hosts `olvane scan` lists, and where each was found: by the UDP scan,
// by DNS-SD, or both.
#pragma once

#include "DnsSdBrowse.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ScanRow {
    std::string host;
    bool udp = false;               // answered the UDP scan
    std::optional<DnsSdHost> dnsSd; // what DNS-SD announced of it
};

// The UDP scan's hosts as they are, with what DNS-SD announced added. An
// announcement goes to the UDP host at its address, else to the first UDP
// host that announced its serial (serialOf says which); any other becomes a
// row of its own, one per serial, an IPv4 address before an IPv6 one.
std::vector<ScanRow> mergeSources(const std::vector<std::string> &udp,
                                  const std::function<std::string(const std::string &)> &serialOf,
                                  const std::vector<DnsSdHost> &announced);

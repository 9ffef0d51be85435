// What DNS-SD announces of Olvane devices (_olvane._tcp), asked of the
// system's avahi-daemon as avahi-browse -r would: each instance browsed, then
// resolved to an address, a port and its TXT record, until a deadline.
// Only the tool browses; libOlvane.so.1 knows nothing of DNS-SD.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct DnsSdHost {
    std::string name;                       // the instance, "olvane OLV-000001"
    std::string host;                       // as the scan lists it: "10.0.0.5", "10.0.0.5:47810"
    bool ipv4 = false;                      // host is an IPv4 address
    std::map<std::string, std::string> txt; // serial, model, fw, keys, proto
};

struct DnsSdBrowse {
    std::vector<DnsSdHost> hosts;
    std::string problem; // why nothing could be asked (no daemon); empty when browsed
};

// Browses and resolves until the deadline, on a thread of its own. A daemon
// that holds one of libavahi-client's blocking calls (up to 25 s each) past
// the deadline costs the caller nothing: the thread is left to finish alone
// and the answer is a problem saying the daemon did not answer in time.
DnsSdBrowse browseDnsSd(std::chrono::steady_clock::time_point deadline);

// What hosts announced of themselves in this process's scans (GetAnnouncementA),
// and a device named by its serial where the tool takes a HOST.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The serial a host announced and how many hosts of the scans claim it; two
// or more mean a rogue may be copying a device's serial (or one device
// answers on two addresses). hosts is 0 for a host no scan heard.
struct Claim {
    std::string serial;
    uint32_t hosts = 0;
};
Claim claimOf(const std::string &host);

// True when HOST names a device by its serial ("OLV-" and more), not by an
// address or host name.
bool namesSerial(const std::string &host);

// The one host that answers a scan with serial; nothing, with the failure
// said on stderr and exit code in exitCode, when none does or more than one
// claims it (the user must then name the device by its address).
std::optional<std::string> hostOfSerial(const std::string &serial, int &exitCode);

#include "Announced.h"

#include "OlvaneClient.hpp"
#include "Report.h"
#include "protocol/ErrorCodes.h"

#include <vector>

Claim claimOf(const std::string &host) {
    char serial[256] = {};
    uint32_t keysRequired = 0;
    Claim claim;
    if (GetAnnouncementA(host.c_str(), serial, sizeof serial, &keysRequired, &claim.hosts) == 0)
        claim.serial = serial;
    return claim;
}

bool namesSerial(const std::string &host) {
    return host.size() > 4 && host.starts_with("OLV-") &&
           host.find_first_of(".:[]") == std::string::npos;
}

std::optional<std::string> hostOfSerial(const std::string &serial, int &exitCode) {
    const auto scan = olvane::client::scanHosts();
    if (scan.code != 0) {
        exitCode = fail(scan.code, "ScanForDevicesA");
        return std::nullopt;
    }
    std::vector<std::string> claimants;
    for (const std::string &host : scan.hosts)
        if (claimOf(host).serial == serial)
            claimants.push_back(host);
    if (claimants.size() == 1)
        return claimants.front();
    if (claimants.empty()) {
        exitCode = failWith(olvane::code::NoNetOrBadPath,
                            "no device answered a scan with serial " + serial);
        return std::nullopt;
    }
    std::string hosts;
    for (const std::string &host : claimants)
        hosts += (hosts.empty() ? "" : ", ") + host;
    exitCode = failWith(olvane::code::NoNetOrBadPath,
                        "serial " + serial + " is claimed by " + std::to_string(claimants.size()) +
                            " hosts (" + hosts +
                            "); one may be a rogue copying it: name the device by its address");
    return std::nullopt;
}

#include "ConnectRefusal.h"

#include "Announced.h"
#include "RefusalAdvice.h"
#include "Report.h"

std::string explainRefusedConnect(const std::string &host) {
    const Claim claim = claimOf(host);
    const auto advice =
        olvane::library::adviseRefusedConnect(host, claim.hosts > 0 ? claim.serial : "");
    for (const std::string &warning : advice.warnings)
        warn(warning);
    std::string why = advice.why;
    if (claim.hosts > 1)
        why += "; serial " + claim.serial + " is claimed by " + std::to_string(claim.hosts) +
               " hosts, so this one may be a rogue copying it";
    return why;
}

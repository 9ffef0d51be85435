#include "ConnectRefusal.h"

#include "Announced.h"
#include "ClientKeys.h"
#include "HostText.h"
#include "Report.h"
#include "protocol/Frame.h"

#include <netdb.h>
#include <sys/socket.h>

#include <vector>

namespace {

// The names the library looks a key up by, as far as the tool can know them:
// the host as typed, without its port, its addresses, and the serial it
// announced to this process (a scan, or the connect's own probe).
std::vector<std::string> keyHosts(const std::string &typed, const Claim &claim) {
    std::vector<std::string> hosts{typed};
    if (claim.hosts > 0)
        hosts.push_back(claim.serial);
    const auto parsed = olvane::library::parseHostText(typed, olvane::protocol::kDefaultPort);
    if (!parsed)
        return hosts;
    hosts.push_back(parsed->host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(parsed->host.c_str(), nullptr, &hints, &found) != 0)
        return hosts;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = "";
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            hosts.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return hosts;
}

// Why a connect was refused with 5, from the key the library offered.
std::string explainWhy(const std::string &host, const Claim &claim) {
    const std::string path = olvane::library::clientKeyFilePath();
    if (const auto checked = olvane::library::checkKeyFile(path); !checked) {
        warn(checked.text());
        return "the key file is not used until that is mended, so no key was offered";
    }
    for (const std::string &skipped : olvane::library::skippedKeyLines(path))
        warn(skipped);
    const auto choice = olvane::library::findClientKey(keyHosts(host, claim));
    if (!choice)
        return "the key file " + path + " could not be read, or its line for this host is not " +
               "HOST NAME SECRET, so no key was offered";
    if (!*choice)
        return "this device requires a key: `olvane key new` on the board, then `olvane key add`";
    return "the device did not accept the key " + (*choice)->name +
           " (wrong secret, unknown name, or not allowed from this address)";
}

} // namespace

std::string explainRefusedConnect(const std::string &host) {
    const Claim claim = claimOf(host);
    std::string why = explainWhy(host, claim);
    if (claim.hosts > 1)
        why += "; serial " + claim.serial + " is claimed by " + std::to_string(claim.hosts) +
               " hosts, so this one may be a rogue copying it";
    return why;
}

#include "ConnectAdvice.h"

#include "ClientKeys.h"
#include "HostText.h"
#include "Olvane.h"
#include "protocol/Frame.h"

#include <netdb.h>
#include <sys/socket.h>

namespace olvane::library {

namespace {

// What the host announced to this process (a scan, or the connect's own
// probe): its serial, and how many hosts claim it; 0 when unheard.
struct Claim {
    std::string serial;
    uint32_t hosts = 0;
};

// The names the library looks a key up by, as far as can be known here: the
// host as typed, without its port, its addresses, and its announced serial.
std::vector<std::string> keyHosts(const std::string &typed, const Claim &claim) {
    std::vector<std::string> hosts{typed};
    if (claim.hosts > 0)
        hosts.push_back(claim.serial);
    const auto parsed = parseHostText(typed, protocol::kDefaultPort);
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
std::string explainWhy(const std::string &host, const Claim &claim,
                       std::vector<std::string> &notes) {
    const std::string path = clientKeyFilePath();
    if (const auto checked = checkKeyFile(path); !checked) {
        notes.push_back(checked.text());
        return "the key file is not used until that is mended, so no key was offered";
    }
    for (const std::string &skipped : skippedKeyLines(path))
        notes.push_back(skipped);
    const auto choice = findClientKey(keyHosts(host, claim));
    if (!choice)
        return "the key file " + path + " could not be read, or its line for this host is not " +
               "HOST NAME SECRET, so no key was offered";
    if (!*choice)
        return "this device requires a key: `olvane key new` on the board, then `olvane key add`";
    return "the device did not accept the key " + (*choice)->name +
           " (wrong secret, unknown name, or not allowed from this address)";
}

} // namespace

std::vector<std::string> refusedConnectAdvice(const std::string &host) {
    std::string serial(256, '\0');
    uint32_t keysRequired = 0;
    Claim claim;
    if (GetAnnouncementA(host.c_str(), serial.data(), static_cast<uint32_t>(serial.size()),
                         &keysRequired, &claim.hosts) == 0)
        claim.serial = serial.c_str();
    std::vector<std::string> lines;
    std::string why = explainWhy(host, claim, lines);
    if (claim.hosts > 1)
        why += "; serial " + claim.serial + " is claimed by " + std::to_string(claim.hosts) +
               " hosts, so this one may be a rogue copying it";
    lines.push_back(why);
    return lines;
}

} // namespace olvane::library

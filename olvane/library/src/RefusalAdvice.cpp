#include "RefusalAdvice.h"

#include "ClientKeys.h"
#include "HostText.h"
#include "protocol/Frame.h"

#include <netdb.h>
#include <sys/socket.h>

namespace olvane::library {

namespace {

// The names the library looks a key up by, as far as can be known here: the
// host as typed, without its port, its addresses, and the serial it
// announced.
std::vector<std::string> keyHosts(const std::string &typed, const std::string &serial) {
    std::vector<std::string> hosts{typed};
    if (!serial.empty())
        hosts.push_back(serial);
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

} // namespace

RefusalAdvice adviseRefusedConnect(const std::string &host, const std::string &serial) {
    RefusalAdvice advice;
    const std::string path = clientKeyFilePath();
    if (const auto checked = checkKeyFile(path); !checked) {
        advice.warnings.push_back(checked.text());
        advice.why = "the key file is not used until that is mended, so no key was offered";
        return advice;
    }
    advice.warnings = skippedKeyLines(path);
    const auto choice = findClientKey(keyHosts(host, serial));
    if (!choice)
        advice.why = "the key file " + path + " could not be read, or its line for this host is " +
                     "not HOST NAME SECRET, so no key was offered";
    else if (!*choice)
        advice.why =
            "this device requires a key: `olvane key new` on the board, then `olvane key add`";
    else
        advice.why = "the device did not accept the key " + (*choice)->name +
                     " (wrong secret, unknown name, or not allowed from this address)";
    return advice;
}

} // namespace olvane::library

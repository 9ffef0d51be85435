#include "ListenLines.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace olvane::device {

void printListening(std::ostream &out, const asio::ip::address &address, uint16_t port,
                    const std::string &what) {
    out << "listening on ";
    if (address.is_v6())
        out << '[' << address.to_string() << ']';
    else
        out << address.to_string();
    out << ':' << port << " (" << what << ")\n";
}

void printInterfaces(std::ostream &out, const asio::ip::address &listen) {
    if (!listen.is_unspecified())
        return;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return;
    for (const ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || !(a->ifa_flags & IFF_UP))
            continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && !(family == AF_INET6 && listen.is_v6()))
            continue;
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char text[NI_MAXHOST] = "";
        if (::getnameinfo(a->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            out << "interface " << a->ifa_name << ' ' << text << '\n';
    }
    ::freeifaddrs(all);
}

} // namespace olvane::device

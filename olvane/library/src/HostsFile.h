// Names the machine's hosts file gives, read by the library itself: a name
// listed there never waits behind a name server, or behind lookups of other
// names that do.
#pragma once

#include "HostText.h"
#include "SocketAddress.h"

#include <string>
#include <vector>

namespace olvane::library {

class HostsFile {
public:
    // /etc/hosts as it is now (read up to a bound; nothing when it is no
    // regular file or cannot be read). Read once for many names.
    static HostsFile read();

    // The addresses listed for host.host (compared without regard to case) in
    // file order, with host.port; AF_INET keeps IPv4 addresses only, AF_UNSPEC
    // keeps both. Empty when the name is not listed.
    std::vector<SocketAddress> addresses(const HostText &host, int family) const;

private:
    std::string text_;
};

} // namespace olvane::library

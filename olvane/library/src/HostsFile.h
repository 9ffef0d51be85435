// Names the machine's hosts file gives, read by the library itself: a name
// listed there never waits behind a name server, or behind lookups of other
// names that do.
#pragma once

#include "HostText.h"
#include "TcpSocket.h"

#include <vector>

namespace olvane::library {

// The addresses listed for host.host (compared without regard to case) in
// file order, with host.port; AF_INET keeps IPv4 addresses only, AF_UNSPEC
// keeps both. Empty when the name is not listed or the file cannot be read.
std::vector<SocketAddress> hostsFileAddresses(const HostText &host, int family);

} // namespace olvane::library

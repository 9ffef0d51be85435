// Accepting connections on a listening socket, for the device ports and the
// control port alike.
#pragma once

#include <asio.hpp>

#include <functional>

namespace olvane::device {

// Accepts one connection after another and hands each to onConnection, until
// the acceptor closes. When accept fails (no descriptor or memory left) it
// tries again a little later instead of spinning on the same error while the
// client waits in the backlog.
void acceptForever(asio::ip::tcp::acceptor &acceptor,
                   std::function<void(asio::ip::tcp::socket)> onConnection);

} // namespace olvane::device

// The emulator's loopback-only control port (`--control`): line-based text, one
// answer per line, for tests and demos to steer the devices served.
#pragma once

#include "emulator/ControlCommands.h"

#include <asio.hpp>

namespace olvane::device {

class ControlServer {
public:
    // Listens on 127.0.0.1:port (0: any free port).
    ControlServer(asio::io_context &io, uint16_t port, ControlCommands &commands);
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void start();

private:
    asio::ip::tcp::acceptor acceptor_;
    ControlCommands &commands_;
};

} // namespace olvane::device

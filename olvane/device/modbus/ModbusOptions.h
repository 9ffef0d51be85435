// The options of the Modbus/TCP face, read from the command line.
#pragma once

#include "access/Cidr.h"
#include "access/KeyFile.h"

#include <asio.hpp>

#include <optional>
#include <vector>

namespace olvane::device {

struct ModbusOptions {
    static constexpr int kDefaultSessions = 8;
    std::optional<asio::ip::tcp::endpoint> endpoint; // none: no Modbus face
    Role role = Role::Monitor;
    std::vector<Cidr> allow; // empty: any address
    int sessions = kDefaultSessions;
};

} // namespace olvane::device

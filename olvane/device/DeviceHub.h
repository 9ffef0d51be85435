// A device with its listening socket and open connections of our own port.
#pragma once

#include "core/DeviceCore.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <unordered_set>

namespace olvane::device {

class Connection;

struct DeviceHub {
    DeviceHub(Device d, AuditLog &audit, RequestLog *log, asio::ip::tcp::acceptor a);
    DeviceCore core;
    // The door the faces enter through: the core, or what wraps it.
    DeviceDoor *door = &core;
    // Whether the device answers discovery probes (empty: it does).
    std::function<bool()> discoverable;
    asio::ip::tcp::acceptor acceptor;
    std::unordered_set<std::shared_ptr<Connection>> connections;

    // Closes every connection now (the control command `drop`).
    void dropAll();
};

} // namespace olvane::device

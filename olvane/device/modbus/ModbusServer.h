// The device's Modbus/TCP face: its listening socket, and its allow list,
// session limit and per-address rule (FaceSessions) apart from our own port's. It serves the first
// device of the server, on the server's io_context.
#pragma once

#include "FaceSessions.h"
#include "access/Cidr.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusOptions.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace olvane::device {

class ModbusServer {
public:
    // True when the server's descriptor budget has no room for one more
    // connection of either face.
    using BudgetFull = std::function<bool()>;

    // Opens the listening socket; throws std::system_error when it cannot.
    ModbusServer(asio::io_context &io, const ModbusOptions &options, DeviceDoor &core,
                 SessionPolicy &policy, BudgetFull budgetFull);
    ~ModbusServer();

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    asio::ip::address address() const { return acceptor_.local_endpoint().address(); }
    size_t connections() const { return open_.size(); }
    void start();

private:
    void admit(asio::ip::tcp::socket socket);

    asio::ip::tcp::acceptor acceptor_;
    ModbusFace face_;
    // The allow list, the session cap and the per-address rule (when full,
    // the address holding the most gives its longest-idle connection up).
    FaceSessions sessions_;
    std::unordered_map<const ModbusConnection *, std::shared_ptr<ModbusConnection>> open_;
};

} // namespace olvane::device

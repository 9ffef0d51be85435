// The device's Modbus/TCP face: its listening socket, its allow list and
// its session limit, apart from our own port's. It serves the first device
// of the server, on the server's io_context.
#pragma once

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
    // Every slot is taken: the address holding the most connections gives
    // its longest-idle one up to a master from an address holding at least
    // two fewer. False, and nothing closed, when there is no such address.
    bool makeRoomFor(const asio::ip::address &newcomer, const std::string &who);

    asio::ip::tcp::acceptor acceptor_;
    AcceptGate gate_;
    size_t sessions_;
    BudgetFull budgetFull_;
    ModbusFace face_;
    std::unordered_map<const ModbusConnection *, std::shared_ptr<ModbusConnection>> open_;
};

} // namespace olvane::device

// The device's Modbus/TCP face: its listening socket, its allow list and
// its session limit, apart from our own port's. It serves the first device
// of the server, on the server's io_context.
#pragma once

#include "access/Cidr.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusOptions.h"

#include <asio.hpp>

#include <memory>
#include <unordered_map>
#include <vector>

namespace olvane::device {

class ModbusServer {
public:
    // Opens the listening socket; throws std::system_error when it cannot.
    ModbusServer(asio::io_context &io, const ModbusOptions &options, DeviceDoor &core,
                 SessionPolicy &policy);
    ~ModbusServer();

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    asio::ip::address address() const { return acceptor_.local_endpoint().address(); }
    void start();

private:
    void admit(asio::ip::tcp::socket socket);

    asio::ip::tcp::acceptor acceptor_;
    std::vector<Cidr> allow_;
    size_t sessions_;
    ModbusFace face_;
    std::unordered_map<const ModbusConnection *, std::shared_ptr<ModbusConnection>> open_;
    uint64_t refusedAtAccept_ = 0;
};

} // namespace olvane::device

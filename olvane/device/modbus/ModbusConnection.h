// One Modbus/TCP master's connection: whole ADUs are answered in order as
// they arrive, through the face's register map. A malformed header closes
// the connection; a frame left half sent is closed after kFrameDeadline, a
// connection without requests after the idle limit (in the watchdog's
// sessions mode, an operator face's only when its peer is gone).
#pragma once

#include "SessionPolicy.h"
#include "SessionTimers.h"
#include "access/KeyFile.h"
#include "core/DeviceDoor.h"
#include "modbus/ModbusRegisters.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olvane::device {

// What every connection of one Modbus face shares.
struct ModbusFace {
    DeviceDoor &core;
    SessionPolicy &policy;
    // The face's role as a key, so the permission check judges its requests
    // as it judges a key's.
    std::shared_ptr<const Key> key;
    std::chrono::seconds idle{0};
    // Called once when a connection closes.
    std::function<void(const class ModbusConnection *)> closed;
};

class ModbusConnection : public std::enable_shared_from_this<ModbusConnection> {
public:
    ModbusConnection(asio::ip::tcp::socket socket, ModbusFace &face);
    void start();
    void close();
    const asio::ip::address &address() const { return address_; }
    // The last request's arrival, or the connect's before the first.
    std::chrono::steady_clock::time_point lastRequest() const { return idle_.last(); }

private:
    void readMore();
    // Answers every whole ADU buffered, then sends the answers in one write.
    void serveBuffered();
    void send();
    void watchIdle();
    Asker asker() const { return {Face::Modbus, peer_, face_.key.get()}; }

    asio::ip::tcp::socket socket_;
    ModbusFace &face_;
    std::string peer_;
    asio::ip::address address_;
    // An operator face's connection is an operator session of the watchdog.
    bool holdsWatchdog_ = false;
    ModbusRegisters registers_;
    std::array<uint8_t, 4 * protocol::modbus::kMaxAduSize> in_{};
    size_t buffered_ = 0;
    std::vector<uint8_t> out_;
    bool writing_ = false;
    bool closed_ = false;
    IdleWatch idle_;
    FrameDeadline deadline_;
};

} // namespace olvane::device

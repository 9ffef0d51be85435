// The device server: N devices, emulated or one on a board, their listening
// sockets, discovery and (for the emulator) the control port, all served by one
// io_context thread (no locks needed).
#pragma once

#include "DiscoveryResponder.h"
#include "MemoryRelease.h"
#include "Options.h"
#include "RequestLog.h"
#include "SessionPolicy.h"
#include "dnssd/Announcer.h"
#include "http/HttpFace.h"
#include "modbus/ModbusServer.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace olvane::device {

// What a server may carry beside its devices, made once they are: the
// emulator (emulator/Emulation), which wraps each device's core from outside
// and opens the control port. A server made without it links none of it.
class ServerExtras {
public:
    virtual ~ServerExtras() = default;
    // The control port, when one listens.
    virtual std::optional<uint16_t> controlPort() const = 0;
    virtual void start() = 0;
};
using MakeExtras = std::function<std::unique_ptr<ServerExtras>(
    asio::io_context &, const Options &, const std::vector<std::unique_ptr<DeviceHub>> &)>;
// Options that are each fine but wrong together, found only once the key
// file is read: exit 2, as for a wrong command line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DeviceServer {
public:
    // Opens every socket; throws std::system_error or std::runtime_error when
    // one cannot be opened. `extras`, when given, is made after the devices.
    explicit DeviceServer(const Options &options, const MakeExtras &extras = {});
    ~DeviceServer();

    // Prints the device lines, where each socket listens (and the
    // interfaces' addresses for a wildcard listen), the discovery and control
    // ports and the ready line, flushed.
    void printEndpoints(std::ostream &out) const;
    // Serves until SIGINT or SIGTERM; SIGHUP reads the key file again.
    void run();
    // After run: saves each device's state that is not in its file yet and
    // ends the writers. False when a state could not be saved; an audit line
    // then names the device and the state its file misses.
    bool saveStates();

private:
    void admit(DeviceHub &hub, asio::ip::tcp::socket socket);
    std::string hostText(const DeviceHub &hub) const;
    // Wakes the waiting clients on every GPIO edge the board reports.
    void watchLineEvents();
    void awaitReload();
    void reloadKeys();
    // Connections of our own port; of both faces.
    size_t ownConnections() const;
    size_t openConnections() const;

    asio::io_context io_{1};
    asio::signal_set signals_{io_, SIGINT, SIGTERM};
    asio::signal_set reload_{io_, SIGHUP};
    asio::ip::address address_;
    std::string keyFile_;
    std::string stateDir_;
    SessionPolicy policy_;
    size_t connectionCap_ = 0;
    size_t ownPortCap_ = 0; // the cap less the Modbus face's share
    std::unique_ptr<RequestLog> log_;
    std::vector<std::unique_ptr<DeviceHub>> hubs_;
    std::unique_ptr<DiscoveryResponder> discovery_;
    std::unique_ptr<ServerExtras> extras_;
    // After the hubs, so its connections close while their hub still exists.
    std::unique_ptr<ModbusServer> modbus_;
    std::unique_ptr<HttpFace> http_;
    std::shared_ptr<Board> board_;
    std::unique_ptr<asio::posix::stream_descriptor> lineEvents_;
    MemoryRelease memory_{io_, [this] { return openConnections(); }};
    // Last, so avahi's thread stops before what its log lines reach goes.
    std::unique_ptr<dnssd::Announcer> announcer_;
};

} // namespace olvane::device

#include "DeviceServer.h"

#include "AcceptLoop.h"
#include "Connection.h"
#include "DescriptorBudget.h"
#include "DeviceAnnouncements.h"
#include "DeviceStart.h"
#include "LineEdges.h"
#include "ListenLines.h"
#include "failsafe/StateFile.h"
#include "hardware/Board.h"
#include "hardware/Identity.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace olvane::device {

namespace {

constexpr int kListenBacklog = 64;

// Pads to six digits, so 42 gives OLV-000042. The buffer fits the longest int: four characters,
// eleven more and the terminator make 16.
std::string serialNumber(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "OLV-%06d", number);
    return text;
}

// Idle sessions on a board end after this long unless the options say otherwise.
constexpr std::chrono::seconds kHardwareIdle{300};

// Real outputs reachable from the network with no keys is a mistake unless said on purpose.
void refuseOpenHardware(const Options &options, const asio::ip::address &address) {
    if (!options.hardware.any() || !options.keys.empty() || options.insecure ||
        address.is_loopback())
        return;
    throw std::runtime_error(
        "serving real hardware on " + options.listen.to_string() +
        " without keys would let anyone on the network drive it. Make a key with "
        "`olvane key new NAME`, put its first line in a key file (mode 600) and set "
        "keys = \"FILE\" (or --keys FILE); or listen on 127.0.0.1; or set insecure = true "
        "(--insecure) to serve it to everyone on purpose");
}

// The web face is the way in for anyone with a browser: a board's on the
// network needs a login to offer.
void refuseOpenWeb(const Options &options, const SessionPolicy &policy) {
    const auto &endpoint = options.http.endpoint;
    if (!endpoint || !options.hardware.any() || options.insecure ||
        endpoint->address().is_loopback())
        return;
    const bool anyLogin =
        policy.keys && std::any_of(policy.keys->begin(), policy.keys->end(),
                                   [](const SharedKey &k) { return !k->web.empty(); });
    if (anyLogin)
        return;
    throw UsageError(
        "serving real hardware's web page on " + endpoint->address().to_string() +
        " without a web login would let anyone on the network drive it. Make a key with "
        "`olvane key new NAME operator --web`, put its first line in the key file (mode 600) "
        "and set keys = \"FILE\" (or --keys FILE); or set http = \"127.0.0.1:PORT\"; or set "
        "insecure = true (--insecure) to serve it to everyone on purpose, over plain HTTP");
}

} // namespace

DeviceServer::DeviceServer(const Options &options, const MakeExtras &extras)
    : address_(options.listen), keyFile_(options.keys) {
    refuseOpenHardware(options, address_);
    if (!keyFile_.empty()) {
        Result<KeyList> keys = loadKeyFile(keyFile_);
        if (!keys)
            throw std::runtime_error(keys.text());
        policy_.keys = std::make_shared<const KeyList>(std::move(*keys));
        policy_.psk = std::make_unique<PskServer>();
    }
    refuseOpenWeb(options, policy_);
    policy_.idle = options.idleSeconds >= 0 ? std::chrono::seconds(options.idleSeconds)
                   : options.hardware.any() ? kHardwareIdle
                                            : std::chrono::seconds(0);
    policy_.auditSessions = policy_.secured() || !options.allow.empty() || options.hardware.any();
    const size_t descriptorLimit = raiseDescriptorLimit();
    if (!options.logFile.empty())
        log_ = std::make_unique<RequestLog>(options.logFile);
    board_ = openBoard(options.hardware, [this](const std::string &where, const std::string &why) {
        policy_.audit.hardwareFailure(where, why);
    });
    const auto &board = board_;
    auto ranges = options.ranges;
    if (board)
        board->applyRanges(ranges);
    // Emulated devices keep counting serials; a board is the same device
    // after every restart.
    const std::string serial = !options.hardware.serial.empty() ? options.hardware.serial
                               : board ? machineSerial(options.hardware.machineIdFile)
                                       : std::string();
    const auto start = Device::Clock::now();
    hubs_.reserve(static_cast<size_t>(options.devices));
    for (int i = 0; i < options.devices; ++i) {
        const auto port = options.port == 0 ? uint16_t{0} : static_cast<uint16_t>(options.port + i);
        asio::ip::tcp::acceptor acceptor(io_);
        const asio::ip::tcp::endpoint endpoint(address_, port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(kListenBacklog);
        const uint16_t bound = acceptor.local_endpoint().port();
        hubs_.push_back(std::make_unique<DeviceHub>(
            Device(serial.empty() ? serialNumber(options.firstSerial + i) : serial, bound, ranges,
                   options.inputs, static_cast<uint16_t>(options.sessions), start),
            policy_.audit, log_.get(), std::move(acceptor)));
        hubs_.back()->core.device().attach(board);
        hubs_.back()->core.device().setNames(options.names);
        startDevice(*hubs_.back(), board.get(), options.failsafe, policy_.audit, io_);
    }
    stateDir_ = options.failsafe.stateDir;
    discovery_ = std::make_unique<DiscoveryResponder>(
        io_, asio::ip::udp::endpoint(address_, options.discoveryPort), hubs_);
    discovery_->announceKeys(policy_.secured());
    if (extras)
        extras_ = extras(io_, options, hubs_);
    if (options.modbus.endpoint)
        modbus_ =
            std::make_unique<ModbusServer>(io_, options.modbus, *hubs_.front()->door, policy_,
                                           [this] { return openConnections() >= connectionCap_; });
    if (options.http.endpoint) {
        http_ = std::make_unique<HttpFace>(
            io_, options.http,
            HttpReach{*hubs_.front(), policy_, hubs_.front()->core.device().identity(),
                      [this] { return openConnections() < connectionCap_; },
                      options.failsafe.stateDir});
        policy_.audit.event("http listening " + http_->url() +
                            (http_->fingerprint().empty() ? "" : " " + http_->fingerprint()));
    }
    lineEdges_ = std::make_unique<LineEdges>(io_, board_, [this] {
        for (auto &hub : hubs_)
            hub->core.publish();
    });
    connectionCap_ = connectionCap(descriptorLimit, openDescriptors());
    // Our own port leaves the Modbus face its slots (half the cap at most):
    // one host's sessions here must not keep a master of another out there.
    ownPortCap_ = connectionCap_;
    if (modbus_)
        ownPortCap_ -= std::min(connectionCap_ / 2, static_cast<size_t>(options.modbus.sessions));
    // Past the cap a connection is closed at once, so memory and descriptors
    // stay bounded whatever clients do. Sessions are audited at HELLO, where
    // their key is known.
    ownPort_ = std::make_unique<FaceSessions>(
        AcceptGate{options.allow, "connection"},
        FaceLimits{.open = [this] { return ownConnections(); },
                   .cap = ownPortCap_,
                   .budgetFull = [this] { return openConnections() >= connectionCap_; },
                   .full = "connections in use"});
    MemoryRelease::reserveSocketRecords(io_, connectionCap_);
    if (options.dnsSd)
        announcer_ = std::make_unique<dnssd::Announcer>(
            io_,
            deviceAnnouncements(hubs_, address_, policy_.secured(), modbus_.get(), http_.get()),
            [this](const std::string &line) { policy_.audit.event(line); });
}

DeviceServer::~DeviceServer() {
    // Connections point at their hub: close them while the hubs still exist.
    for (auto &hub : hubs_)
        hub->dropAll();
}

std::string DeviceServer::hostText(const DeviceHub &hub) const {
    // The text a scan would list for this device: an unspecified listen
    // address is reached through the loopback address.
    std::string host = address_.is_unspecified()
                           ? (address_.is_v6() ? std::string("::1") : std::string("127.0.0.1"))
                           : address_.to_string();
    if (address_.is_v6())
        host = "[" + host + "]";
    const uint16_t port = hub.core.device().port();
    if (port == protocol::kDefaultPort && !address_.is_v6())
        return host;
    return host + ":" + std::to_string(port);
}

void DeviceServer::printEndpoints(std::ostream &out) const {
    for (const auto &hub : hubs_)
        out << "device " << hub->core.device().serial() << ' ' << hostText(*hub) << '\n';
    for (const auto &hub : hubs_)
        printListening(out, address_, hub->core.device().port(),
                       "tcp, " + hub->core.device().serial());
    printListening(out, address_, discovery_->port(), "udp, discovery");
    const std::optional<uint16_t> control = extras_ ? extras_->controlPort() : std::nullopt;
    if (control)
        printListening(out, asio::ip::address_v4::loopback(), *control, "tcp, control");
    if (modbus_)
        printListening(out, modbus_->address(), modbus_->port(), "tcp, modbus");
    if (http_)
        printListening(out, http_->address(), http_->port(),
                       http_->fingerprint().empty() ? "tcp, http" : "tcp, https");
    printInterfaces(out, address_);
    out << "discovery " << discovery_->port() << '\n';
    if (control)
        out << "control " << *control << '\n';
    if (modbus_) {
        const auto address = modbus_->address();
        out << "modbus "
            << (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) << ':'
            << modbus_->port() << '\n';
    }
    if (http_)
        out << "http " << http_->url()
            << (http_->fingerprint().empty() ? "" : " " + http_->fingerprint()) << '\n';
    out << "ready" << std::endl;
}

void DeviceServer::run() {
    signals_.async_wait([this](const asio::error_code &, int) { io_.stop(); });
    awaitReload();
    for (auto &hub : hubs_) {
        acceptForever(
            hub->acceptor,
            [this, &hub = *hub](asio::ip::tcp::socket socket) { admit(hub, std::move(socket)); });
    }
    discovery_->start();
    lineEdges_->start();
    if (extras_)
        extras_->start();
    if (modbus_)
        modbus_->start();
    if (announcer_)
        announcer_->start();
    io_.run();
}

namespace {

std::string describe(const SavedState &s) {
    char text[160];
    std::snprintf(text, sizeof text, "direction 0x%04x latch 0x%04x volts %g %g %g %g %s",
                  s.direction & kLineMask, s.latch & kLineMask, s.volts[0], s.volts[1], s.volts[2],
                  s.volts[3], s.enabled ? "enabled" : "disabled");
    return text;
}

} // namespace

bool DeviceServer::saveStates() {
    bool saved = true;
    for (auto &hub : hubs_) {
        StateWriter *writer = hub->core.stateWriter();
        if (!writer)
            continue;
        const StateWriter::Stopped stopped = writer->stop();
        const std::string serial = hub->core.device().serial();
        const std::string file = stateDir_ + "/" + stateFileName(serial);
        if (stopped.recovered)
            policy_.audit.stateSavedAgain(file);
        if (stopped.error == 0)
            continue;
        saved = false;
        policy_.audit.event("state of " + serial + " lost at the stop: " +
                            (stopped.lost ? describe(*stopped.lost) : std::string("its state")) +
                            " was not saved in " + file + " (" + std::strerror(stopped.error) +
                            "); the next start finds the state saved before it");
    }
    return saved;
}

void DeviceServer::awaitReload() {
    reload_.async_wait([this](const asio::error_code &ec, int) {
        if (ec)
            return;
        reloadKeys();
        awaitReload();
    });
}

void DeviceServer::reloadKeys() {
    if (keyFile_.empty()) {
        policy_.audit.event("SIGHUP: no key file to read");
        return;
    }
    Result<KeyList> keys = loadKeyFile(keyFile_);
    if (!keys) {
        // A broken file leaves the keys as they were: better than locking everyone out.
        policy_.audit.event("keys kept as they were: " + keys.text());
        return;
    }
    policy_.keys = std::make_shared<const KeyList>(std::move(*keys));
    policy_.audit.event("keys read again: " + std::to_string(policy_.keys->size()) + " keys");
    if (http_)
        http_->keysChanged();
    for (auto &hub : hubs_) {
        const auto open = hub->connections; // a connection may close and leave the set
        for (const auto &c : open)
            c->keysChanged();
    }
}

void DeviceServer::admit(DeviceHub &hub, asio::ip::tcp::socket socket) {
    // Closed before a byte is read: the socket goes out of scope.
    if (!ownPort_->admit(socket, policy_))
        return;
    auto connection = std::make_shared<Connection>(std::move(socket), hub, policy_);
    hub.connections.insert(connection);
    connection->start();
    memory_.connectionOpened();
}

size_t DeviceServer::ownConnections() const {
    size_t open = 0;
    for (const auto &hub : hubs_)
        open += hub->connections.size();
    return open;
}

size_t DeviceServer::openConnections() const {
    // Every face draws on the same descriptors.
    return ownConnections() + (modbus_ ? modbus_->connections() : 0) +
           (http_ ? http_->connections() : 0);
}

} // namespace olvane::device

#include "modbus/ModbusServer.h"

#include "AcceptLoop.h"

#include <map>

namespace olvane::device {

namespace {

constexpr int kListenBacklog = 64;

std::shared_ptr<const Key> faceKey(Role role) {
    auto key = std::make_shared<Key>();
    key->name = "modbus";
    key->role = role;
    return key;
}

} // namespace

ModbusServer::ModbusServer(asio::io_context &io, const ModbusOptions &options, DeviceDoor &core,
                           SessionPolicy &policy, BudgetFull budgetFull)
    : acceptor_(io), gate_{options.allow, "modbus connection"},
      sessions_(static_cast<size_t>(options.sessions)), budgetFull_(std::move(budgetFull)),
      face_{core, policy, faceKey(options.role), policy.idle, {}} {
    const asio::ip::tcp::endpoint endpoint = *options.endpoint;
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(kListenBacklog);
    face_.closed = [this](const ModbusConnection *c) { open_.erase(c); };
}

ModbusServer::~ModbusServer() {
    // Erasing during the loop would invalidate its iterator; the copied shared pointers also keep
    // each connection alive until its close() returns.
    const auto open = open_; // close() leaves the map
    for (const auto &[_, c] : open)
        c->close();
}

void ModbusServer::start() {
    acceptForever(
        acceptor_, [this](asio::ip::tcp::socket socket) { admit(std::move(socket)); });
}

void ModbusServer::admit(asio::ip::tcp::socket socket) {
    // Closed before a byte is read: the socket goes out of scope.
    const std::optional<asio::ip::address> peer = gate_.admit(socket, face_.policy.audit);
    if (!peer)
        return;
    const std::string who = addressText(*peer);
    if ((open_.size() >= sessions_ || budgetFull_()) && !makeRoomFor(*peer, who)) {
        face_.policy.audit.refusal(who, "modbus connection refused peer=" + who +
                                            " reason=sessions in use");
        return;
    }
    if (face_.policy.auditSessions)
        face_.policy.audit.event("modbus session started peer=" + who + " role=" +
                                 (face_.key->role == Role::Operator ? "operator" : "monitor"));
    auto connection = std::make_shared<ModbusConnection>(std::move(socket), face_);
    open_.emplace(connection.get(), connection);
    connection->start();
}

bool ModbusServer::makeRoomFor(const asio::ip::address &newcomer, const std::string &who) {
    struct Holding {
        size_t count = 0;
        ModbusConnection *idlest = nullptr;
    };
    std::map<asio::ip::address, Holding> held;
    for (const auto &[_, c] : open_) {
        Holding &h = held[c->address()];
        ++h.count;
        if (!h.idlest || c->lastRequest() < h.idlest->lastRequest())
            h.idlest = c.get();
    }
    const auto mine = held.find(newcomer);
    const size_t own = mine == held.end() ? 0 : mine->second.count;
    const std::pair<const asio::ip::address, Holding> *most = nullptr;
    for (const auto &entry : held) {
        const Holding &h = entry.second;
        if (!most || h.count > most->second.count ||
            (h.count == most->second.count &&
             h.idlest->lastRequest() < most->second.idlest->lastRequest()))
            most = &entry;
    }
    // Two fewer, so that the two are at worst even afterwards: masters of
    // as many addresses as slots keep theirs.
    if (!most || most->second.count < own + 2)
        return false;
    const std::string holder = addressText(most->first);
    face_.policy.audit.refusal(holder, "modbus session ended peer=" + holder +
                                           " reason=evicted for a master from " + who + " (" +
                                           std::to_string(most->second.count) +
                                           " connections from " + holder + ")");
    most->second.idlest->close();
    return true;
}

} // namespace olvane::device

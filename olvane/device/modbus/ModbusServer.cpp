#include "modbus/ModbusServer.h"

#include "AcceptLoop.h"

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
                           SessionPolicy &policy)
    : acceptor_(io), allow_(options.allow), sessions_(static_cast<size_t>(options.sessions)),
      face_{core, policy, faceKey(options.role), policy.idle, {}} {
    const asio::ip::tcp::endpoint endpoint = *options.endpoint;
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(kListenBacklog);
    face_.closed = [this](const ModbusConnection *c) { open_.erase(c); };
}

ModbusServer::~ModbusServer() {
    const auto open = open_; // close() leaves the map
    for (const auto &[_, c] : open)
        c->close();
}

void ModbusServer::start() {
    acceptForever(
        acceptor_, [this](asio::ip::tcp::socket socket) { admit(std::move(socket)); });
}

void ModbusServer::admit(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    const bool allowed =
        !ec && (allow_.empty() || std::any_of(allow_.begin(), allow_.end(), [&](const Cidr &b) {
                    return b.contains(peer.address());
                }));
    const std::string who = ec ? std::string("?") : addressText(peer.address());
    if (!allowed) {
        // Closed before a byte is read: the socket goes out of scope.
        ++refusedAtAccept_;
        face_.policy.audit.refusal(
            who, "modbus connection refused peer=" + who + " reason=not allowed (" +
                     std::to_string(refusedAtAccept_) + " refused at accept so far)");
        return;
    }
    if (open_.size() >= sessions_) {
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

} // namespace olvane::device

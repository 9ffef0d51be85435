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
                           SessionPolicy &policy, BudgetFull budgetFull)
    : acceptor_(io), face_{core, policy, faceKey(options.role), policy.idle, {}},
      sessions_(AcceptGate{options.allow, "modbus connection"},
                FaceLimits{
                    .open = [this] { return open_.size(); },
                    .cap = static_cast<size_t>(options.sessions),
                    .budgetFull = std::move(budgetFull),
                    .sessions =
                        [this] {
                            std::vector<FaceSession *> open;
                            for (const auto &[_, c] : open_)
                                open.push_back(c.get());
                            return open;
                        },
                    .session = "modbus session",
                    .newcomer = "master",
                    .started =
                        [this](const std::string &who) {
                            return "modbus session started peer=" + who + " role=" +
                                   (face_.key->role == Role::Operator ? "operator" : "monitor");
                        },
                }) {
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
    // Closed before a byte is read: the socket goes out of scope.
    if (!sessions_.admit(socket, face_.policy))
        return;
    auto connection = std::make_shared<ModbusConnection>(std::move(socket), face_);
    open_.emplace(connection.get(), connection);
    connection->start();
}

} // namespace olvane::device

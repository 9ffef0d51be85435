// Who may connect and what a session may do: the keys and the TLS context
// built from them, the allow list, the idle limit and the audit trail. One
// per server, shared by every connection on its io_context thread.
#pragma once

#include "access/AuditLog.h"
#include "access/Cidr.h"
#include "access/PskServer.h"

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

// A client must finish a frame within this time once it started one, and send
// its first frame within this time after connecting.
constexpr std::chrono::seconds kFrameDeadline{3};

// Who may connect to one face, judged at accept before a byte is read: its
// allow list, its refusals counted and audited alike for every face.
struct AcceptGate {
    std::vector<Cidr> allow; // empty: any address
    // How the audit names the face's connections ("connection", "modbus
    // connection").
    std::string what = "connection";
    // Connections closed at accept because their address is not allowed.
    uint64_t refused = 0;

    bool allowed(const asio::ip::address &peer) const {
        if (allow.empty())
            return true;
        for (const Cidr &block : allow)
            if (block.contains(peer))
                return true;
        return false;
    }
    // The peer's address when it may connect; nothing, with the refusal
    // audited, when it may not (the caller lets the socket go).
    std::optional<asio::ip::address> admit(const asio::ip::tcp::socket &socket, AuditLog &audit) {
        asio::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (!ec && allowed(peer.address()))
            return peer.address();
        ++refused;
        const std::string who = ec ? std::string("?") : addressText(peer.address());
        audit.refusal(who, what + " refused peer=" + who + " reason=not allowed (" +
                               std::to_string(refused) + " refused at accept so far)");
        return std::nullopt;
    }
};

struct SessionPolicy {
    // Set when the device has keys: then every session is secured.
    std::unique_ptr<PskServer> psk;
    KeySet keys;
    AcceptGate gate;              // our own port's allow list
    std::chrono::seconds idle{0}; // 0: no idle limit
    AuditLog audit;
    // Sessions started and ended are logged too (keys, an allow list or real
    // hardware); an emulator for tests stays quiet.
    bool auditSessions = false;
    bool secured() const { return psk != nullptr; }
};

} // namespace olvane::device

// Who may connect and what a session may do: the keys and the TLS context
// built from them, the allow list, the idle limit and the audit trail. One
// per server, shared by every connection on its io_context thread.
#pragma once

#include "access/AuditLog.h"
#include "access/Cidr.h"
#include "access/PskServer.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace olvane::device {

// A client must finish a frame within this time once it started one, and send
// its first frame within this time after connecting.
constexpr std::chrono::seconds kFrameDeadline{3};

struct SessionPolicy {
    // Set when the device has keys: then every session is secured.
    std::unique_ptr<PskServer> psk;
    KeySet keys;
    std::vector<Cidr> allow;      // empty: any address
    std::chrono::seconds idle{0}; // 0: no idle limit
    AuditLog audit;
    // Sessions started and ended are logged too (keys, an allow list or real
    // hardware); an emulator for tests stays quiet.
    bool auditSessions = false;
    // Connections closed at accept because their address is not allowed.
    uint64_t refusedAtAccept = 0;

    bool secured() const { return psk != nullptr; }
    bool allowed(const asio::ip::address &peer) const {
        if (allow.empty())
            return true;
        for (const Cidr &block : allow)
            if (block.contains(peer))
                return true;
        return false;
    }
};

} // namespace olvane::device

// The session base every face's server shares: at accept, before a byte is
// read, the allow list (AcceptGate), the face's session cap, its share of the
// server's descriptor budget and, where the face keeps it, the per-address
// rule; the accept and every refusal audited alike. A face writes only its
// framing and its translation to requests.
#pragma once

#include "SessionPolicy.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

// What the per-address rule needs of an open session.
class FaceSession {
public:
    virtual ~FaceSession() = default;
    virtual const asio::ip::address &address() const = 0;
    // The last request's arrival, or the connect's before the first.
    virtual std::chrono::steady_clock::time_point lastRequest() const = 0;
    virtual void close() = 0;
};

struct FaceLimits {
    // The face's sessions open now.
    std::function<size_t()> open;
    size_t cap = 0;
    // True when the server's descriptor budget has no room for one more
    // connection of any face.
    std::function<bool()> budgetFull;
    // The open sessions, for the per-address rule; empty: the face keeps no
    // such rule and a connection past the cap is refused.
    std::function<std::vector<FaceSession *>()> sessions{};
    // How an eviction's audit line names the face's sessions and the
    // newcomer ("modbus session", "master").
    std::string session = "session";
    std::string newcomer = "client";
    // The reason a refusal at the cap gives.
    std::string full = "sessions in use";
    // The accept's audit line ("modbus session started peer=... role=...");
    // empty: the face audits its sessions itself (our port, at HELLO).
    std::function<std::string(const std::string &who)> started{};
};

class FaceSessions {
public:
    FaceSessions(AcceptGate gate, FaceLimits limits)
        : gate_(std::move(gate)), limits_(std::move(limits)) {}

    // The peer's address when the connection may open; nothing, with the
    // refusal audited, when it may not (the caller lets the socket go).
    std::optional<asio::ip::address> admit(const asio::ip::tcp::socket &socket,
                                           SessionPolicy &policy);
    const AcceptGate &gate() const { return gate_; }

private:
    // Every slot is taken: the address holding the most sessions gives its
    // longest-idle one up to a newcomer from an address holding at least
    // two fewer. False, and nothing closed, when there is no such address.
    bool makeRoomFor(const asio::ip::address &newcomer, const std::string &who, AuditLog &audit);

    AcceptGate gate_;
    FaceLimits limits_;
};

} // namespace olvane::device

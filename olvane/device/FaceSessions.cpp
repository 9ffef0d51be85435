#include "FaceSessions.h"

#include <map>

namespace olvane::device {

std::optional<asio::ip::address> FaceSessions::admit(const asio::ip::tcp::socket &socket,
                                                     SessionPolicy &policy) {
    const std::optional<asio::ip::address> peer = gate_.admit(socket, policy.audit);
    if (!peer)
        return std::nullopt;
    const std::string who = addressText(*peer);
    if ((limits_.open() >= limits_.cap || limits_.budgetFull()) &&
        !(limits_.sessions && makeRoomFor(*peer, who, policy.audit))) {
        policy.audit.refusal(who, gate_.what + " refused peer=" + who + " reason=" + limits_.full);
        return std::nullopt;
    }
    if (limits_.started && policy.auditSessions)
        policy.audit.event(limits_.started(who));
    return peer;
}

bool FaceSessions::makeRoomFor(const asio::ip::address &newcomer, const std::string &who,
                               AuditLog &audit) {
    struct Holding {
        size_t count = 0;
        FaceSession *idlest = nullptr;
    };
    std::map<asio::ip::address, Holding> held;
    for (FaceSession *c : limits_.sessions()) {
        Holding &h = held[c->address()];
        ++h.count;
        if (!h.idlest || c->lastRequest() < h.idlest->lastRequest())
            h.idlest = c;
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
    // Two fewer, so that the two are at worst even afterwards: clients of
    // as many addresses as slots keep theirs.
    if (!most || most->second.count < own + 2)
        return false;
    const std::string holder = addressText(most->first);
    audit.refusal(holder, limits_.session + " ended peer=" + holder + " reason=evicted for a " +
                              limits_.newcomer + " from " + who + " (" +
                              std::to_string(most->second.count) + " connections from " + holder +
                              ")");
    most->second.idlest->close();
    return true;
}

} // namespace olvane::device

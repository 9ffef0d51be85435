#include "Resolver.h"

#include "LookupSlots.h"
#include "protocol/ErrorCodes.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <system_error>
#include <thread>

namespace olvane::library {

// Shared between the caller and the worker, so whichever leaves last frees it.
struct NameLookup::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Resolution result;
};

namespace {

// Never destroyed: a detached worker may still give its slot back while the
// process exits.
LookupSlots &lookupSlots() {
    static LookupSlots *const slots = new LookupSlots(kMaxLookupsInFlight);
    return *slots;
}

std::optional<SocketAddress> literalAddress(const HostText &host) {
    SocketAddress address;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, host.host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(host.port);
        std::memcpy(&address.storage, &v4, sizeof v4);
        address.length = sizeof v4;
        return address;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, host.host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(host.port);
        std::memcpy(&address.storage, &v6, sizeof v6);
        address.length = sizeof v6;
        return address;
    }
    return std::nullopt;
}

Resolution lookUp(const HostText &host, int family) {
    Resolution result;
    result.code = code::NoNetOrBadPath;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(host.port);
    addrinfo *list = nullptr;
    if (getaddrinfo(host.host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
        return result;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        result.addresses.push_back(address);
    }
    freeaddrinfo(list);
    if (!result.addresses.empty())
        result.code = code::Success;
    return result;
}

} // namespace

std::shared_ptr<NameLookup> NameLookup::start(const HostText &host, int family,
                                              const Deadline &until) {
    auto state = std::make_shared<State>();
    if (!lookupSlots().acquire(until))
        return nullptr;
    try {
        std::thread([state, host, family] {
            Resolution result = lookUp(host, family);
            lookupSlots().release();
            std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        lookupSlots().release();
        return nullptr;
    }
    return std::shared_ptr<NameLookup>(new NameLookup(std::move(state)));
}

bool NameLookup::wait(const Deadline &deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_until(lock, deadline.when(), [this] { return state_->finished; });
}

Resolution NameLookup::take() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->result);
}

Resolution resolve(const HostText &host, const Deadline &deadline) {
    if (auto literal = literalAddress(host))
        return Resolution{code::Success, {*literal}};
    const std::shared_ptr<NameLookup> lookup = NameLookup::start(host, AF_UNSPEC, deadline);
    if (!lookup || !lookup->wait(deadline))
        return Resolution{code::NoNetOrBadPath, {}};
    return lookup->take();
}

} // namespace olvane::library

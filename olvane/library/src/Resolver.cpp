/*
 * Resolves a host text by trying a numeric literal, then the hosts file, then getaddrinfo on a
 * detached thread. That thread and the NameLookup share one State, whose mutex guards result and
 * finished and whose condition variable wakes the waiter. Callers start a lookup, wait until it
 * reports true, then take the result. A caller that gives up just drops its NameLookup; the worker
 * runs on and keeps its slot until getaddrinfo returns.
 */
#include "Resolver.h"

#include "HostsFile.h"
#include "LookupSlots.h"
#include "protocol/ErrorCodes.h"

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
// process exits. Connects and scans have slots of their own, so that names a
// scan never gets answers for cannot keep a connect from looking its name up.
LookupSlots &lookupSlots(LookupUse use) {
    static LookupSlots *const connects = new LookupSlots(kMaxLookupsInFlight);
    static LookupSlots *const scans = new LookupSlots(kMaxLookupsInFlight);
    return use == LookupUse::Connect ? *connects : *scans;
}

Resolution lookUp(const HostText &host, int family) {
    Resolution result;
    result.code = code::NoNetOrBadPath;
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type, getaddrinfo may list the same address once per type.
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

std::shared_ptr<NameLookup> NameLookup::start(const HostText &host, int family, LookupUse use,
                                              const Deadline &until) {
    auto state = std::make_shared<State>();
    LookupSlots &slots = lookupSlots(use);
    if (!slots.acquire(until))
        return nullptr;
    try {
        std::thread([state, host, family, &slots] {
            Resolution result = lookUp(host, family);
            // Given back before finished is set, so a waiter that sees the lookup done no longer
            // finds its slot taken.
            slots.release();
            std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // The worker never ran, so its own release will not happen; without this one the slot
        // would stay taken.
        slots.release();
        return nullptr;
    }
    return std::shared_ptr<NameLookup>(new NameLookup(std::move(state)));
}

bool NameLookup::wait(const Deadline &deadline) {
    std::unique_lock lock(state_->mutex);
    // The predicate covers spurious wake-ups and a worker that finished first; with an expired
    // deadline it just reports finished.
    return state_->done.wait_until(lock, deadline.when(), [this] { return state_->finished; });
}

Resolution NameLookup::take() {
    std::lock_guard lock(state_->mutex);
    // Moves the addresses out, so a second call finds none.
    return std::move(state_->result);
}

Resolution resolve(const HostText &host, const Deadline &deadline) {
    if (auto literal = literalAddress(host.host, host.port, AF_UNSPEC))
        return Resolution{code::Success, {*literal}};
    if (auto listed = HostsFile::read().addresses(host, AF_UNSPEC); !listed.empty())
        return Resolution{code::Success, std::move(listed)};
    const std::shared_ptr<NameLookup> lookup =
        NameLookup::start(host, AF_UNSPEC, LookupUse::Connect, deadline);
    // One deadline covers both waits: with 3 s left and 1 s spent getting a slot, 2 s remain for
    // the answer.
    if (!lookup || !lookup->wait(deadline))
        return Resolution{code::NoNetOrBadPath, {}};
    return lookup->take();
}

} // namespace olvane::library

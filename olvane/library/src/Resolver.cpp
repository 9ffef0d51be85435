#include "Resolver.h"

#include "ErrorCodes.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <system_error>
#include <thread>

namespace olvane::library {

namespace {

// Shared between the caller and the worker, so whichever leaves last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Resolution result;
};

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

Resolution lookUp(const HostText &host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(host.port);
    addrinfo *list = nullptr;
    Resolution result;
    if (getaddrinfo(host.host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        result.code = code::NoNetOrBadPath;
        return result;
    }
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        result.addresses.push_back(address);
    }
    freeaddrinfo(list);
    if (result.addresses.empty())
        result.code = code::NoNetOrBadPath;
    return result;
}

} // namespace

Resolution resolve(const HostText &host, const Deadline &deadline) {
    if (auto literal = literalAddress(host))
        return Resolution{code::Success, {*literal}};

    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host] {
            Resolution result = lookUp(host);
            std::lock_guard lock(lookup->mutex);
            lookup->result = std::move(result);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return Resolution{code::NoNetOrBadPath, {}};
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline.when(), [&] { return lookup->finished; }))
        return Resolution{code::NoNetOrBadPath, {}};
    return std::move(lookup->result);
}

} // namespace olvane::library

#include "DnsSdBrowse.h"

#include "HostText.h"
#include "protocol/Frame.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Anyone on the link may announce anything: what is kept is bounded.
constexpr size_t kMaxHosts = 1024;
constexpr size_t kMaxResolving = 64;
constexpr size_t kMaxTxtEntries = 32;
constexpr size_t kMaxTextSize = 255; // a TXT entry's own bound

// Printable ASCII as it is, every other byte as \xNN: what the network sent
// may be anything, and it ends up on a terminal or in JSON.
std::string printable(const char *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < std::min(size, kMaxTextSize); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

std::string printable(const char *text) {
    return text ? printable(text, std::char_traits<char>::length(text)) : std::string();
}

struct Browse {
    AvahiClient *client = nullptr;
    std::set<AvahiServiceResolver *> resolving;
    DnsSdBrowse result;
};

std::string hostText(const AvahiAddress &a, uint16_t port) {
    if (a.proto == AVAHI_PROTO_INET)
        return olvane::library::formatHostText(ntohl(a.data.ipv4.address), port,
                                               olvane::protocol::kDefaultPort);
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, a.data.ipv6.address, text, sizeof text))
        return {};
    return std::string("[") + text + "]:" + std::to_string(port);
}

void onResolved(AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char *name, const char *, const char *, const char *, const AvahiAddress *a,
                uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags, void *self) {
    auto &browse = *static_cast<Browse *>(self);
    browse.resolving.erase(r);
    avahi_service_resolver_free(r);
    if (event != AVAHI_RESOLVER_FOUND || !a || browse.result.hosts.size() >= kMaxHosts)
        return;
    // A link-local IPv6 address needs its interface, which a host text cannot carry.
    if (a->proto == AVAHI_PROTO_INET6 && a->data.ipv6.address[0] == 0xFE &&
        (a->data.ipv6.address[1] & 0xC0) == 0x80)
        return;
    DnsSdHost host;
    host.name = printable(name);
    host.host = hostText(*a, port);
    host.ipv4 = a->proto == AVAHI_PROTO_INET;
    if (host.host.empty())
        return;
    size_t entries = 0;
    for (AvahiStringList *item = txt; item && entries < kMaxTxtEntries;
         item = avahi_string_list_get_next(item), ++entries) {
        char *key = nullptr;
        char *value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) == 0) {
            host.txt.emplace(printable(key), value ? printable(value, size) : std::string());
            avahi_free(key);
            avahi_free(value);
        }
    }
    browse.result.hosts.push_back(std::move(host));
}

void onBrowsed(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
               AvahiLookupResultFlags, void *self) {
    auto &browse = *static_cast<Browse *>(self);
    if (event != AVAHI_BROWSER_NEW || browse.resolving.size() >= kMaxResolving)
        return;
    if (AvahiServiceResolver *r = avahi_service_resolver_new(
            browse.client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
            AvahiLookupFlags(0), onResolved, &browse))
        browse.resolving.insert(r);
}

void onClient(AvahiClient *, AvahiClientState, void *) {}

int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

namespace {

DnsSdBrowse browseUntil(Clock::time_point deadline) {
    Browse browse;
    AvahiSimplePoll *poll = avahi_simple_poll_new();
    if (!poll) {
        browse.result.problem = "cannot make avahi's poll loop";
        return browse.result;
    }
    int error = 0;
    browse.client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), onClient,
                                     nullptr, &error);
    if (!browse.client) {
        browse.result.problem = std::string("avahi-daemon cannot be asked (") +
                                avahi_strerror(error) + "), so only the UDP scan is listed";
        avahi_simple_poll_free(poll);
        return browse.result;
    }
    AvahiServiceBrowser *browser =
        avahi_service_browser_new(browse.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                  "_olvane._tcp", nullptr, AvahiLookupFlags(0), onBrowsed, &browse);
    if (!browser) {
        browse.result.problem = std::string("avahi-daemon does not browse (") +
                                avahi_strerror(avahi_client_errno(browse.client)) +
                                "), so only the UDP scan is listed";
    } else {
        for (int left = msUntil(deadline); left > 0; left = msUntil(deadline))
            if (avahi_simple_poll_iterate(poll, left) != 0)
                break;
        avahi_service_browser_free(browser);
    }
    for (AvahiServiceResolver *r : browse.resolving)
        avahi_service_resolver_free(r);
    avahi_client_free(browse.client);
    avahi_simple_poll_free(poll);
    return browse.result;
}

// What freeing the browser and the client takes after the deadline: each is
// one D-Bus call to a daemon on this machine.
constexpr std::chrono::milliseconds kCleanUp{250};

} // namespace

DnsSdBrowse browseDnsSd(Clock::time_point deadline) {
    std::promise<DnsSdBrowse> promise;
    std::future<DnsSdBrowse> answer = promise.get_future();
    std::thread([deadline, promise = std::move(promise)]() mutable {
        promise.set_value(browseUntil(deadline));
    }).detach();
    if (answer.wait_until(deadline + kCleanUp) == std::future_status::ready)
        return answer.get();
    DnsSdBrowse late;
    late.problem = "avahi-daemon did not answer in time, so only the UDP scan is listed";
    return late;
}

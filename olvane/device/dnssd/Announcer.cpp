#include "Announcer.h"

#include <asio/post.hpp>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>

namespace olvane::device::dnssd {

namespace {

// Avahi gives "name #2", "name #3", ... for a taken name; past this many the
// network is not one where a free name will come.
constexpr int kMaxRenames = 20;

// How long the device's stop waits for avahi's thread to let go.
constexpr std::chrono::milliseconds kStopWait{500};

// A service with the interface and family it is announced on.
struct Scoped {
    Service service;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
};

// A face on 0.0.0.0 takes IPv4 clients only, so it is announced over IPv4
// only; on "::" both. On one address, only on the interface that has it.
Scoped scoped(Service service) {
    Scoped s;
    const asio::ip::address &address = service.address;
    s.protocol = address.is_v4()            ? AVAHI_PROTO_INET
                 : address.is_unspecified() ? AVAHI_PROTO_UNSPEC
                                            : AVAHI_PROTO_INET6;
    if (!address.is_unspecified()) {
        ifaddrs *list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (const ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr)
                    continue;
                bool same = false;
                if (address.is_v4() && i->ifa_addr->sa_family == AF_INET) {
                    const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
                    same = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
                } else if (address.is_v6() && i->ifa_addr->sa_family == AF_INET6) {
                    const auto *in = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
                    same = std::memcmp(in->sin6_addr.s6_addr, address.to_v6().to_bytes().data(),
                                       16) == 0;
                }
                if (same) {
                    s.interface = static_cast<AvahiIfIndex>(::if_nametoindex(i->ifa_name));
                    break;
                }
            }
            ::freeifaddrs(list);
        }
    }
    s.service = std::move(service);
    return s;
}

struct TxtList {
    explicit TxtList(const std::vector<std::string> &txt) {
        for (auto item = txt.rbegin(); item != txt.rend(); ++item)
            list = avahi_string_list_add(list, item->c_str());
    }
    ~TxtList() { avahi_string_list_free(list); }
    TxtList(const TxtList &) = delete;
    TxtList &operator=(const TxtList &) = delete;
    AvahiStringList *list = nullptr;
};

} // namespace

struct Announcer::State {
    struct Group {
        State *state = nullptr;
        std::string name;
        std::vector<Scoped> services;
        AvahiEntryGroup *entries = nullptr;
        int renames = 0;
    };

    // Where avahi's thread sends its lines: the device's io_context until
    // the announcer goes, nowhere after, so a thread left behind never
    // reaches a loop that is gone.
    struct Sink {
        std::mutex lock;
        asio::io_context *io = nullptr;
        Log log;
    };

    State(asio::io_context &io, Log log) : sink(std::make_shared<Sink>()) {
        sink->io = &io;
        sink->log = std::move(log);
    }

    // On the device's thread, before avahi's starts.
    void sayNow(const std::string &line) { sink->log(line); }

    // From avahi's thread: the line is written on the device's.
    void say(std::string line) {
        const std::lock_guard<std::mutex> hold(sink->lock);
        if (sink->io)
            asio::post(*sink->io, [log = sink->log, line = std::move(line)] { log(line); });
    }

    // One line per outage, whatever it takes to end it.
    void sayAbsent(const std::string &why) {
        if (absent)
            return;
        absent = true;
        say("dns-sd: " + why +
            "; the device serves as always and announces itself once the "
            "daemon runs");
    }

    void retryIn(unsigned ms) {
        timeval when{};
        avahi_elapse_time(&when, ms, 0);
        poll->timeout_update(retry, &when);
    }

    void freeClient() {
        for (Group &g : groups)
            g.entries = nullptr; // freed with the client
        if (client)
            avahi_client_free(client);
        client = nullptr;
    }

    static void onRetry(AvahiTimeout *, void *self) { static_cast<State *>(self)->connect(); }

    // The announcer goes: the client first, which withdraws every
    // announcement, then the loop.
    static void onStop(AvahiWatch *, int, AvahiWatchEvent, void *self) {
        auto &state = *static_cast<State *>(self);
        state.freeClient();
        avahi_threaded_poll_quit(state.thread);
        state.stopped.set_value();
    }

    void connect() {
        freeClient();
        int error = 0;
        // NO_FAIL: without avahi-daemon on the bus, the client waits for it
        // and says AVAHI_CLIENT_S_RUNNING when it comes.
        client = avahi_client_new(poll, AVAHI_CLIENT_NO_FAIL, onClient, this, &error);
        if (client)
            return;
        sayAbsent(std::string("avahi-daemon cannot be reached (") + avahi_strerror(error) + ")");
        retryIn(kRetryMs);
    }

    // The client is passed in: Avahi calls this from within avahi_client_new,
    // before `client` is set.
    static void onClient(AvahiClient *c, AvahiClientState s, void *self) {
        auto &state = *static_cast<State *>(self);
        switch (s) {
        case AVAHI_CLIENT_S_RUNNING:
            state.absent = false;
            state.publish(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is changing; the services come again on S_RUNNING.
            for (Group &g : state.groups)
                if (g.entries)
                    avahi_entry_group_reset(g.entries);
            break;
        case AVAHI_CLIENT_CONNECTING:
            state.sayAbsent("avahi-daemon is not running");
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon (or the bus) went away: a new client, at once but
            // outside this callback, waits for it to come back.
            state.sayAbsent(std::string("avahi-daemon went away (") +
                            avahi_strerror(avahi_client_errno(c)) + ")");
            state.retryIn(0);
            break;
        }
    }

    void publish(AvahiClient *c) {
        for (Group &g : groups) {
            if (!g.entries)
                g.entries = avahi_entry_group_new(c, onGroup, &g);
            if (!g.entries) {
                say("dns-sd: cannot announce '" + g.name +
                    "': " + avahi_strerror(avahi_client_errno(c)));
                continue;
            }
            if (avahi_entry_group_is_empty(g.entries))
                add(g);
        }
    }

    void add(Group &g) {
        for (const Scoped &s : g.services) {
            const TxtList txt(s.service.txt);
            const int r = avahi_entry_group_add_service_strlst(
                g.entries, s.interface, s.protocol, AvahiPublishFlags(0), g.name.c_str(),
                s.service.type.c_str(), nullptr, nullptr, s.service.port, txt.list);
            if (r == AVAHI_ERR_COLLISION) {
                rename(g);
                return;
            }
            if (r < 0) {
                say("dns-sd: cannot announce '" + g.name + "' " + s.service.type + ": " +
                    avahi_strerror(r));
                avahi_entry_group_reset(g.entries);
                return;
            }
        }
        if (const int r = avahi_entry_group_commit(g.entries); r < 0)
            say("dns-sd: cannot announce '" + g.name + "': " + avahi_strerror(r));
    }

    // Another host (or another service here) has the name: the next one
    // Avahi proposes, kept from then on, also after the daemon restarts.
    void rename(Group &g) {
        avahi_entry_group_reset(g.entries);
        if (++g.renames > kMaxRenames) {
            say("dns-sd: '" + g.name + "' is taken too, and " + std::to_string(kMaxRenames) +
                " names before it; the device is not announced under any");
            return;
        }
        char *next = avahi_alternative_service_name(g.name.c_str());
        if (!next)
            return;
        say("dns-sd: the name '" + g.name + "' is taken on the network; announcing as '" + next +
            "'");
        g.name = next;
        avahi_free(next);
        add(g);
    }

    static void onGroup(AvahiEntryGroup *entries, AvahiEntryGroupState s, void *group) {
        auto &g = *static_cast<Group *>(group);
        switch (s) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            std::string line = "dns-sd: announced '" + g.name + "':";
            for (const Scoped &service : g.services)
                line += " " + service.service.type + " " + std::to_string(service.service.port);
            g.state->say(line);
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            g.state->rename(g);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            g.state->say("dns-sd: announcing '" + g.name + "' failed: " +
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(entries))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    std::shared_ptr<Sink> sink;
    // Sized once before avahi's thread starts: the groups' callbacks hold
    // their addresses.
    std::vector<Group> groups;
    AvahiThreadedPoll *thread = nullptr;
    const AvahiPoll *poll = nullptr;
    AvahiTimeout *retry = nullptr;
    AvahiClient *client = nullptr;
    bool absent = false;
    // Written once by the device's thread to stop avahi's.
    int stop = -1;
    AvahiWatch *stopWatch = nullptr;
    std::promise<void> stopped;
    void *earlier = nullptr; // the state left behind before this one
};

namespace {
// The states of announcers whose thread was left behind: still theirs, and
// reachable, so no leak checker takes them for lost.
void *leftBehind = nullptr;
} // namespace

Announcer::Announcer(asio::io_context &io, Announcements announcements, Log log)
    : state_(std::make_unique<State>(io, std::move(log))) {
    for (Instance &instance : announcements) {
        State::Group group;
        group.state = state_.get();
        group.name = std::move(instance.name);
        for (Service &service : instance.services) {
            if (service.address.is_loopback()) {
                state_->sayNow("dns-sd: " + service.type + " of '" + group.name +
                               "' is not announced: it listens on " + service.address.to_string() +
                               " only");
                continue;
            }
            group.services.push_back(scoped(std::move(service)));
        }
        if (!group.services.empty())
            state_->groups.push_back(std::move(group));
    }
}

void Announcer::start() {
    State &s = *state_;
    if (s.thread || s.groups.empty())
        return;
    s.thread = avahi_threaded_poll_new();
    if (!s.thread) {
        s.sayNow("dns-sd: cannot start avahi's thread; the device serves without announcements");
        return;
    }
    s.poll = avahi_threaded_poll_get(s.thread);
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    s.retry = s.poll->timeout_new(s.poll, &now, State::onRetry, &s);
    s.stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.stop >= 0)
        s.stopWatch = s.poll->watch_new(s.poll, s.stop, AVAHI_WATCH_IN, State::onStop, &s);
    // Signals stay with the device's thread, where asio waits for them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int started = avahi_threaded_poll_start(s.thread);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started < 0) {
        s.sayNow("dns-sd: cannot start avahi's thread; the device serves without announcements");
        avahi_threaded_poll_free(s.thread);
        s.thread = nullptr;
        if (s.stop >= 0)
            ::close(s.stop);
    }
}

Announcer::~Announcer() {
    State &s = *state_;
    {
        const std::lock_guard<std::mutex> hold(s.sink->lock);
        s.sink->io = nullptr;
    }
    if (!s.thread)
        return;
    const uint64_t one = 1;
    std::future<void> stopped = s.stopped.get_future();
    if (!s.stopWatch || ::write(s.stop, &one, sizeof one) != sizeof one ||
        stopped.wait_for(kStopWait) != std::future_status::ready) {
        // Avahi's thread waits in a D-Bus call for a daemon that does not
        // answer (up to 25 s): the device stops now and leaves it its state.
        // The daemon withdraws the announcements once the process is gone.
        s.earlier = leftBehind;
        leftBehind = state_.release();
        return;
    }
    avahi_threaded_poll_stop(s.thread);
    s.poll->watch_free(s.stopWatch);
    if (s.retry)
        s.poll->timeout_free(s.retry);
    avahi_threaded_poll_free(s.thread);
    ::close(s.stop);
}

} // namespace olvane::device::dnssd

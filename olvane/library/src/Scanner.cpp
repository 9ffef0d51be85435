#include "Scanner.h"

#include "Announcements.h"
#include "Deadline.h"
#include "HostText.h"
#include "HostsFile.h"
#include "RecentScan.h"
#include "Resolver.h"
#include "ScanTargets.h"
#include "SystemErrors.h"
#include "TcpSocket.h"
#include "protocol/Discovery.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace olvane::library {

namespace proto = olvane::protocol;
using namespace std::chrono_literals;

namespace {

// Devices spread their replies over 0..20 ms; on loopback and on a LAN all
// replies to one probe are in within about 30 ms (bench/library_bench measures
// it). The window leaves room for slow hosts and for the repeated probes, which
// recover a datagram lost on the way or dropped by a full receive queue.
constexpr auto kScanWindow = 500ms;
constexpr std::array kProbeTimes = {0ms, 100ms, 250ms};
// Room for the replies of many devices between two reads; the kernel caps
// SO_RCVBUF at rmem_max unless we may force it.
constexpr int kReceiveBuffer = 4 << 20;
constexpr unsigned kBatch = 64;
// A flood of replies must not keep the scan from its probe times and deadline:
// after this many batches the scan looks at the clock and its lookups again.
constexpr unsigned kBatchesPerDrain = 16;
// While names are being looked up, the scan checks on them this often.
constexpr auto kLookupPoll = 5ms;

class UdpSocket {
public:
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

uint16_t discoveryPort() {
    const char *text = std::getenv("OLVANE_DISCOVERY_PORT");
    if (!text || !*text)
        return proto::kDefaultDiscoveryPort;
    char *end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return proto::kDefaultDiscoveryPort;
    return static_cast<uint16_t>(port);
}

uint32_t randomNonce() {
    uint32_t nonce = 0;
    if (getrandom(&nonce, sizeof nonce, 0) != sizeof nonce)
        nonce = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                      ::getpid());
    return nonce;
}

class Collector {
public:
    explicit Collector(uint32_t nonce) : nonce_(nonce) {}

    // Takes the datagrams queued on the socket now, a bounded number of batches
    // and never past the deadline: decoding and a map insert, nothing on the
    // network. Anything but a reply to our probe costs its read only.
    void drain(int fd, const Deadline &deadline) {
        std::array<std::array<uint8_t, proto::kDatagramSize + 1>, kBatch> buffers;
        std::array<sockaddr_in, kBatch> sources;
        std::array<iovec, kBatch> vectors;
        std::array<mmsghdr, kBatch> messages;
        for (unsigned batch = 0; batch < kBatchesPerDrain && !full() && !deadline.expired();
             ++batch) {
            for (unsigned i = 0; i < kBatch; ++i) {
                // One byte more than a datagram, so a longer one shows as such.
                vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &sources[i];
                messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < got; ++i) {
                const mmsghdr &m = messages[i];
                if ((m.msg_hdr.msg_flags & MSG_TRUNC) ||
                    m.msg_hdr.msg_namelen != sizeof(sockaddr_in) ||
                    sources[i].sin_family != AF_INET)
                    continue;
                take(std::span(buffers[i].data(), m.msg_len), sources[i]);
            }
        }
    }

    // True once every address has answered for the device on port.
    bool heardAll(std::span<const uint32_t> addresses, uint16_t port) const {
        return std::all_of(
            addresses.begin(), addresses.end(),
            [&](uint32_t address) {
                return answered_.contains({address, port});
            });
    }

    // Once this many devices answered, nothing can change the list any more.
    bool full() const { return answered_.size() >= kMaxScanHosts; }

    // Every address and port that answered, in order, each once.
    std::string list() const {
        std::string text;
        for (const auto &[address, port] : answered_) {
            text += formatHostText(address, port, proto::kDefaultPort);
            text += '\n';
        }
        return text;
    }

private:
    void take(std::span<const uint8_t> datagram, const sockaddr_in &source) {
        const auto reply = proto::decodeReply(datagram);
        if (!reply || reply->nonce != nonce_ || reply->serial.empty() || reply->port == 0 || full())
            return;
        // Every address is listed, even one that claims a serial another
        // address claims too: a rogue answering with a device's serial must
        // not hide the device. The book tells the two apart later.
        const uint32_t address = ntohl(source.sin_addr.s_addr);
        answered_.emplace(address, reply->port);
        rememberAnnouncement(address, reply->port, {reply->serial, reply->keysRequired});
    }

    uint32_t nonce_;
    std::set<std::pair<uint32_t, uint16_t>> answered_;
};

// True when at least one probe left.
bool sendProbes(int fd, const proto::Datagram &probe, std::span<const uint32_t> targets,
                uint16_t port, int &lastError) {
    bool sent = false;
    for (const uint32_t target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(target);
        if (::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to) == static_cast<ssize_t>(probe.size()))
            sent = true;
        else
            lastError = errno;
    }
    return sent;
}

uint32_t sendErrorCode(int error) {
    return systemErrorCode(error, code::NoNetwork);
}

// The scan's names, looked up side by side within its window; each lookup
// starts as soon as a lookup slot is free. Names the hosts file lists are
// found at once, without a lookup.
class TargetLookups {
public:
    TargetLookups(const std::vector<std::string> &names, uint16_t port) {
        const HostsFile hosts = HostsFile::read();
        for (const std::string &name : names) {
            HostText host{name, port};
            const std::vector<SocketAddress> listed = hosts.addresses(host, AF_INET);
            if (listed.empty())
                waiting_.push_back(std::move(host));
            for (const SocketAddress &address : listed)
                listedNow_.push_back(ipv4Of(address));
        }
    }

    bool pending() const { return !listedNow_.empty() || !waiting_.empty() || !running_.empty(); }

    // Starts what the lookup slots allow and returns the IPv4 addresses (host
    // byte order) of the lookups finished since the last call.
    std::vector<uint32_t> poll() {
        const Deadline now(Deadline::Clock::now());
        while (!waiting_.empty()) {
            auto lookup = NameLookup::start(waiting_.back(), AF_INET, LookupUse::Scan, now);
            if (!lookup)
                break;
            running_.push_back(std::move(lookup));
            waiting_.pop_back();
        }
        std::vector<uint32_t> found = std::move(listedNow_);
        listedNow_.clear();
        for (auto i = running_.begin(); i != running_.end();) {
            if (!(*i)->wait(now)) {
                ++i;
                continue;
            }
            for (const SocketAddress &address : (*i)->take().addresses)
                if (address.storage.ss_family == AF_INET)
                    found.push_back(ipv4Of(address));
            i = running_.erase(i);
        }
        return found;
    }

private:
    static uint32_t ipv4Of(const SocketAddress &address) {
        return ntohl(reinterpret_cast<const sockaddr_in *>(address.get())->sin_addr.s_addr);
    }

    std::vector<uint32_t> listedNow_; // from the hosts file, not yet handed out
    std::vector<HostText> waiting_;
    std::vector<std::shared_ptr<NameLookup>> running_;
};

// One scan window: probes at the probe times to every target known by then,
// to a name's addresses as soon as it resolves.
ScanResult probe(uint16_t port, const ScanTargets &targets) {
    if (targets.addresses.empty() && targets.names.empty())
        return ScanResult{code::Success, {}};
    const auto start = Deadline::Clock::now();
    const Deadline deadline(start + kScanWindow);
    UdpSocket socket;
    if (socket.fd() < 0)
        return ScanResult{sendErrorCode(errno), {}};
    const int on = 1;
    (void)setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer,
                   sizeof kReceiveBuffer) != 0)
        (void)setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer,
                         sizeof kReceiveBuffer);

    const uint32_t nonce = randomNonce();
    const proto::Datagram probe = proto::encodeProbe(nonce);
    Collector collector(nonce);
    beginAnnouncementRound();
    TargetLookups lookups(targets.names, port);
    std::vector<uint32_t> addresses = targets.addresses;
    int lastError = 0;
    bool anySent = false;

    for (size_t round = 0; !collector.full();) {
        if (round < kProbeTimes.size() && Deadline(start + kProbeTimes[round]).expired()) {
            anySent = sendProbes(socket.fd(), probe, addresses, port, lastError) || anySent;
            if (round++ == 0 && !anySent && targets.names.empty())
                return ScanResult{sendErrorCode(lastError), {}};
        }
        if (lookups.pending()) {
            for (const uint32_t address : lookups.poll()) {
                if (std::find(addresses.begin(), addresses.end(), address) != addresses.end())
                    continue;
                addresses.push_back(address);
                anySent = sendProbes(socket.fd(), probe, std::span(&address, 1), port, lastError) ||
                          anySent;
            }
        }
        if (deadline.expired())
            break;
        auto until = round < kProbeTimes.size() ? start + kProbeTimes[round] : deadline.when();
        if (lookups.pending())
            until = std::min(until, Deadline::Clock::now() + kLookupPoll);
        if (waitReady(socket.fd(), POLLIN, Deadline(until)) > 0)
            collector.drain(socket.fd(), deadline);
    }
    // Names that never resolved cost nothing but the window; only probes that
    // could not leave at all make the scan fail.
    if (!anySent && lastError != 0)
        return ScanResult{sendErrorCode(lastError), {}};
    return ScanResult{code::Success, collector.list()};
}

// What makes two scans the same: the port and every target.
std::string settingsKey(uint16_t port, const ScanTargets &targets) {
    std::string key = std::to_string(port);
    for (const uint32_t address : targets.addresses)
        key += ' ' + std::to_string(address);
    for (const std::string &name : targets.names)
        key += ' ' + name;
    return key;
}

RecentScan &recentScan() {
    static RecentScan recent;
    return recent;
}

} // namespace

void probeAddresses(std::span<const uint32_t> addresses, uint16_t devicePort,
                    const Deadline &deadline) {
    UdpSocket socket;
    if (addresses.empty() || socket.fd() < 0)
        return;
    const uint32_t nonce = randomNonce();
    int lastError = 0;
    if (!sendProbes(socket.fd(), proto::encodeProbe(nonce), addresses, discoveryPort(), lastError))
        return;
    Collector collector(nonce);
    while (!collector.heardAll(addresses, devicePort) &&
           waitReady(socket.fd(), POLLIN, deadline) > 0)
        collector.drain(socket.fd(), deadline);
}

ScanResult scanForDevices(size_t room) {
    const uint16_t port = discoveryPort();
    const ScanTargets targets = scanTargets();
    std::string settings = settingsKey(port, targets);
    if (auto kept = recentScan().take(settings, room))
        return ScanResult{code::Success, std::move(*kept)};
    ScanResult result = probe(port, targets);
    if (result.code == code::Success && result.list.size() > room)
        recentScan().keep(std::move(settings), result.list);
    return result;
}

} // namespace olvane::library

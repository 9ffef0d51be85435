#include "Scanner.h"

#include "Deadline.h"
#include "ErrorCodes.h"
#include "HostText.h"
#include "TcpSocket.h"
#include "protocol/Discovery.h"
#include "protocol/Frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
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

// Every up IPv4 interface's broadcast address, then the loopback host, each once
// (host byte order).
std::vector<uint32_t> probeTargets() {
    std::vector<uint32_t> targets;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
                continue;
            const auto *broadcast = reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr);
            targets.push_back(ntohl(broadcast->sin_addr.s_addr));
        }
        freeifaddrs(list);
    }
    targets.push_back(INADDR_LOOPBACK);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

uint32_t randomNonce() {
    uint32_t nonce = 0;
    if (getrandom(&nonce, sizeof nonce, 0) != sizeof nonce)
        nonce = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                      ::getpid());
    return nonce;
}

struct Found {
    uint32_t address; // host byte order
    uint16_t port;
};

class Collector {
public:
    explicit Collector(uint32_t nonce) : nonce_(nonce) {}

    // Takes every datagram queued on the socket now: decoding and a map insert,
    // nothing on the network.
    void drain(int fd) {
        std::array<std::array<uint8_t, proto::kDatagramSize + 1>, kBatch> buffers;
        std::array<sockaddr_in, kBatch> sources;
        std::array<iovec, kBatch> vectors;
        std::array<mmsghdr, kBatch> messages;
        for (;;) {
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

    std::string list() const {
        std::vector<Found> found;
        found.reserve(bySerial_.size());
        for (const auto &[serial, device] : bySerial_)
            found.push_back(device);
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return std::pair(a.address, a.port) < std::pair(b.address, b.port);
        });
        std::string text;
        for (const Found &device : found) {
            text += formatHostText(device.address, device.port, proto::kDefaultPort);
            text += '\n';
        }
        return text;
    }

private:
    void take(std::span<const uint8_t> datagram, const sockaddr_in &source) {
        const auto reply = proto::decodeReply(datagram);
        if (!reply || reply->nonce != nonce_ || reply->serial.empty() || reply->port == 0)
            return;
        // The first answer of a device wins; its later answers (to the repeated
        // probes, or through another interface) name the same device.
        bySerial_.try_emplace(reply->serial, Found{ntohl(source.sin_addr.s_addr), reply->port});
    }

    uint32_t nonce_;
    std::map<std::string, Found> bySerial_;
};

// True when at least one probe left.
bool sendProbes(int fd, const proto::Datagram &probe, const std::vector<uint32_t> &targets,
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
    return error == ENOMEM || error == ENOBUFS ? code::NotEnoughMemory : code::NoNetwork;
}

} // namespace

ScanResult scanForDevices() {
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

    const uint16_t port = discoveryPort();
    const std::vector<uint32_t> targets = probeTargets();
    const uint32_t nonce = randomNonce();
    const proto::Datagram probe = proto::encodeProbe(nonce);
    Collector collector(nonce);
    int lastError = ENETUNREACH;
    bool anySent = false;

    for (size_t round = 0;; ++round) {
        if (round < kProbeTimes.size()) {
            anySent = sendProbes(socket.fd(), probe, targets, port, lastError) || anySent;
            if (!anySent)
                return ScanResult{sendErrorCode(lastError), {}};
        }
        const Deadline until =
            round + 1 < kProbeTimes.size() ? Deadline(start + kProbeTimes[round + 1]) : deadline;
        while (waitReady(socket.fd(), POLLIN, until) > 0)
            collector.drain(socket.fd());
        if (round + 1 >= kProbeTimes.size() && deadline.expired())
            break;
    }
    return ScanResult{code::Success, collector.list()};
}

} // namespace olvane::library

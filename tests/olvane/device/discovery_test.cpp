#include "EmulatorProcess.h"

#include "protocol/Discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace olvane;
using namespace olvane::test;

namespace {

using Clock = std::chrono::steady_clock;

// A UDP socket on the loopback address that sends probes and collects replies.
class Prober {
public:
    explicit Prober(uint16_t devicePort) : to_{} {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for a thousand replies arriving within a few milliseconds.
        const int size = 4 << 20;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(devicePort);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Prober() { ::close(fd_); }

    void send(std::span<const uint8_t> bytes) {
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr *>(&to_), sizeof to_),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Every datagram that arrives until `enough` holds for the ones so far or
    // the timeout passes.
    template <typename Enough>
    std::vector<std::vector<uint8_t>> collect(Enough enough, std::chrono::milliseconds timeout) {
        std::vector<std::vector<uint8_t>> got;
        const auto deadline = Clock::now() + timeout;
        while (!enough(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n >= 0)
                got.emplace_back(buf, buf + n);
        }
        return got;
    }

private:
    int fd_ = -1;
    sockaddr_in to_;
};

std::map<std::string, uint16_t> decodeAll(const std::vector<std::vector<uint8_t>> &datagrams,
                                          uint32_t nonce) {
    std::map<std::string, uint16_t> found;
    for (const auto &d : datagrams) {
        EXPECT_EQ(d.size(), protocol::kDatagramSize);
        const auto reply = protocol::decodeReply(d);
        EXPECT_TRUE(reply);
        if (reply && reply->nonce == nonce)
            EXPECT_TRUE(found.emplace(reply->serial, reply->port).second) << reply->serial;
    }
    return found;
}

} // namespace

TEST(EmulatorDiscovery, AnswersAProbeOncePerDeviceAndIgnoresTheRest) {
    EmulatorProcess emu({"--devices", "3"});
    ASSERT_EQ(emu.control("discovery OLV-000002 off"), "ok");
    Prober prober(emu.discoveryPort());

    auto probe = [](uint32_t nonce) {
        const auto p = protocol::encodeProbe(nonce);
        return std::vector<uint8_t>(p.begin(), p.end());
    };
    auto changed = [&](size_t index, uint8_t value) {
        auto p = probe(0xBAD);
        p[index] = value;
        return p;
    };
    auto sized = [&](size_t size) {
        auto p = probe(0xBAD);
        p.resize(size, 0);
        return p;
    };
    const auto reply = protocol::encodeReply({0xBAD, 1, "X"});
    // Nothing of these may draw an answer.
    const std::vector<std::vector<uint8_t>> foreign{
        {},
        {0x4F},
        sized(31),
        sized(33),
        sized(1024),
        changed(0, 'X'),
        changed(4, 2),
        changed(5, 2),
        changed(5, 0),
        {reply.begin(), reply.end()},
    };
    for (const auto &bytes : foreign)
        prober.send(bytes);
    prober.send(probe(42));

    const auto got =
        prober.collect([](const auto &d) { return d.size() >= 2; }, std::chrono::seconds(5));
    // Anything late would still show here: replies take at most 20 ms.
    const auto more =
        prober.collect([](const auto &) { return false; }, std::chrono::milliseconds(300));
    auto all = got;
    all.insert(all.end(), more.begin(), more.end());
    const auto found = decodeAll(all, 42);
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("OLV-000001"), emu.device(0).port);
    EXPECT_EQ(found.at("OLV-000003"), emu.device(2).port);
}

TEST(EmulatorDiscovery, AThousandDevicesAllAnswer) {
    constexpr size_t kDevices = 1000;
    EmulatorProcess emu({"--devices", std::to_string(kDevices)});
    ASSERT_EQ(emu.devices().size(), kDevices);
    Prober prober(emu.discoveryPort());
    const auto probe = protocol::encodeProbe(0x1000);
    prober.send(probe);
    const auto got = prober.collect([](const auto &d) { return d.size() >= kDevices; },
                                    std::chrono::seconds(20));
    const auto found = decodeAll(got, 0x1000);
    ASSERT_EQ(found.size(), kDevices);
    std::set<uint16_t> ports;
    for (const auto &d : emu.devices()) {
        EXPECT_EQ(found.at(d.serial), d.port);
        ports.insert(d.port);
    }
    EXPECT_EQ(ports.size(), kDevices);
}

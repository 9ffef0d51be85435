// The device library against the emulator over loopback: round trips next to
// raw TCP of the same frame sizes, scans of 1, 100 and 1000 devices, and the
// fail-fast time of a dead handle. Runs inside a network namespace of its own
// (as the tests do), so the scans reach no real network.
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "Loopback.h"
#include "NetworkSandbox.h"
#include "protocol/Discovery.h"
#include "protocol/Frame.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace olvane::test;
namespace proto = olvane::protocol;

namespace {

// DIO_READ_ALL: a bare header out, a header and one word back.
constexpr size_t kRequestSize = proto::kHeaderSize;
constexpr size_t kReplySize = proto::kHeaderSize + 4;

EmulatorProcess &emulatorOf(int devices) {
    static std::map<int, std::unique_ptr<EmulatorProcess>> running;
    auto &slot = running[devices];
    if (!slot)
        slot = std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--devices", std::to_string(devices), "--inputs", "static"});
    return *slot;
}

// A TCP peer that answers every kRequestSize bytes with kReplySize bytes and
// does nothing else: the floor any request/reply over loopback can reach.
class PingPongServer {
public:
    PingPongServer() {
        listener_ = bindLoopback(SOCK_STREAM, port_);
        ::listen(listener_, 1);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            uint8_t request[kRequestSize];
            const uint8_t reply[kReplySize] = {};
            while (readExactly(fd, request, sizeof request))
                ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
            ::close(fd);
        });
    }
    ~PingPongServer() {
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void BM_LibraryReadAll(benchmark::State &state) {
    Handle handle(emulatorOf(1).device().host);
    if (handle.get() == 0) {
        state.SkipWithError("ConnectA failed");
        return;
    }
    for (auto _ : state) {
        uint32_t levels = 0;
        if (readAll(handle, levels) != kSuccess) {
            state.SkipWithError("DIO_ReadAll failed");
            break;
        }
        benchmark::DoNotOptimize(levels);
    }
}
BENCHMARK(BM_LibraryReadAll)->UseRealTime();

// The same frames by hand against the same emulator: the library's own share.
void BM_RawFramesToEmulator(benchmark::State &state) {
    const int fd = connectLoopback(emulatorOf(1).device().port);
    std::vector<uint8_t> hello;
    proto::encodeFrame(static_cast<uint8_t>(proto::Op::Hello), 1, 0, {}, hello);
    uint8_t reply[proto::kHeaderSize + proto::kIdentitySize];
    if (fd < 0 || ::send(fd, hello.data(), hello.size(), 0) < 0 ||
        !readExactly(fd, reply, sizeof reply)) {
        state.SkipWithError("no handshake");
        return;
    }
    uint32_t id = 1;
    std::vector<uint8_t> request;
    for (auto _ : state) {
        request.clear();
        proto::encodeFrame(static_cast<uint8_t>(proto::Op::DioReadAll), ++id, 0, {}, request);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!readExactly(fd, reply, kReplySize)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_RawFramesToEmulator)->UseRealTime();

void BM_RawTcpPingPong(benchmark::State &state) {
    PingPongServer server;
    const int fd = connectLoopback(server.port());
    const uint8_t request[kRequestSize] = {};
    uint8_t reply[kReplySize];
    for (auto _ : state) {
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        if (!readExactly(fd, reply, sizeof reply)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

// The three round trips above interleaved, one of each per iteration, so that
// a machine whose speed drifts during the run (shared cores) still gives fair
// ratios: ratio_raw = library / bare ping-pong, ratio_emulator = library / the
// same frames by hand to the same emulator.
void BM_OverheadRatio(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    EmulatorProcess &emulator = emulatorOf(1);
    Handle handle(emulator.device().host);
    PingPongServer server;
    const int bare = connectLoopback(server.port());
    const int raw = connectLoopback(emulator.device().port);
    std::vector<uint8_t> frame;
    proto::encodeFrame(static_cast<uint8_t>(proto::Op::Hello), 1, 0, {}, frame);
    uint8_t identity[proto::kHeaderSize + proto::kIdentitySize];
    if (handle.get() == 0 || bare < 0 || raw < 0 ||
        ::send(raw, frame.data(), frame.size(), 0) < 0 ||
        !readExactly(raw, identity, sizeof identity)) {
        state.SkipWithError("setup failed");
        return;
    }
    uint32_t id = 1;
    Clock::duration library{}, byHand{}, pingPong{};
    const uint8_t request[kRequestSize] = {};
    uint8_t reply[kReplySize];
    for (auto _ : state) {
        auto start = Clock::now();
        uint32_t levels = 0;
        const bool ok = readAll(handle, levels) == kSuccess;
        library += Clock::now() - start;

        frame.clear();
        proto::encodeFrame(static_cast<uint8_t>(proto::Op::DioReadAll), ++id, 0, {}, frame);
        start = Clock::now();
        ::send(raw, frame.data(), frame.size(), MSG_NOSIGNAL);
        const bool rawOk = readExactly(raw, reply, kReplySize);
        byHand += Clock::now() - start;

        start = Clock::now();
        ::send(bare, request, sizeof request, MSG_NOSIGNAL);
        const bool bareOk = readExactly(bare, reply, kReplySize);
        pingPong += Clock::now() - start;
        if (!ok || !rawOk || !bareOk) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    const auto us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / state.iterations();
    };
    state.counters["library_us"] = us(library);
    state.counters["by_hand_us"] = us(byHand);
    state.counters["ping_pong_us"] = us(pingPong);
    state.counters["ratio_raw"] = us(library) / us(pingPong);
    state.counters["ratio_emulator"] = us(library) / us(byHand);
    ::close(raw);
    ::close(bare);
}
BENCHMARK(BM_OverheadRatio)->UseRealTime();

// One whole ScanForDevicesA per iteration; found = share of the devices listed.
void BM_Scan(benchmark::State &state) {
    const int devices = static_cast<int>(state.range(0));
    EmulatorProcess &emulator = emulatorOf(devices);
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);
    std::set<std::string> expected;
    for (const EmulatedDevice &device : emulator.devices())
        expected.insert(device.host);
    std::vector<char> buffer(64 * 1024);
    double found = 0;
    for (auto _ : state) {
        uint32_t required = 0;
        if (ScanForDevicesA(static_cast<uint32_t>(buffer.size()), buffer.data(), &required) != 0) {
            state.SkipWithError("scan failed");
            break;
        }
        size_t hits = 0;
        for (const std::string &line : linesOf(std::string(buffer.data(), required)))
            hits += expected.count(line);
        found += static_cast<double>(hits) / devices;
    }
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(100)->Arg(1000)->Iterations(5)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// How long after a probe the last of N devices' replies arrives: the measure
// behind the scan's fixed window.
void BM_LastReplyAfterProbe(benchmark::State &state) {
    const int devices = static_cast<int>(state.range(0));
    EmulatorProcess &emulator = emulatorOf(devices);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(emulator.discoveryPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::mt19937 random(42);
    double complete = 0;
    for (auto _ : state) {
        const uint32_t nonce = random();
        const auto probe = proto::encodeProbe(nonce);
        ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        std::set<std::string> serials;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                break;
            uint8_t datagram[64];
            const ssize_t got = ::recv(fd, datagram, sizeof datagram, 0);
            const auto reply = proto::decodeReply(std::span(datagram, got > 0 ? size_t(got) : 0));
            if (reply && reply->nonce == nonce && serials.insert(reply->serial).second &&
                serials.size() == static_cast<size_t>(devices))
                break;
        }
        complete += static_cast<double>(serials.size()) / devices;
    }
    state.counters["answered"] = benchmark::Counter(complete, benchmark::Counter::kAvgIterations);
    ::close(fd);
}
BENCHMARK(BM_LastReplyAfterProbe)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A call on a handle whose connection was lost: the library answers from the
// handle's state without touching the network.
void BM_DeadHandleCall(benchmark::State &state) {
    EmulatorProcess &emulator = emulatorOf(1);
    Handle handle(emulator.device().host);
    emulator.control("drop *");
    uint32_t levels = 0;
    if (readAll(handle, levels) != kAborted) {
        state.SkipWithError("the handle did not die");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAll(handle, levels));
    }
}
BENCHMARK(BM_DeadHandleCall);

} // namespace

int main(int argc, char **argv) {
    std::string why;
    if (!olvane::test::enterNetworkSandbox(why)) {
        std::fprintf(stderr,
                     "library_bench: no network namespace of our own (%s); a scan here "
                     "would probe real networks\n",
                     why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

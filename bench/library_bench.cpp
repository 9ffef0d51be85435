// The device library against the emulator over loopback, and where it stands:
// round trips beside hand-made frames to the same emulator, a bare TCP
// ping-pong of the same sizes and libmodbus reading one register; 16 clients
// at once; a device selector's scan of 1, 100 and 1000 devices; the fail-fast
// time of a dead handle. Runs inside a network namespace of its own (as the
// tests do), so the scans reach no real network.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Loopback.h"
#include "ModbusReply.h"
#include "NetworkSandbox.h"
#include "OlvaneClient.hpp"
#include "protocol/Discovery.h"
#include "protocol/Frame.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace olvane;
using namespace olvane::test;
namespace proto = olvane::protocol;

namespace {

using Clock = std::chrono::steady_clock;

// DIO_READ_ALL: a bare header out, a header and one word back.
constexpr size_t kRequestSize = proto::kHeaderSize;
constexpr size_t kReplySize = proto::kHeaderSize + 4;
// Enough sessions for the 16 clients of the throughput runs.
constexpr int kClients = 16;

EmulatorProcess &emulatorOf(int devices) {
    // No request log, as in service: a line written per request would be
    // timed with every call. The 16-client runs ask from 16 threads at once.
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<EmulatorProcess>> running;
    std::lock_guard lock(mutex);
    auto &slot = running[devices];
    if (!slot)
        slot = std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--devices", std::to_string(devices), "--inputs", "static",
                                     "--sessions", std::to_string(kClients + 4), "--log", ""});
    return *slot;
}

// A loopback server in a process of its own, as the emulator is, so that every
// kind of round trip crosses the same process boundary and the scheduler
// places all of them alike. Forked from main before the bench has threads;
// dies with the bench.
class ServerProcess {
public:
    using Run = std::function<void(int listener)>;

    explicit ServerProcess(const Run &run) {
        const int listener = bindLoopback(SOCK_STREAM, port_);
        ::listen(listener, kClients * 2);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            run(listener);
            ::_exit(0);
        }
        ::close(listener);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

int acceptClient(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// The floor any request/reply over loopback can reach: a process per
// connection answering every kRequestSize bytes with kReplySize bytes in
// blocking reads and sends, two system calls a round trip.
void servePingPong(int listener) {
    ::signal(SIGCHLD, SIG_IGN); // no zombies
    for (;;) {
        const int fd = acceptClient(listener);
        if (fd < 0)
            continue;
        if (::fork() == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(listener);
            uint8_t request[kRequestSize];
            const uint8_t reply[kReplySize] = {};
            while (readExactly(fd, request, sizeof request) &&
                   ::send(fd, reply, sizeof reply, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(kReplySize)) {
            }
            ::_exit(0);
        }
        ::close(fd);
    }
}

// The peer: a minimal libmodbus TCP server with one holding register,
// answering its clients one request at a time from a single thread.
void serveModbus(int listener) {
    bench::serveWithModbusReply(listener, modbus_mapping_new(0, 0, 1, 0));
}

// Started by main, before any thread.
std::unique_ptr<ServerProcess> pingPongServer;
std::unique_ptr<ServerProcess> modbusServer;

// A libmodbus client connected to the bench's server.
class ModbusClient {
public:
    ModbusClient() : context_(modbus_new_tcp("127.0.0.1", modbusServer->port())) {
        connected_ = context_ && modbus_connect(context_) == 0;
    }
    ~ModbusClient() {
        if (connected_)
            modbus_close(context_);
        modbus_free(context_);
    }
    ModbusClient(const ModbusClient &) = delete;
    ModbusClient &operator=(const ModbusClient &) = delete;

    bool connected() const { return connected_; }
    bool readRegister() {
        uint16_t value = 0;
        return modbus_read_registers(context_, 0, 1, &value) == 1;
    }

private:
    modbus_t *context_;
    bool connected_ = false;
};

// A connection to the emulator past its handshake, for frames made by hand.
class HandMadeClient {
public:
    HandMadeClient() : fd_(connectLoopback(emulatorOf(1).device().port)) {
        std::vector<uint8_t> hello;
        proto::encodeFrame(static_cast<uint8_t>(proto::Op::Hello), 1, 0, {}, hello);
        uint8_t identity[proto::kHeaderSize + proto::kIdentitySize];
        ready_ = fd_ >= 0 && ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) > 0 &&
                 readExactly(fd_, identity, sizeof identity);
    }
    ~HandMadeClient() { ::close(fd_); }
    HandMadeClient(const HandMadeClient &) = delete;
    HandMadeClient &operator=(const HandMadeClient &) = delete;

    bool ready() const { return ready_; }
    bool readAll() {
        request_.clear();
        proto::encodeFrame(static_cast<uint8_t>(proto::Op::DioReadAll), ++id_, 0, {}, request_);
        uint8_t reply[kReplySize];
        return ::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(request_.size()) &&
               readExactly(fd_, reply, sizeof reply);
    }

private:
    int fd_;
    bool ready_ = false;
    uint32_t id_ = 1;
    std::vector<uint8_t> request_;
};

class PingPongClient {
public:
    PingPongClient() : fd_(connectLoopback(pingPongServer->port())) {}
    ~PingPongClient() { ::close(fd_); }
    PingPongClient(const PingPongClient &) = delete;
    PingPongClient &operator=(const PingPongClient &) = delete;

    bool ready() const { return fd_ >= 0; }
    bool roundTrip() {
        const uint8_t request[kRequestSize] = {};
        uint8_t reply[kReplySize];
        return ::send(fd_, request, sizeof request, MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(kRequestSize) &&
               readExactly(fd_, reply, sizeof reply);
    }

private:
    int fd_;
};

bool libraryReadAll(uint32_t handle) {
    uint32_t levels = 0;
    return readAll(handle, levels) == code::Success;
}

void BM_LibraryReadAll(benchmark::State &state) {
    Handle handle(emulatorOf(1).device().host);
    if (handle.get() == 0) {
        state.SkipWithError("ConnectA failed");
        return;
    }
    for (auto _ : state) {
        if (!libraryReadAll(handle)) {
            state.SkipWithError("DIO_ReadAll failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryReadAll)->UseRealTime();
BENCHMARK(BM_LibraryReadAll)->Threads(kClients)->UseRealTime();

// The same frames by hand against the same emulator: the library's own share.
void BM_HandMadeFramesToEmulator(benchmark::State &state) {
    HandMadeClient client;
    if (!client.ready()) {
        state.SkipWithError("no handshake");
        return;
    }
    for (auto _ : state) {
        if (!client.readAll()) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandMadeFramesToEmulator)->UseRealTime();

void BM_RawTcpPingPong(benchmark::State &state) {
    PingPongClient client;
    for (auto _ : state) {
        if (!client.roundTrip()) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

// The peer: one holding register through libmodbus, from one client or 16 at
// once against the same single-threaded server.
void BM_LibmodbusReadRegister(benchmark::State &state) {
    ModbusClient client;
    if (!client.connected()) {
        state.SkipWithError("modbus_connect failed");
        return;
    }
    for (auto _ : state) {
        if (!client.readRegister()) {
            state.SkipWithError("modbus_read_registers failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibmodbusReadRegister)->UseRealTime();
BENCHMARK(BM_LibmodbusReadRegister)->Threads(kClients)->UseRealTime();

// Quartiles of a sample (sorted in place).
std::array<double, 3> quartiles(std::vector<double> &sample) {
    std::sort(sample.begin(), sample.end());
    const auto at = [&](double q) { return sample[static_cast<size_t>(q * (sample.size() - 1))]; };
    return {at(0.25), at(0.5), at(0.75)};
}

// The four round trips side by side: each benchmark iteration is one block of
// kBlockCalls calls of each kind, the kinds in a rotating order, so that a
// machine whose speed drifts (shared cores, CPU placement) still yields fair
// ratios. Counters: median microseconds per call of each kind, and quartiles
// (q1, median, q3) of the per-block ratios of the library to each other kind.
void BM_InterleavedBlocks(benchmark::State &state) {
    constexpr int kBlockCalls = 200;
    Handle handle(emulatorOf(1).device().host);
    HandMadeClient handMade;
    PingPongClient pingPong;
    ModbusClient modbus;
    if (handle.get() == 0 || !handMade.ready() || !pingPong.ready() || !modbus.connected()) {
        state.SkipWithError("setup failed");
        return;
    }
    enum Kind { Library, HandMade, Raw, Modbus, kKinds };
    const char *names[kKinds] = {"library", "hand_made", "raw", "libmodbus"};
    const std::function<bool()> calls[kKinds] = {
        [&] { return libraryReadAll(handle); },
        [&] { return handMade.readAll(); },
        [&] { return pingPong.roundTrip(); },
        [&] { return modbus.readRegister(); },
    };
    std::array<std::vector<double>, kKinds> perCall;
    int block = 0;
    for (auto _ : state) {
        std::array<double, kKinds> us{};
        for (int k = 0; k < kKinds; ++k) {
            const int kind = (k + block) % kKinds;
            const auto start = Clock::now();
            for (int i = 0; i < kBlockCalls; ++i) {
                if (!calls[kind]()) {
                    state.SkipWithError("a round trip failed");
                    return;
                }
            }
            us[kind] = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       kBlockCalls;
        }
        for (int kind = 0; kind < kKinds; ++kind)
            perCall[kind].push_back(us[kind]);
        ++block;
    }
    for (int kind = 0; kind < kKinds; ++kind) {
        std::vector<double> copy = perCall[kind];
        state.counters[std::string(names[kind]) + "_us"] = quartiles(copy)[1];
    }
    for (int kind = HandMade; kind < kKinds; ++kind) {
        std::vector<double> ratios;
        for (size_t b = 0; b < perCall[Library].size(); ++b)
            ratios.push_back(perCall[Library][b] / perCall[kind][b]);
        const auto q = quartiles(ratios);
        const std::string name = std::string("ratio_") + names[kind];
        state.counters[name + "_q1"] = q[0];
        state.counters[name] = q[1];
        state.counters[name + "_q3"] = q[2];
    }
}
BENCHMARK(BM_InterleavedBlocks)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1, 100 and 1000 devices, five whole scans each.
void deviceCounts(benchmark::internal::Benchmark *b) {
    b->Arg(1)->Arg(100)->Arg(1000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A scan as the tree's programs run it (olvane::client::scanHosts: a
// 1024-character buffer first, then twice what the library said it needs). Counters: calls per
// scan, the share of devices found, the share found more than once, and the library's CPU time per
// device.
void BM_SelectorScan(benchmark::State &state) {
    const int devices = static_cast<int>(state.range(0));
    EmulatorProcess &emulator = emulatorOf(devices);
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);
    std::set<std::string> expected;
    for (const EmulatedDevice &device : emulator.devices())
        expected.insert(device.host);
    double found = 0, repeated = 0, calls = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto scan = olvane::client::scanHosts();
        calls += scan.calls;
        if (scan.code != code::Success) {
            state.SkipWithError("scan failed");
            return;
        }
        cpu += processCpuSeconds() - cpuStart;
        const std::multiset<std::string> lines(scan.hosts.begin(), scan.hosts.end());
        size_t hits = 0;
        for (const std::string &host : expected)
            hits += lines.count(host) > 0;
        found += static_cast<double>(hits) / devices;
        repeated +=
            static_cast<double>(lines.size() - std::set(lines.begin(), lines.end()).size()) /
            devices;
    }
    using benchmark::Counter;
    state.counters["calls"] = Counter(calls, Counter::kAvgIterations);
    state.counters["found"] = Counter(found, Counter::kAvgIterations);
    state.counters["repeated"] = Counter(repeated, Counter::kAvgIterations);
    state.counters["cpu_us_per_device"] = Counter(cpu * 1e6 / devices, Counter::kAvgIterations);
}
BENCHMARK(BM_SelectorScan)->Apply(deviceCounts);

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
BENCHMARK(BM_LastReplyAfterProbe)->Apply(deviceCounts);

// A call on a handle whose connection was lost: the library answers from the
// handle's state without touching the network.
void BM_DeadHandleCall(benchmark::State &state) {
    EmulatorProcess &emulator = emulatorOf(1);
    Handle handle(emulator.device().host);
    emulator.control("drop *");
    uint32_t levels = 0;
    if (readAll(handle, levels) != code::ConnectionAborted) {
        state.SkipWithError("the handle did not die");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(handle, levels));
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
    pingPongServer = std::make_unique<ServerProcess>(servePingPong);
    modbusServer = std::make_unique<ServerProcess>(serveModbus);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    modbusServer.reset();
    pingPongServer.reset();
    return 0;
}

// Secured sessions against plain ones, side by side in one run: DIO_ReadAll
// as the median of interleaved block ratios, beside the least a secured call
// can cost (the plain call plus OpenSSL's own work for its four records, in
// memory, alone and between plain calls); the median secured ConnectA on
// loopback, and the device's memory per secured session (500 sessions, RSS).
// Plain and secured take turns first in each block and each connect. Every
// process runs on one core (--core N, OLVANE_BENCH_CORE, or the first core
// taskset allows), so placement does not decide the figures.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Pinning.h"
#include "ProcessStatus.h"
#include "TlsInMemory.h"
#include "protocol/Frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace olvane;
using namespace olvane::test;
using Clock = std::chrono::steady_clock;

namespace {

// Compares a plain and a keyed emulator that otherwise run with the same options, in three stages.
// First come alternating blocks of reads over one session each, set against the cost of the TLS
// work measured in memory. Then connects alternate between the two devices, and last many secured
// sessions are held open while the keyed device's resident memory is read. The key files tie the
// setup together: the device's file must exist before its emulator starts, and the client's file
// needs the host which that emulator reports.
constexpr int kBlocks = 21;
constexpr int kCallsPerBlock = 2000;
constexpr int kConnects = 200;
constexpr int kSessions = 500;

double median(std::vector<double> v) {
    // Works on a copy and needs at least one value. For an even count it takes the upper of the
    // two middle values: index 100 of 200 connects, and index 10 of 21 blocks.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double secondsForReads(uint32_t handle) {
    const auto start = Clock::now();
    uint32_t levels = 0;
    for (int i = 0; i < kCallsPerBlock; ++i) {
        if (readAll(handle, levels) != code::Success) {
            std::fprintf(stderr, "DIO_ReadAll failed\n");
            std::exit(1);
        }
    }
    // This is the time of the whole block; callers divide by kCallsPerBlock, so 0.05 s becomes 25
    // us a call.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const std::string &path, const std::string &text) {
    // Mode 0600 keeps the key files readable by their owner alone. A short write is treated as a
    // failure, since a truncated key would not match its counterpart.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv) {
    const int core = bench::pinToChosenCore(argc, argv);
    if (core < 0)
        return 1;
    std::printf("every process on core %d\n", core);
    char pattern[] = "/tmp/olvane-secured-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string secret(64, 'a');
    writeFile(dir + "/device.keys", "bench operator " + secret + "\n");
    EmulatorProcess plain({"--log", "", "--sessions", "1000"});
    EmulatorProcess keyed({"--log", "", "--sessions", "1000", "--keys", dir + "/device.keys"});
    writeFile(dir + "/client.keys", keyed.device().host + " bench " + secret + "\n");
    ::setenv("OLVANE_KEYS", (dir + "/client.keys").c_str(), 1);

    {
        Handle p(plain.device().host);
        Handle s(keyed.device().host);
        if (!p.get() || !s.get()) {
            std::fprintf(stderr, "connect failed: %u\n", GetLastError());
            return 1;
        }
        std::vector<double> ratios, plainTimes, securedTimes;
        for (int b = 0; b < kBlocks; ++b) {
            if (b % 2 == 0) {
                plainTimes.push_back(secondsForReads(p));
                securedTimes.push_back(secondsForReads(s));
            } else {
                securedTimes.push_back(secondsForReads(s));
                plainTimes.push_back(secondsForReads(p));
            }
            ratios.push_back(securedTimes.back() / plainTimes.back());
        }
        std::printf("DIO_ReadAll secured/plain: median of %d block ratios %.3f (blocks of %d; "
                    "median call %.1f us secured, %.1f us plain)\n",
                    kBlocks, median(ratios), kCallsPerBlock,
                    median(securedTimes) / kCallsPerBlock * 1e6,
                    median(plainTimes) / kCallsPerBlock * 1e6);
        // DIO_ReadAll: a header alone, and a header with the levels.
        const double tls = bench::tlsExchangeMicros(kBlocks, kCallsPerBlock, protocol::kHeaderSize,
                                                    protocol::kHeaderSize + 4);
        const double plainCall = median(plainTimes) / kCallsPerBlock * 1e6;
        std::printf("OpenSSL alone, in memory: %.1f us a request and reply; the least a secured "
                    "call can cost is then %.3f x a plain one\n",
                    tls, (plainCall + tls) / plainCall);
        // The caches a real call leaves behind: a plain call before each exchange.
        const double tlsBetween = bench::tlsExchangeBetweenMicros(
            kBlocks, kCallsPerBlock, protocol::kHeaderSize, protocol::kHeaderSize + 4, [&p] {
                uint32_t levels = 0;
                (void)readAll(p, levels);
            });
        std::printf("OpenSSL alone, between plain calls: %.1f us a request and reply; the least "
                    "a secured call can cost is then %.3f x a plain one\n",
                    tlsBetween, (plainCall + tlsBetween) / plainCall);
    }

    std::vector<double> plainConnect, securedConnect;
    for (int i = 0; i < kConnects; ++i) {
        const std::pair<EmulatorProcess *, std::vector<double> *> kinds[] = {
            {&plain, &plainConnect}, {&keyed, &securedConnect}};
        for (int k = 0; k < 2; ++k) {
            const auto [emu, times] = kinds[(k + i) % 2];
            const auto start = Clock::now();
            const uint32_t h = ConnectA(emu->device().host.c_str(), 0);
            times->push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!h) {
                std::fprintf(stderr, "connect failed: %u\n", GetLastError());
                return 1;
            }
            Disconnect(h);
        }
    }
    std::printf("ConnectA median: secured %.3f ms, plain %.3f ms (%d each)\n",
                median(securedConnect), median(plainConnect), kConnects);
    const bench::HandshakeMicros steps = bench::tlsHandshakeMicros(kConnects);
    std::printf("OpenSSL alone, a whole handshake in memory: %.3f ms (client hello %.3f, server "
                "answer %.3f, client Finished %.3f)\n",
                steps.whole / 1000, steps.hello / 1000, steps.answer / 1000, steps.finish / 1000);

    const long before = static_cast<long>(bench::statusValue(keyed.pid(), "VmRSS"));
    std::vector<uint32_t> handles;
    for (int i = 0; i < kSessions; ++i) {
        const uint32_t h = ConnectA(keyed.device().host.c_str(), 0);
        if (!h) {
            std::fprintf(stderr, "session %d: connect failed: %u\n", i, GetLastError());
            break;
        }
        handles.push_back(h);
    }
    const long after = static_cast<long>(bench::statusValue(keyed.pid(), "VmRSS"));
    std::printf("device RSS: %ld KiB idle, %ld KiB with %zu secured sessions: %.1f KiB each\n",
                before, after, handles.size(),
                static_cast<double>(after - before) / static_cast<double>(handles.size()));
    for (const uint32_t h : handles)
        Disconnect(h);
    ::unlink((dir + "/device.keys").c_str());
    ::unlink((dir + "/client.keys").c_str());
    ::rmdir(dir.c_str());
    return 0;
}

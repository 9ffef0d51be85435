// Watching lines through DIO_WaitChange beside polling them as the windows do
// (DIO_ReadDirection and DIO_ReadAll every 100 ms), against olvane-device on
// loopback:
//   latency   from a write by one client to the moment a watcher knows of it
//             (median, p99), waiting vs polling;
//   cpu       the device's CPU with 100 idle watchers (waits of 2 s, as the
//             MQTT bridge makes them, and of 200 ms) vs 100 pollers;
//   masked    DIO_WriteMasked beside DIO_WriteAll, in interleaved blocks, as
//             the ratio of the medians;
//   stream    one subscriber (STATE_Next) while another client makes 10 000
//             changes a second: every change told or counted as lost;
//   memory    the device's RSS with 1000 subscribed sessions that never read
//             while changes go on, beside one with 1000 idle sessions.
// Run as: taskset -c 0 <build>/bench/watch_bench [rounds]
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryCalls.h"
#include "ProcessStatus.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace olvane;
using namespace olvane::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollPeriod = 100ms; // the windows' poll
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kShortWaitMs = 200;
constexpr int kClients = 100;
constexpr auto kCpuWindow = 5s;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// A write of line 0 to the moment a watcher sees it, `rounds` times. The
// writes come at random moments, so a poll's phase is not favoured.
std::vector<double> changeLatency(const EmulatedDevice &device, int rounds, bool waiting) {
    Handle writer(device.host);
    Handle watcher(device.host);
    configure(writer, 0, 0xFFFE); // line 0 the one output
    std::atomic<int64_t> writtenAt{0};
    std::atomic<bool> done{false};
    std::vector<double> latencies; // the observer's until it is joined
    std::atomic<size_t> seenCount{0};
    std::thread observer([&] {
        uint32_t known = 0;
        readAll(watcher, known);
        auto nextPoll = Clock::now();
        while (!done) {
            uint32_t now = known;
            if (waiting) {
                if (waitChange(watcher, now, kWaitMs) != code::Success)
                    return;
            } else {
                std::this_thread::sleep_until(nextPoll);
                nextPoll += kPollPeriod;
                uint32_t dir = 0;
                readDirection(watcher, dir);
                if (readAll(watcher, now) != code::Success)
                    return;
            }
            if (now != known) {
                const auto seen = Clock::now().time_since_epoch().count();
                latencies.push_back(ms(Clock::duration(seen - writtenAt.load())));
                ++seenCount;
                known = now;
            }
        }
    });
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(0, 100);
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)) + 20ms);
        const size_t before = seenCount;
        writtenAt = Clock::now().time_since_epoch().count();
        writeMasked(writer, 1, (i & 1) ? 0 : 1);
        const auto giveUp = Clock::now() + 2s;
        while (seenCount == before && Clock::now() < giveUp)
            std::this_thread::sleep_for(100us);
    }
    done = true;
    observer.join();
    return latencies;
}

struct Load {
    double cpuPercent;
    double requestsPerSecond;
    int failedClients; // could not connect or had a call fail: left out
};

// The device's CPU while kClients clients watch with waits of waitMs (or
// poll, with 0) and nothing moves, and the requests they make.
Load deviceLoad(EmulatorProcess &emulator, uint32_t waitMs) {
    const bool waiting = waitMs > 0;
    std::atomic<bool> done{false};
    std::atomic<long> requests{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    std::atomic<int> connected{0};
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            Handle handle(emulator.device().host);
            uint32_t levels = 0;
            ++connected;
            if (handle.get() == 0 || readAll(handle, levels) != code::Success) {
                ++failed;
                return;
            }
            while (!done) {
                uint32_t ok = code::Success;
                if (waiting) {
                    uint32_t now = levels;
                    ok = waitChange(handle, now, waitMs);
                    ++requests;
                } else {
                    const auto next = Clock::now() + kPollPeriod;
                    uint32_t word = 0;
                    ok = readDirection(handle, word) | readAll(handle, word);
                    requests += 2;
                    std::this_thread::sleep_until(next);
                }
                if (ok != code::Success) {
                    ++failed;
                    return;
                }
            }
        });
    }
    while (connected < kClients)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(500ms); // settle
    const double before = bench::cpuSeconds(emulator.pid());
    const long requestsBefore = requests;
    std::this_thread::sleep_for(kCpuWindow);
    const double used = bench::cpuSeconds(emulator.pid()) - before;
    const long made = requests - requestsBefore;
    done = true;
    for (auto &c : clients)
        c.join();
    const double seconds = std::chrono::duration<double>(kCpuWindow).count();
    return {100.0 * used / seconds, static_cast<double>(made) / seconds, failed.load()};
}

// Blocks of calls of each kind in turn; the median call time of each kind.
void maskedVersusWriteAll(const EmulatedDevice &device) {
    Handle handle(device.host);
    configure(handle, 0, 0);
    constexpr int kBlocks = 40;
    constexpr int kCalls = 500;
    std::vector<double> masked;
    std::vector<double> all;
    std::vector<double> ratios;
    for (int block = 0; block < kBlocks; ++block) {
        for (const bool isMasked : {true, false}) {
            std::vector<double> times;
            for (int i = 0; i < kCalls; ++i) {
                const auto start = Clock::now();
                if (isMasked)
                    writeMasked(handle, 1u << (i & 15), (i & 16) ? 0xFFFF : 0);
                else
                    writeAll(handle, static_cast<uint32_t>(i));
                times.push_back(ms(Clock::now() - start) * 1000.0);
            }
            (isMasked ? masked : all).push_back(quantile(times, 0.5));
        }
        ratios.push_back(masked.back() / all.back());
    }
    std::printf("masked write: median %.1f us, DIO_WriteAll median %.1f us; "
                "ratio of medians per block: median %.3f (quartiles %.3f .. %.3f), %d blocks of %d "
                "calls each, interleaved\n",
                quantile(masked, 0.5), quantile(all, 0.5), quantile(ratios, 0.5),
                quantile(ratios, 0.25), quantile(ratios, 0.75), kBlocks, kCalls);
}

// One subscriber while a writer makes `rate` changes a second for `seconds`.
void streamAtRate(int rate, int seconds) {
    EmulatorProcess emulator({"--inputs", "static", "--log", ""});
    Handle writer(emulator.device().host);
    Handle reader(emulator.device().host);
    if (STATE_Subscribe(reader) != code::Success) {
        std::printf("stream: STATE_Subscribe failed\n");
        return;
    }
    std::atomic<bool> done{false};
    uint64_t frames = 0;
    uint64_t lost = 0;
    uint64_t lastLatch = 0;
    uint64_t gaps = 0;
    std::thread subscriber([&] {
        uint64_t sequence = 0;
        for (int idle = 0; idle < 3;) {
            uint64_t words[OLVANE_STATE_WORDS] = {};
            uint32_t count = OLVANE_STATE_WORDS;
            double volts[4] = {};
            uint32_t voltCount = 4;
            const uint32_t rc = STATE_Next(reader, 100, words, &count, volts, &voltCount);
            if (rc == code::Timeout) {
                idle += done ? 1 : 0;
                continue;
            }
            if (rc != code::Success)
                return;
            if (sequence != 0 && words[OLVANE_STATE_SEQUENCE] != sequence + 1)
                ++gaps;
            if (sequence != 0) {
                ++frames;
                lost += words[OLVANE_STATE_LOST];
            }
            sequence = words[OLVANE_STATE_SEQUENCE];
            lastLatch = words[OLVANE_STATE_LATCH];
        }
    });
    const int total = std::min(rate * seconds, 0xFFFF); // the latch's 16 bits
    const auto every = std::chrono::nanoseconds(1000000000LL / rate);
    const auto t0 = Clock::now();
    auto next = t0;
    int made = 0;
    for (int i = 1; i <= total; ++i) {
        // A latch word that differs from the last, so each write is a change.
        if (writeAll(writer, static_cast<uint32_t>(i)) == code::Success)
            ++made;
        next += every;
        if (Clock::now() < next)
            std::this_thread::sleep_until(next);
    }
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    subscriber.join();
    const int changes = made;
    const auto previous = static_cast<uint64_t>(total);
    std::printf("stream at %.0f changes/s for %.1f s: %d changes, %llu frames, %llu lost and "
                "reported, %lld neither (sequence gaps %llu); last latch 0x%04llX as written: "
                "%s\n",
                changes / span, span, changes, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(lost),
                static_cast<long long>(changes) - static_cast<long long>(frames + lost),
                static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(lastLatch),
                lastLatch == previous ? "yes" : "no");
}

// The device's RSS with `sessions` sessions, subscribed (never reading) or
// idle, after `writes` changes of its inputs (the control port: no session).
double sessionsRss(int sessions, bool subscribed, int writes) {
    EmulatorProcess emulator(
        {"--inputs", "static", "--log", "", "--sessions", std::to_string(sessions)});
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < sessions; ++i) {
        auto client = std::make_unique<FrameClient>(emulator.device().port);
        if (!client->hello())
            break;
        if (subscribed && !client->call(protocol::Op::StateSubscribe))
            break;
        clients.push_back(std::move(client));
    }
    const std::string serial = emulator.device().serial;
    for (int i = 1; i <= writes; ++i)
        emulator.control("inputs " + serial + " " + std::to_string(i & 0xFFFF));
    // Every change told by now: the control port answers after the device.
    return bench::statusMiB(emulator.pid(), "VmRSS");
}

int streamFigures() {
    streamAtRate(10000, 3);
    constexpr int kSessions = 1000;
    const double idle = sessionsRss(kSessions, false, 5000);
    const double subscribed = sessionsRss(kSessions, true, 5000);
    std::printf("device RSS with %d sessions after 5000 changes: idle %.1f MiB, subscribed and "
                "never reading %.1f MiB (%.2fx)\n",
                kSessions, idle, subscribed, subscribed / idle);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // A thousand sessions of our own below.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // --stream: the change stream's figures alone.
    const bool streamOnly = argc > 1 && std::string(argv[1]) == "--stream";
    const int rounds = argc > 1 && !streamOnly ? std::max(10, std::atoi(argv[1])) : 100;
    if (streamOnly)
        return streamFigures();
    EmulatorProcess emulator(
        {"--inputs", "static", "--sessions", std::to_string(kClients + 4), "--log", ""});
    const EmulatedDevice &device = emulator.device();

    const auto waited = changeLatency(device, rounds, true);
    const auto polled = changeLatency(device, rounds, false);
    std::printf("change to client, %d changes: wait-for-change median %.3f ms, p99 %.3f ms; "
                "100 ms poll median %.3f ms, p99 %.3f ms (%zu/%zu seen)\n",
                rounds, quantile(waited, 0.5), quantile(waited, 0.99), quantile(polled, 0.5),
                quantile(polled, 0.99), waited.size(), polled.size());

    std::printf("device with %d clients and no change, over %lld s each:\n", kClients,
                static_cast<long long>(kCpuWindow.count()));
    for (const uint32_t waitMs : {kWaitMs, kShortWaitMs, 0u}) {
        const Load load = deviceLoad(emulator, waitMs);
        const std::string what =
            waitMs > 0 ? "waits of " + std::to_string(waitMs) + " ms" : "polling every 100 ms";
        std::printf("  %-20s %.2f %% CPU (%.0f requests/s, %d clients failed)\n", what.c_str(),
                    load.cpuPercent, load.requestsPerSecond, load.failedClients);
    }

    maskedVersusWriteAll(device);
    return streamFigures();
}

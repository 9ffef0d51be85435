// What the fail-safe features cost and how well they keep time, against
// olvane-device on loopback:
//   last      DIO_WriteAll on a device that keeps its last state (every line
//             `last`, a state folder) beside one that keeps none, in
//             interleaved blocks, as the ratio of the medians; and how many
//             times the state file was saved meanwhile.
//   pulse     20 ms pulses under 8 reading clients: the error of each
//             pulse's length where it happens, on the device (its restore
//             written less the moment it was due, from the control port's
//             `pulses`), and the end as a waiting client sees it.
//   trip      the watchdog's timeout to the safe value on the control port.
// Run as: taskset -c 0 <build>/bench/failsafe_bench
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "TempDir.h"
#include "protocol/Shape.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace olvane;
using namespace olvane::test;
using Clock = std::chrono::steady_clock;

namespace {

double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The median of `calls` writes, each to a new latch.
double writeMedian(uint32_t handle, int calls, uint32_t &latch) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        uint32_t data = ++latch & olvane::protocol::kLineMask;
        const auto start = Clock::now();
        DIO_WriteAll(handle, &length, &data);
        times.push_back(us(Clock::now() - start));
    }
    return quantile(times, 0.5);
}

void writeWithLastBesideWithout() {
    TempDir temp;
    const std::string folder = temp.path() + "/state";
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> lastArgs = {"--inputs", "static", "--log", "", "--state-dir", folder};
    for (int line = 0; line < olvane::protocol::kLineCount; ++line)
        lastArgs.insert(lastArgs.end(), {"--start", std::to_string(line) + "=last"});
    EmulatorProcess keeping(lastArgs);
    EmulatorProcess plain({"--inputs", "static", "--log", ""});
    Handle withLast(keeping.device().host);
    Handle without(plain.device().host);
    for (const uint32_t handle : {withLast.get(), without.get()})
        configure(handle, 0, 0);
    constexpr int kBlocks = 40;
    constexpr int kCalls = 500;
    std::vector<double> last;
    std::vector<double> none;
    std::vector<double> ratios;
    uint32_t latch = 0;
    const auto start = Clock::now();
    for (int block = 0; block < kBlocks; ++block) {
        last.push_back(writeMedian(withLast, kCalls, latch));
        none.push_back(writeMedian(without, kCalls, latch));
        ratios.push_back(last.back() / none.back());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("DIO_WriteAll with last kept: median %.1f us, without: median %.1f us; ratio of "
                "medians per block: median %.3f (quartiles %.3f .. %.3f), %d blocks of %d calls "
                "each, interleaved, over %.1f s\n",
                quantile(last, 0.5), quantile(none, 0.5), quantile(ratios, 0.5),
                quantile(ratios, 0.25), quantile(ratios, 0.75), kBlocks, kCalls, seconds);
}

uint32_t waitFor(uint32_t handle, uint32_t from, uint32_t timeoutMs) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = from;
    DIO_WaitChange(handle, &length, &levels, timeoutMs);
    return levels;
}

// 20 ms pulses of line 0 under load: each one's end error on the device, and
// the moment a waiting client sees it end.
void pulseEndError() {
    EmulatorProcess emu({"--inputs", "static", "--log", "", "--sessions", "16"});
    Handle handle(emu.device().host);
    Handle watcher(emu.device().host);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t data = 0;
    uint32_t direction = 0xFFFE;
    DIO_Configure(handle, &length, &data, &direction);
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i) {
        load.emplace_back([&] {
            Handle h(emu.device().host);
            uint32_t levels = 0;
            while (!done)
                readAll(h, levels);
        });
    }
    constexpr auto kLength = std::chrono::milliseconds(20);
    std::vector<double> seen;
    std::vector<double> onDevice;
    const auto pulses = [&] { return emu.stateJson(emu.device().serial)["pulses"]; };
    for (int i = 0; i < 300; ++i) {
        const uint64_t ended = pulses()["ended"].get<uint64_t>();
        uint32_t mask = 1;
        uint32_t levels = 1;
        const auto start = Clock::now();
        if (DIO_Pulse(handle, &length, &mask, &levels, kLength.count()) != 0)
            break;
        // The line is high once the call returns; wait for it to fall.
        uint32_t now = waitFor(watcher, 1, 1000);
        while ((now & 1) != 0 && Clock::now() - start < std::chrono::seconds(2))
            now = waitFor(watcher, now, 1000);
        seen.push_back(us(Clock::now() - start - kLength) / 1000.0);
        const auto after = pulses();
        if (after["ended"].get<uint64_t>() == ended + 1)
            onDevice.push_back(after["last_end_error_us"].get<double>() / 1000.0);
    }
    done = true;
    for (auto &t : load)
        t.join();
    if (onDevice.empty() || seen.empty()) {
        std::printf("pulse: no pulse ended\n");
        return;
    }
    std::printf("pulse end error on the device, 20 ms pulses under 8 reading clients: p50 %.3f "
                "ms, p99 %.3f ms, max %.3f ms (%zu pulses)\n",
                quantile(onDevice, 0.5), quantile(onDevice, 0.99), quantile(onDevice, 1.0),
                onDevice.size());
    std::printf("pulse end seen by a waiting client: error p50 %.2f ms, p99 %.2f ms (%zu pulses; "
                "from the call's start, so the call's own round trip and the wait's reply are "
                "in it)\n",
                quantile(seen, 0.5), quantile(seen, 0.99), seen.size());
}

// From the watchdog's timeout (the last operator request + 100 ms) to the
// moment the control port shows the safe value: on a device without keys
// every session feeds it, so nothing but the control port may look.
void tripLatency() {
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        EmulatorProcess emu(
            {"--inputs", "static", "--log", "", "--watchdog-ms", "100", "--safe", "0=high"});
        Handle handle(emu.device().host);
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        uint32_t data = 0;
        uint32_t direction = 0xFFFE;
        DIO_Configure(handle, &length, &data, &direction);
        const auto fed = Clock::now();
        uint32_t latch = 0;
        while ((latch & 1) == 0 && Clock::now() - fed < std::chrono::seconds(2))
            latch = emu.stateJson(emu.device().serial)["latch"].get<uint32_t>();
        latencies.push_back(us(Clock::now() - fed) / 1000.0 - 100.0);
    }
    std::printf("watchdog trip, timeout 100 ms, to the safe value seen on the control port: "
                "latency p50 %.2f ms, p99 %.2f ms (%zu trips; from the last request's reply, "
                "control port round trip in it)\n",
                quantile(latencies, 0.5), quantile(latencies, 0.99), latencies.size());
}

} // namespace

int main() {
    writeWithLastBesideWithout();
    pulseEndError();
    tripLatency();
    return 0;
}

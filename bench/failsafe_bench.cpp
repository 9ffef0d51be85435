// What the fail-safe features cost and how well they keep time, against
// olvane-device on loopback:
//   last      DIO_WriteAll on a device that keeps its last state (every line
//             `last`, a state folder) beside one that keeps none, in
//             interleaved blocks, as the ratio of the medians; and how many
//             times the state file was saved meanwhile.
// Run as: taskset -c 0 <build>/bench/failsafe_bench
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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
        uint32_t data = ++latch & 0xFFFF;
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
    for (int line = 0; line < 16; ++line)
        lastArgs.insert(lastArgs.end(), {"--start", std::to_string(line) + "=last"});
    EmulatorProcess keeping(lastArgs);
    EmulatorProcess plain({"--inputs", "static", "--log", ""});
    Handle withLast(keeping.device().host);
    Handle without(plain.device().host);
    for (const uint32_t handle : {withLast.get(), without.get()}) {
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        uint32_t data = 0;
        uint32_t direction = 0;
        DIO_Configure(handle, &length, &data, &direction);
    }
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

} // namespace

int main() {
    writeWithLastBesideWithout();
    return 0;
}

// olvane-device under load: requests per second with concurrent clients over
// loopback, and the emulator's peak memory (VmHWM) with many connections.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "ProcessStatus.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

using namespace olvane;
using namespace olvane::test;

namespace {

EmulatorProcess &emulator() {
    // One emulator for the whole run, as a user would have it; no request log.
    static EmulatorProcess emu({"--sessions", "1000", "--inputs", "static", "--log", ""});
    return emu;
}

void reportMemory(benchmark::State &state) {
    state.counters["emulator_VmHWM_MiB"] = bench::statusMiB(emulator().pid(), "VmHWM");
    state.counters["emulator_VmRSS_MiB"] = bench::statusMiB(emulator().pid(), "VmRSS");
}

// Each thread is one client with its own session, reading all lines in a loop.
void BM_ReadAllRoundTrips(benchmark::State &state) {
    FrameClient client(emulator().device().port);
    if (!client.hello()) {
        state.SkipWithError("HELLO failed");
        return;
    }
    for (auto _ : state) {
        const auto reply = client.call(protocol::Op::DioReadAll);
        if (!reply || reply->header.status != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        reportMemory(state);
}
BENCHMARK(BM_ReadAllRoundTrips)->Threads(1)->Threads(16)->UseRealTime();

// Many idle sessions plus one busy client: memory per connection stays small.
void BM_ManyConnections(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<FrameClient>(emulator().device().port));
        if (!clients.back()->hello()) {
            state.SkipWithError("HELLO failed");
            return;
        }
    }
    for (auto _ : state)
        for (auto &c : clients)
            benchmark::DoNotOptimize(c->call(protocol::Op::Ping));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
    reportMemory(state);
}
BENCHMARK(BM_ManyConnections)->Arg(500)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

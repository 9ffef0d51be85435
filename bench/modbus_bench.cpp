// The device's Modbus face against libmodbus's own server (modbus_reply, the
// bench's modbus_reference_server), both read by libmodbus's client: 16
// coils a call, one client, rounds alternating between the two so drift
// hits both alike (the three kinds in a rotating order); the ratio per round
// with its quartiles, and the same read on our own protocol (DIO_ReadAll
// through the library) beside it. Then 16 masters at once on each server:
// requests per second.
// Every process runs on one core: --core N, OLVANE_BENCH_CORE, or the first
// core taskset allows.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Pinning.h"
#include "protocol/Shape.h"

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

using namespace olvane::test;
using Clock = std::chrono::steady_clock;

namespace {

// Times the same 16-coil read on two Modbus servers through one shared client path, then adds a
// library read of the same device for scale. main pins itself to one core, starts both servers,
// and runs timeCalls on each target in turn within every round, so each round yields one value per
// vector and its ratios compare neighbours in time. quartiles reduces those vectors for printing.
// After the single-client connections are closed, requestsPerSecond loads one server at a time
// with a thread per master.
constexpr int kRounds = 21;
constexpr int kCallsPerRound = 2000;
constexpr int kMasters = 16;
constexpr auto kThroughputTime = std::chrono::seconds(3);

// Creating the context opens no connection; modbus_connect does that. The result is never null,
// because a failure ends the process, and the caller has to pass it to modbus_close and then
// modbus_free.
modbus_t *connectMaster(uint16_t port) {
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "cannot connect to Modbus port %u\n", port);
        std::exit(1);
    }
    return ctx;
}

// Mean microseconds a call of `calls` calls.
template <typename Call> double timeCalls(Call call) {
    // The clock is read once before and once after the whole loop, so its cost is spread over 2000
    // calls: a loop of 50 ms gives 25 us a call. A failed call ends the run, since its time would
    // distort the mean.
    const auto start = Clock::now();
    for (int i = 0; i < kCallsPerRound; ++i)
        if (!call()) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCallsPerRound;
}

bool readCoils(modbus_t *ctx) {
    uint8_t bits[olvane::protocol::kLineCount];
    return modbus_read_bits(ctx, 0, olvane::protocol::kLineCount, bits) ==
           olvane::protocol::kLineCount;
}

struct Quartiles {
    double q1, median, q3;
};

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must hold at least one
// value.
Quartiles quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The index is rounded down without interpolation; with 21 rounds it falls exactly on 5, 10
    // and 15.
    const auto at = [&](double q) { return v[static_cast<size_t>(q * double(v.size() - 1))]; };
    return {at(0.25), at(0.5), at(0.75)};
}

double requestsPerSecond(uint16_t port) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> masters;
    for (int i = 0; i < kMasters; ++i)
        masters.emplace_back([&] {
            modbus_t *ctx = connectMaster(port);
            long mine = 0;
            // The flag carries no other data, so relaxed order is enough. A failed read also ends
            // this master's loop, and its count so far is kept.
            while (!stop.load(std::memory_order_relaxed) && readCoils(ctx))
                ++mine;
            // Added once per thread, which keeps the masters from contending for the shared
            // counter while they are being measured.
            done += mine;
            modbus_close(ctx);
            modbus_free(ctx);
        });
    const auto start = Clock::now();
    std::this_thread::sleep_for(kThroughputTime); // the measured interval
    stop = true;
    for (auto &t : masters)
        t.join();
    // The clock is read after the joins, so requests still in flight when stop was set count in
    // both the total and the time.
    return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    const int core = olvane::bench::pinToChosenCore(argc, argv);
    if (core < 0)
        return 1;
    // Children inherit the core.
    EmulatorProcess device({"--inputs", "static", "--log", "", "--modbus", "127.0.0.1:0",
                            "--modbus-sessions", "32", "--sessions", "8"});
    const std::string dir =
        argc > 0 ? std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/')) : ".";
    ChildProcess reference({dir + "/modbus_reference_server"});
    const auto line = reference.readLine(std::chrono::seconds(5));
    uint16_t referencePort = 0;
    if (!line || std::sscanf(line->c_str(), "port %hu", &referencePort) != 1) {
        std::fprintf(stderr, "the reference server did not start\n");
        return 1;
    }
    modbus_t *ours = connectMaster(device.modbusPort());
    modbus_t *theirs = connectMaster(referencePort);
    Handle handle(device.device().host);
    std::vector<double> oursUs, theirsUs, readAllUs, ratio, toReadAll;
    for (int round = 0; round < kRounds; ++round) {
        const std::function<bool()> calls[] = {
            [&] { return readCoils(ours); },
            [&] { return readCoils(theirs); },
            [&] {
                uint32_t levels = 0;
                return readAll(handle, levels) == 0;
            },
        };
        double us[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int kind = (k + round) % 3;
            us[kind] = timeCalls(calls[kind]);
        }
        const double a = us[0];
        const double b = us[1];
        const double c = us[2];
        oursUs.push_back(a);
        theirsUs.push_back(b);
        readAllUs.push_back(c);
        ratio.push_back(a / b);
        toReadAll.push_back(a / c);
    }
    const auto print = [](const char *what, const Quartiles &q, const char *unit) {
        std::printf("%-44s q1 %7.3f  median %7.3f  q3 %7.3f %s\n", what, q.q1, q.median, q.q3,
                    unit);
    };
    std::printf("%d rounds of %d calls, every process on core %d\n", kRounds, kCallsPerRound, core);
    print("read 16 coils, our Modbus face", quartiles(oursUs), "us");
    print("read 16 coils, libmodbus modbus_reply", quartiles(theirsUs), "us");
    print("DIO_ReadAll, our protocol via the library", quartiles(readAllUs), "us");
    print("ratio ours / modbus_reply", quartiles(ratio), "x");
    print("ratio our Modbus face / DIO_ReadAll", quartiles(toReadAll), "x");
    modbus_close(ours);
    modbus_free(ours);
    modbus_close(theirs);
    modbus_free(theirs);
    const double oursRps = requestsPerSecond(device.modbusPort());
    const double theirsRps = requestsPerSecond(referencePort);
    std::printf("%d masters at once, read 16 coils: ours %.0f req/s, modbus_reply %.0f req/s "
                "(%.2fx)\n",
                kMasters, oursRps, theirsRps, oursRps / theirsRps);
    return 0;
}

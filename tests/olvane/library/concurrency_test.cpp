// Calls from many threads: serialized per handle, independent across handles,
// and a scan beside them. Run under ThreadSanitizer these also prove the
// library free of data races.
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace olvane::test;

namespace {

TEST(ConcurrencyTest, ManyThreadsOnOneHandle) {
    EmulatorProcess emulator;
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                uint32_t word = 0;
                const uint32_t result = t % 2 ? readAll(handle, word) : DAC_OutputV(handle, t, 0.5);
                if (result != kSuccess)
                    failures.fetch_add(1);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A call waiting on a stalled device holds only its own handle: calls on
// another handle, connects, disconnects and scans go on meanwhile.
TEST(ConcurrencyTest, AStalledHandleBlocksNoOther) {
    EmulatorProcess stalled;
    EmulatorProcess healthy;
    Handle slow(stalled.device().host);
    Handle fast(healthy.device().host);
    ASSERT_NE(slow.get(), 0u);
    ASSERT_NE(fast.get(), 0u);
    ASSERT_EQ(stalled.control("stall * on"), "ok");

    std::atomic<bool> slowDone{false};
    uint32_t slowResult = 0;
    std::thread waiter([&] {
        uint32_t word = 0;
        slowResult = readAll(slow, word);
        slowDone = true;
    });
    // Round trips on the healthy device until the stalled call gives up. Were
    // the handles to wait for one another, hardly one would get through; free
    // of each other, hundreds do within the stalled call's deadline.
    int fastCalls = 0;
    while (!slowDone) {
        uint32_t word = 0;
        if (readAll(fast, word) != kSuccess) {
            ADD_FAILURE() << "a call on the healthy device failed";
            break;
        }
        ++fastCalls;
    }
    waiter.join();
    EXPECT_GT(fastCalls, 10);
    EXPECT_EQ(slowResult, kTimeout);
}

TEST(ConcurrencyTest, ScanBesideCallsAndConnects) {
    OLVANE_REQUIRE_SANDBOX();
    EmulatorProcess emulator({"--devices", "3"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);
    std::atomic<bool> scanning{true};
    std::string list;
    uint32_t scanResult = ~0u;
    std::thread scanner([&] {
        char buffer[4096] = {};
        uint32_t required = 0;
        scanResult = ScanForDevicesA(sizeof buffer, buffer, &required);
        list.assign(buffer, required);
        scanning = false;
    });
    int rounds = 0;
    while (scanning) {
        for (const EmulatedDevice &device : emulator.devices()) {
            const uint32_t handle = ConnectA(device.host.c_str(), 0);
            EXPECT_NE(handle, 0u);
            uint32_t word = 0;
            EXPECT_EQ(readAll(handle, word), kSuccess);
            EXPECT_EQ(Disconnect(handle), kSuccess);
        }
        ++rounds;
    }
    scanner.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(scanResult, kSuccess);
    EXPECT_EQ(linesOf(list).size(), 3u);
}

// Disconnect while another thread is inside a call on the same handle: the
// call finishes (with some result), the handle is gone afterwards.
TEST(ConcurrencyTest, DisconnectDuringACall) {
    EmulatorProcess emulator;
    const uint32_t handle = ConnectA(emulator.device().host.c_str(), 0);
    ASSERT_NE(handle, 0u);
    std::thread caller([&] {
        for (;;) {
            uint32_t word = 0;
            const uint32_t result = readAll(handle, word);
            if (result == kInvalidHandle)
                break;
        }
    });
    uint32_t word = 0;
    // Let at least one call through before pulling the handle away.
    EXPECT_EQ(readAll(handle, word), kSuccess);
    EXPECT_EQ(Disconnect(handle), kSuccess);
    caller.join();
    EXPECT_EQ(readAll(handle, word), kInvalidHandle);
}

} // namespace

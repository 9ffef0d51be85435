// Calls from many threads: serialized per handle, independent across handles,
// and a scan beside them. Run under ThreadSanitizer these also prove the
// library free of data races.
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace olvane;
using namespace olvane::test;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until cond holds; false when it still does not after a few seconds.
template <typename Cond> bool eventually(Cond cond) {
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// True while the thread sleeps in the kernel (a wait, a blocking read).
bool isSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "S";
}

// Holds one thread inside a signal handler until released: what the scheduler
// of a busy machine does to a thread now and then, on demand.
class ThreadFreezer {
public:
    ThreadFreezer() {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        gate_ = fds_[0];
        frozen_ = false;
        struct sigaction action {};
        action.sa_handler = &hold;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~ThreadFreezer() {
        release();
        ::sigaction(SIGUSR1, &previous_, nullptr);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    ThreadFreezer(const ThreadFreezer &) = delete;
    ThreadFreezer &operator=(const ThreadFreezer &) = delete;

    void freeze(pthread_t thread) { ::pthread_kill(thread, SIGUSR1); }
    bool frozen() const { return frozen_; }
    void release() {
        if (!released_)
            released_ = ::write(fds_[1], "x", 1) == 1;
    }

private:
    static void hold(int) {
        const int saved = errno;
        frozen_ = true;
        char byte;
        while (::read(gate_, &byte, 1) < 0 && errno == EINTR) {
        }
        errno = saved;
    }

    // Lock-free, so the handler may set it; atomic, so the test may read it.
    static inline std::atomic<bool> frozen_{false};
    static inline int gate_ = -1;
    int fds_[2] = {-1, -1};
    bool released_ = false;
    struct sigaction previous_ {};
};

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
                if (result != code::Success)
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
        if (readAll(fast, word) != code::Success) {
            ADD_FAILURE() << "a call on the healthy device failed";
            break;
        }
        ++fastCalls;
    }
    waiter.join();
    EXPECT_GT(fastCalls, 10);
    EXPECT_EQ(slowResult, code::Timeout);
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
            EXPECT_EQ(readAll(handle, word), code::Success);
            EXPECT_EQ(Disconnect(handle), code::Success);
        }
        ++rounds;
    }
    scanner.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(scanResult, code::Success);
    EXPECT_EQ(linesOf(list).size(), 3u);
}

// A call whose time runs out while another thread's call holds the connection
// sent nothing: it fails with a time-out and the session stays usable. The
// waiting thread is held back until its budget is gone, as a loaded machine
// may do; the holding call is a reply the device delays.
TEST(ConcurrencyTest, TimeSpentWaitingForAnotherCallLeavesTheSessionAlone) {
    EmulatorProcess emulator;
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_EQ(emulator.control("delay * dio_read_all 150"), "ok");

    std::atomic<pid_t> holderTid{0}, waiterTid{0};
    std::atomic<Clock::time_point> waiterStart{};
    uint32_t holderResult = ~0u, waiterResult = ~0u;
    std::thread holder([&] {
        holderTid = static_cast<pid_t>(::syscall(SYS_gettid));
        uint32_t word = 0;
        holderResult = readAll(handle, word);
    });
    ASSERT_TRUE(eventually([&] { return holderTid != 0 && isSleeping(holderTid); }));

    ThreadFreezer freezer;
    std::thread waiter([&] {
        waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
        waiterStart = Clock::now();
        uint32_t word = 0;
        waiterResult = readAll(handle, word);
    });
    ASSERT_TRUE(eventually([&] { return waiterTid != 0 && isSleeping(waiterTid); }));
    freezer.freeze(waiter.native_handle());
    holder.join();
    EXPECT_EQ(holderResult, code::Success);
    ASSERT_TRUE(eventually([&] { return freezer.frozen(); }));
    // The waiter's budget counts from before its call; no event marks its end,
    // so this one wait is on the clock.
    std::this_thread::sleep_until(waiterStart.load() + std::chrono::milliseconds(400));
    freezer.release();
    waiter.join();
    EXPECT_EQ(waiterResult, code::Timeout);

    ASSERT_EQ(emulator.control("delay * * 0"), "ok");
    uint32_t word = 0;
    EXPECT_EQ(readAll(handle, word), code::Success)
        << "the session survived the other call's time-out";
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
            if (result == code::InvalidHandle)
                break;
        }
    });
    uint32_t word = 0;
    // Let at least one call through before pulling the handle away.
    EXPECT_EQ(readAll(handle, word), code::Success);
    EXPECT_EQ(Disconnect(handle), code::Success);
    caller.join();
    EXPECT_EQ(readAll(handle, word), code::InvalidHandle);
}

} // namespace

// The emulator when descriptors run out: it neither spins nor stops serving,
// and it never accepts more connections than its descriptors allow.
#include "EmulatorProcess.h"
#include "FrameClient.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int openDescriptors(pid_t pid) {
    const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<int>(std::distance(begin(fds), end(fds)));
}

// User plus system CPU the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')': state is
    // field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

template <typename Condition> bool waitFor(Condition condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms); // poll interval
    }
    return true;
}

} // namespace

// With no descriptor left, connections wait in both ports' backlogs. The
// emulator retries accepting now and then instead of spinning, and serves
// both ports again once descriptors are free.
TEST(EmulatorResources, OutOfDescriptorsNoPortSpinsAndBothServeAgain) {
    EmulatorProcess emu({"--sessions", "1000"});
    const pid_t pid = emu.pid();
    constexpr int kSpare = 6;
    const int inUse = openDescriptors(pid);
    const rlimit limit{static_cast<rlim_t>(inUse + kSpare), static_cast<rlim_t>(inUse + kSpare)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);

    // Sessions take the spare descriptors; the clients past them wait.
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < kSpare + 4; ++i) {
        clients.push_back(std::make_unique<FrameClient>(emu.device().port));
        ASSERT_TRUE(clients.back()->sendFrame(0x01));
    }
    ASSERT_TRUE(waitFor([&] { return openDescriptors(pid) >= inUse + kSpare; }, 10s));
    FrameClient control(emu.controlPort());
    const std::string line = "state OLV-000001\n";
    ASSERT_TRUE(
        control.sendBytes(std::span(reinterpret_cast<const uint8_t *>(line.data()), line.size())));

    // A resource check, not a timing one: over a second of being out of
    // descriptors it must use far less than a core (a tenth at most).
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto start = Clock::now();
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(1s); // the interval measured
    const long used = cpuTicks(pid) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(static_cast<double>(used), 0.1 * ticksPerSecond * seconds)
        << used << " ticks in " << seconds << " s";

    clients.clear();
    const auto answer = control.readRaw(4096, 10s);
    ASSERT_FALSE(answer.empty()) << "the control port serves again";
    EXPECT_EQ(answer.front(), '{');
    FrameClient next(emu.device().port);
    EXPECT_TRUE(next.hello());
}

// Started with few descriptors: the soft limit rises to the hard one, and the
// connections past what the descriptors allow are closed at once while the
// others, and the control port, go on being served.
TEST(EmulatorResources, ConnectionsStayWithinTheDescriptorLimit) {
    const struct {
        const char *name;
        DescriptorLimit limit;
        int clients;
        bool allServed;
    } cases[] = {
        {"hard limit 64", {64, 64}, 80, false},
        {"soft limit 40 below a hard 256", {40, 256}, 80, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorProcess emu({"--sessions", "1000"}, c.limit);
        std::vector<std::unique_ptr<FrameClient>> served;
        int refused = 0;
        for (int i = 0; i < c.clients; ++i) {
            auto client = std::make_unique<FrameClient>(emu.device().port);
            const auto reply = client->call(protocol::Op::Hello, {}, 3s);
            if (reply && reply->header.status == 0) {
                served.push_back(std::move(client));
                continue;
            }
            ++refused;
            if (!client->waitClosed(3s)) {
                ADD_FAILURE() << "client " << i << " neither served nor closed";
                break;
            }
        }
        if (c.allServed) {
            EXPECT_EQ(static_cast<int>(served.size()), c.clients);
        } else {
            EXPECT_GT(served.size(), 0u);
            EXPECT_GT(refused, 0);
        }
        EXPECT_EQ(emu.control("stall * off"), "ok");
        for (auto &client : served)
            ASSERT_TRUE(client->call(protocol::Op::Ping));
    }
}

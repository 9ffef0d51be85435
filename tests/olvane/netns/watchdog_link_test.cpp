// The host watchdog when the network goes: a device in one namespace, its
// controller (the olvane tool watching the lines, which keeps it fed) in a
// second one across a veth pair. The client's link is taken down: the
// watchdog trips, the safe values are applied, and once the link is back the
// stale controller cannot drive the outputs. In sessions mode a panel's
// quiet session holds it until the cut is found by keep-alive. 10.213.11.0/24
// exists only in these namespaces. Needs root and `ip netns`; skips without.
#include "EmulatorProcess.h"
#include "NetnsTest.h"
#include "Polling.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDeviceAddress = "10.213.11.1";
constexpr const char *kClientAddress = "10.213.11.2";
constexpr const char *kSerial = "OLV-000001";

class WatchdogLinkTest : public NetnsTest {
protected:
    void SetUp() override {
        deviceHost_ = {"olvdev", kDeviceAddress};
        clientHost_ = {"olvcli", kClientAddress};
        std::string why;
        if (!addJoinedPair(deviceHost_, clientHost_, "10.213.11.255", why))
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
        // The device's control port listens on loopback in its namespace.
        inDevice_ = std::make_unique<InNamespace>(deviceHost_.name);
    }
    void TearDown() override {
        controller_.reset();
        device_.reset();
        inDevice_.reset();
        NetnsTest::TearDown();
    }

    std::vector<std::string> onClient(const std::vector<std::string> &args,
                                      const char *program = OLVANE_TOOL_PATH) const {
        std::vector<std::string> command = {"ip", "netns", "exec", clientHost_.name, program};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    ProcessResult tool(const std::vector<std::string> &args) const {
        return runProcess(onClient(args), kCommandLimit);
    }

    nlohmann::json state() const { return device_->stateJson(kSerial); }
    size_t waitsServed() const {
        size_t waits = 0;
        for (const auto &line : device_->logLines())
            waits += line.value("op", "") == "dio_wait_change";
        return waits;
    }

    Host deviceHost_;
    Host clientHost_;
    std::unique_ptr<InNamespace> inDevice_;
    std::unique_ptr<EmulatorProcess> device_;
    std::unique_ptr<ChildProcess> controller_;
};

TEST_F(WatchdogLinkTest, ALinkCutTripsItAndTheStaleControllerIsRefused) {
    device_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--listen", kDeviceAddress, "--inputs", "static", "--watchdog-ms",
                                 "1000", "--safe", "0=high", "--safe", "1=low", "--dac-safe",
                                 "0=1.25"},
        std::nullopt, true);
    const std::string host = device_->device().host;
    for (const std::vector<std::string> &step :
         {std::vector<std::string>{"dio", host, "config", "0x0002", "0xFFFC"},
          std::vector<std::string>{"dac", host, "out", "0", "4"}}) {
        const ProcessResult r = tool(step);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The controller waits on the lines, 200 ms a wait, feeding the watchdog.
    controller_ = std::make_unique<ChildProcess>(onClient({"dio", host, "watch"}));
    const size_t before = waitsServed();
    ASSERT_TRUE(waitUntil([&] { return waitsServed() >= before + 6; }))
        << "the controller never waited";
    EXPECT_FALSE(state()["watchdog"]["tripped"].get<bool>()) << "fed across the link";
    EXPECT_TRUE(state()["watchdog"]["armed"].get<bool>());

    run({"-n", clientHost_.name, "link", "set", "eth0", "down"});
    ASSERT_TRUE(waitUntil([&] { return state()["watchdog"]["tripped"].get<bool>(); }));
    const auto tripped = state();
    EXPECT_EQ(tripped["latch"].get<uint32_t>() & 0b11, 0b01u) << "line 0 high, line 1 low";
    EXPECT_EQ(tripped["direction"].get<uint32_t>(), 0xFFFCu);
    EXPECT_EQ(tripped["dac"][0]["set"].get<double>(), 1.25);
    EXPECT_EQ(tripped["watchdog"]["trips"], 1);

    // The link comes back: the controller's writes are refused until a clear.
    run({"-n", clientHost_.name, "link", "set", "eth0", "up"});
    const ProcessResult stale = tool({"dio", host, "set", "0=0", "1=1"});
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_NE(stale.err.find("error 21 (ERROR_NOT_READY) from DIO_WriteMasked"), std::string::npos)
        << stale.err;
    EXPECT_EQ(state()["latch"].get<uint32_t>() & 0b11, 0b01u);

    const std::string audit = device_->stopAndReadErrors();
    EXPECT_NE(audit.find("watchdog tripped: no operator request for "), std::string::npos) << audit;
    EXPECT_NE(audit.find("(timeout 1000 ms, trip 1); safe values applied"), std::string::npos)
        << audit;
}

// A panel across the link sets a channel and goes quiet: in sessions mode
// its open session holds the watchdog. The link is cut with nothing in
// flight: keep-alive, set from the timeout, ends the session (the default
// one would take 25 s), and the trip follows.
TEST_F(WatchdogLinkTest, InSessionsModeKeepAliveFindsACutLinkAndItTrips) {
    device_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--listen", kDeviceAddress, "--inputs", "static", "--watchdog-ms",
                                 "2000", "--watchdog-mode", "sessions", "--dac-safe", "0=1.25"},
        std::nullopt, true);
    controller_ = std::make_unique<ChildProcess>(
        onClient({device_->device().host, "0", "4"}, OLVANE_PANEL_CLIENT_PATH));
    ASSERT_EQ(controller_->readLine(10s), "set 0");
    ASSERT_EQ(state()["watchdog"]["operator_sessions"], 1);
    EXPECT_TRUE(state()["watchdog"]["armed"].get<bool>());

    run({"-n", clientHost_.name, "link", "set", "eth0", "down"});
    ASSERT_TRUE(waitUntil([&] { return state()["watchdog"]["operator_sessions"] == 0; }))
        << "keep-alive never found the cut";
    ASSERT_TRUE(waitUntil([&] { return state()["watchdog"]["tripped"].get<bool>(); }));
    EXPECT_EQ(state()["dac"][0]["set"].get<double>(), 1.25);
    const std::string audit = device_->stopAndReadErrors();
    EXPECT_NE(audit.find("watchdog tripped: no operator session for "), std::string::npos) << audit;
}

} // namespace

// The host watchdog through real device processes: a waiting controller
// keeps it fed and a killed one lets it trip; the safe values; what a
// tripped device refuses and what it still serves; one trip per arming;
// a monitor's requests never feed it.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryCalls.h"
#include "Payload.h"
#include "Polling.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

// Lines 0 and 1 outputs, line 0 high; line 2 an input; channel 0 at 4 V.
// Safe: line 0 low, line 1 high, line 2 high (its latch), channel 0 at
// 1.25 V, channel 1 holds.
const std::vector<std::string> kWatchdog = {"--watchdog-ms", "300",    "--safe",   "0=low",
                                            "--safe",        "1=high", "--safe",   "2=high",
                                            "--dac-safe",    "0=1.25", "--inputs", "static"};

uint32_t statusOf(const std::optional<protocol::Frame> &reply) {
    return reply ? reply->header.status : 0xFFFFFFFFu;
}

void setOutputs(FrameClient &client) {
    ASSERT_TRUE(client.hello());
    ASSERT_EQ(statusOf(client.call(Op::DioConfigure, u32Payload({0b001, 0xFFFC}))), 0u);
    ASSERT_EQ(statusOf(client.call(Op::DacOutputV, outputPayload(0, 4.0))), 0u);
    ASSERT_EQ(statusOf(client.call(Op::DacOutputV, outputPayload(1, 2.0))), 0u);
}

nlohmann::json watchdog(const EmulatorProcess &emu) {
    return emu.stateJson(kSerial)["watchdog"];
}

bool tripped(const EmulatorProcess &emu) {
    return watchdog(emu)["tripped"].get<bool>();
}

size_t waitsLogged(const EmulatorProcess &emu) {
    size_t waits = 0;
    for (const auto &line : emu.logLines())
        waits += line.dump().find("wait") != std::string::npos ? 1 : 0;
    return waits;
}

TEST(WatchdogDeviceTest, AWaitingControllerKeepsItFedAndAKilledOneTripsIt) {
    EmulatorProcess emu(kWatchdog, std::nullopt, true);
    {
        // A controller that only waits for changes, 2 s a wait: each is cut
        // at 150 ms with the wait's ordinary time-out, and it waits again.
        FrameClient controller(emu.device().port);
        setOutputs(controller);
        for (int i = 0; i < 8; ++i) {
            const auto reply = controller.call(Op::DioWaitChange, u32Payload({0b001, 2000}));
            ASSERT_EQ(statusOf(reply), 0u);
            ASSERT_EQ(reply->payload, u32Payload({0b001})) << "no change: the time-out's reply";
        }
        // Eight waits are four timeouts: long enough to trip unfed.
        EXPECT_FALSE(tripped(emu));
    }
    // The tool watching the lines, killed with SIGKILL mid-wait.
    ChildProcess watcher({OLVANE_TOOL_PATH, "dio", emu.device().host, "watch"});
    const size_t before = waitsLogged(emu);
    ASSERT_TRUE(waitUntil([&] { return waitsLogged(emu) >= before + 3; }));
    EXPECT_FALSE(tripped(emu));
    EXPECT_TRUE(watchdog(emu)["armed"].get<bool>());
    watcher.kill();
    ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));

    const auto s = emu.stateJson(kSerial);
    EXPECT_EQ(s["latch"].get<uint32_t>(), 0b110u) << "line 0 low, line 1 high, line 2's latch high";
    EXPECT_EQ(s["direction"].get<uint32_t>(), 0xFFFCu);
    EXPECT_EQ(s["dac"][0]["set"].get<double>(), 1.25);
    EXPECT_EQ(s["dac"][1]["set"].get<double>(), 2.0) << "held";
    const std::string errors = emu.stopAndReadErrors();
    EXPECT_NE(errors.find("watchdog tripped"), std::string::npos) << errors;
    EXPECT_NE(errors.find("safe values applied"), std::string::npos) << errors;
}

TEST(WatchdogDeviceTest, ATrippedDeviceRefusesChangesServesTheRestAndTripsOnce) {
    EmulatorProcess emu(kWatchdog);
    {
        FrameClient setter(emu.device().port);
        setOutputs(setter);
    }
    ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
    const auto before = emu.stateJson(kSerial);

    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    const struct {
        Op op;
        std::vector<uint8_t> payload;
    } changes[] = {
        {Op::DioWriteAll, u32Payload({0xFFFF})},
        {Op::DioWriteMasked, u32Payload({1, 1})},
        {Op::DioConfigure, u32Payload({0, 0})},
        {Op::DacOutputV, outputPayload(0, 3.0)},
        {Op::DacEnable, {}},
    };
    for (const auto &c : changes)
        EXPECT_EQ(statusOf(client.call(c.op, c.payload)), code::NotReady) << static_cast<int>(c.op);
    EXPECT_EQ(statusOf(client.call(Op::DioReadAll)), 0u);
    EXPECT_EQ(statusOf(client.call(Op::DioReadDirection)), 0u);
    EXPECT_EQ(statusOf(client.call(Op::DacGetRange, channelPayload(0))), 0u);
    EXPECT_EQ(statusOf(client.call(Op::DioWaitChange, u32Payload({0b110, 20}))), 0u);
    const auto after = emu.stateJson(kSerial);
    for (const char *field : {"latch", "direction", "enabled", "dac"})
        EXPECT_EQ(after[field], before[field]) << field;

    // Requests after a trip do not arm it again: no second trip, ever.
    const auto w = watchdog(emu);
    EXPECT_FALSE(w["armed"].get<bool>());
    EXPECT_EQ(w["trips"].get<uint32_t>(), 1u);
    EXPECT_EQ(w["timeout_ms"].get<uint32_t>(), 300u);
    EXPECT_LT(w["since_feed_ms"].get<uint32_t>(), 300u);
}

TEST(WatchdogDeviceTest, OffByDefault) {
    EmulatorProcess emu({"--inputs", "static"});
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    const auto w = watchdog(emu);
    EXPECT_EQ(w["timeout_ms"].get<uint32_t>(), 0u);
    EXPECT_FALSE(w["armed"].get<bool>());
}

// The library's calls: status, then a clear that lets writes in again,
// keeps the count, and arms again at the next request for a second trip.
TEST(WatchdogDeviceTest, AClearLetsChangesInAndTheNextRequestArmsIt) {
    EmulatorProcess emu(kWatchdog);
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t data = 0b1;
    EXPECT_EQ(DIO_WriteAll(handle, &length, &data), code::NotReady);
    uint32_t timeoutMs = 0, armed = 0, isTripped = 0, trips = 0, since = 0;
    ASSERT_EQ(WDT_GetStatus(handle, &timeoutMs, &armed, &isTripped, &trips, &since), 0u);
    EXPECT_EQ(timeoutMs, 300u);
    EXPECT_EQ(armed, 0u);
    EXPECT_EQ(isTripped, 1u);
    EXPECT_EQ(trips, 1u);

    ASSERT_EQ(WDT_Clear(handle), 0u);
    EXPECT_FALSE(tripped(emu));
    EXPECT_FALSE(watchdog(emu)["armed"].get<bool>()) << "the clear itself does not arm it";
    EXPECT_EQ(DIO_WriteAll(handle, &length, &data), 0u) << "and this request arms it";
    EXPECT_TRUE(watchdog(emu)["armed"].get<bool>());
    ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
    EXPECT_EQ(watchdog(emu)["trips"].get<uint32_t>(), 2u);
}

// A monitor polling the device never feeds it: the operator who armed it
// went away, so it trips though the monitor's session is busy.
TEST(WatchdogDeviceTest, AMonitorsRequestsDoNotFeedIt) {
    TempDir dir;
    const std::string operatorSecret(64, 'a');
    const std::string monitorSecret(64, 'b');
    const std::string keys =
        dir.write("device.keys",
                  "op operator " + operatorSecret + "\nmon monitor " + monitorSecret + "\n", 0600);
    std::vector<std::string> args = kWatchdog;
    args.insert(args.end(), {"--keys", keys});
    EmulatorProcess emu(args);
    const std::string clientKeys = dir.path() + "/client.keys";
    ::setenv("OLVANE_KEYS", clientKeys.c_str(), 1);
    dir.write("client.keys", emu.device().host + " op " + operatorSecret + "\n", 0600);
    {
        Handle op(emu.device().host);
        ASSERT_NE(op.get(), 0u);
        uint32_t levels = 0;
        ASSERT_EQ(readAll(op, levels), 0u);
    }
    dir.write("client.keys", emu.device().host + " mon " + monitorSecret + "\n", 0600);
    Handle monitor(emu.device().host);
    ASSERT_NE(monitor.get(), 0u);
    ASSERT_TRUE(waitUntil([&] {
        uint32_t levels = 0;
        EXPECT_EQ(readAll(monitor, levels), 0u);
        return tripped(emu);
    }));
    ::unsetenv("OLVANE_KEYS");
}

} // namespace

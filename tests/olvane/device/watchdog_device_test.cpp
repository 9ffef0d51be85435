// The host watchdog through real device processes: a waiting controller
// keeps it fed and a killed one lets it trip; the safe values; what a
// tripped device refuses and what it still serves; one trip per arming;
// a monitor's requests never feed it; a look never arms it and a HELLO
// feeds it; in sessions mode a panel's open session holds it.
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
// keeps the count, and arms again at the next write for a second trip.
TEST(WatchdogDeviceTest, AClearLetsChangesInAndTheNextRequestArmsIt) {
    EmulatorProcess emu(kWatchdog);
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_EQ(writeAll(handle, 0), 0u);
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
        ASSERT_EQ(writeAll(op, 0), 0u);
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

// A one-shot look, the tool's `info` and `dio read`, guards nothing: the
// watchdog stays unarmed, so nothing trips after it; the first change of an
// output arms it.
TEST(WatchdogDeviceTest, ALookDoesNotArmItAChangeDoes) {
    EmulatorProcess emu({"--inputs", "static", "--watchdog-ms", "2000"});
    const std::string host = emu.device().host;
    for (const std::vector<std::string> &look :
         {std::vector<std::string>{"info", host}, std::vector<std::string>{"dio", host, "read"},
          std::vector<std::string>{"watchdog", host}}) {
        const ProcessResult r = runProcess(
            [&] {
                std::vector<std::string> command{OLVANE_TOOL_PATH};
                command.insert(command.end(), look.begin(), look.end());
                return command;
            }(),
            10s);
        ASSERT_EQ(r.exitCode, 0) << look.front() << ": " << r.err;
        EXPECT_FALSE(watchdog(emu)["armed"].get<bool>()) << look.front();
    }
    const ProcessResult set = runProcess({OLVANE_TOOL_PATH, "dac", host, "out", "0", "1"}, 10s);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(watchdog(emu)["armed"].get<bool>());
}

// A controller whose only requests are HELLOs (GetDeviceInfoA, Python's
// info()) keeps the watchdog fed and its session past --idle-s.
TEST(WatchdogDeviceTest, HelloAloneFeedsItAndKeepsTheSession) {
    std::vector<std::string> args = kWatchdog;
    args.insert(args.end(), {"--idle-s", "1"});
    EmulatorProcess emu(args);
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_EQ(writeAll(handle, 0), 0u); // arms it
    char serial[32] = {};
    char model[32] = {};
    uint32_t firmware = 0, limit = 0, inUse = 0;
    // Five timeouts and past the idle limit, a HELLO every few milliseconds.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    ASSERT_TRUE(waitUntil(
        [&] {
            const uint32_t result = GetDeviceInfoA(handle, serial, sizeof serial, model,
                                                   sizeof model, &firmware, &limit, &inUse);
            EXPECT_EQ(result, 0u);
            return result != 0 || std::chrono::steady_clock::now() >= until;
        },
        10s));
    EXPECT_FALSE(tripped(emu));
    EXPECT_TRUE(watchdog(emu)["armed"].get<bool>());
    EXPECT_EQ(emu.stateJson(kSerial)["sessions"].get<int>(), 1) << "the session was not idle";
}

// A panel (connect, set a DAC channel, then quiet with the session open)
// against either mode: requests trips it while the panel sits there; sessions
// keeps the panel's outputs while it lives, past --idle-s, and trips the
// timeout after it is killed.
TEST(WatchdogDeviceTest, APanelsOpenSessionHoldsItOnlyInSessionsMode) {
    const struct {
        std::vector<std::string> mode;
        bool tripsWhileOpen;
    } modes[] = {{{}, true},
                 {{"--watchdog-mode", "requests"}, true},
                 {{"--watchdog-mode", "sessions"}, false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode.empty() ? "the default" : m.mode.back());
        std::vector<std::string> args{"--inputs", "static", "--watchdog-ms", "2000",
                                      "--idle-s", "1",      "--dac-safe",    "0=1.25"};
        args.insert(args.end(), m.mode.begin(), m.mode.end());
        EmulatorProcess emu(args, std::nullopt, true);
        ChildProcess panel({OLVANE_PANEL_CLIENT_PATH, emu.device().host, "0", "4"});
        ASSERT_EQ(panel.readLine(10s), "set 0");
        EXPECT_TRUE(watchdog(emu)["armed"].get<bool>());
        if (m.tripsWhileOpen) {
            ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
            continue;
        }
        EXPECT_EQ(watchdog(emu)["operator_sessions"].get<int>(), 1);
        // Twice the timeout, four times the idle limit: held all along.
        const auto until = std::chrono::steady_clock::now() + 4s;
        EXPECT_TRUE(waitUntil(
            [&] {
                const bool held = !tripped(emu);
                EXPECT_TRUE(held);
                return !held || std::chrono::steady_clock::now() >= until;
            },
            10s));
        ASSERT_EQ(::kill(panel.pid(), SIGUSR1), 0);
        EXPECT_EQ(panel.readLine(10s), "set 0") << "the session lives and takes writes";
        EXPECT_EQ(emu.stateJson(kSerial)["dac"][0]["set"].get<double>(), 4.0);

        panel.kill();
        ASSERT_TRUE(waitUntil([&] { return watchdog(emu)["operator_sessions"] == 0; }))
            << "a killed process's socket closes at once";
        ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
        EXPECT_EQ(emu.stateJson(kSerial)["dac"][0]["set"].get<double>(), 1.25);
        const std::string errors = emu.stopAndReadErrors();
        const std::string said = "watchdog tripped: no operator session for ";
        const auto at = errors.find(said);
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_GE(std::stoul(errors.substr(at + said.size())), 2000u) << errors;
    }
}

} // namespace

// DAC_Disable and DEVICE_GetNamesA through the library against real device
// processes: the outputs off with their set volts kept, who may turn them
// off, a tripped watchdog, --dac-enable-safe; the names of --name,
// --dac-name and a [names] table, the rules they are held to, and an older
// device that knows neither operation.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryCalls.h"
#include "Payload.h"
#include "Polling.h"
#include "TempDir.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

struct Outputs {
    uint32_t status = ~0u;
    std::array<double, 4> volts{};
    uint32_t enabled = 99;
};

Outputs outputs(uint32_t handle) {
    Outputs o;
    o.status = DAC_GetOutputV(handle, -1, o.volts.data(), &o.enabled);
    return o;
}

TEST(DacDisableTest, TurnsTheOutputsOffAndTheNextEnableDrivesTheSetVoltsAgain) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    ASSERT_EQ(DAC_OutputV(handle, 2, 3.5), code::Success);
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    EXPECT_EQ(emu.stateJson(kSerial)["dac"][2]["output"].get<double>(), 3.5);

    ASSERT_EQ(DAC_Disable(handle), code::Success);
    const Outputs off = outputs(handle);
    EXPECT_EQ(off.enabled, 0u);
    EXPECT_EQ(off.volts[2], 3.5) << "the set volts stay";
    const auto state = emu.stateJson(kSerial);
    EXPECT_FALSE(state["enabled"].get<bool>());
    EXPECT_EQ(state["dac"][2]["output"].get<double>(), 0.0);

    ASSERT_EQ(DAC_Disable(handle), code::Success) << "off twice is off";
    ASSERT_EQ(DAC_OutputV(handle, 2, 1.5), code::Success) << "set while off";
    EXPECT_EQ(emu.stateJson(kSerial)["dac"][2]["output"].get<double>(), 0.0);
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    EXPECT_EQ(emu.stateJson(kSerial)["dac"][2]["output"].get<double>(), 1.5);
    EXPECT_EQ(DAC_Disable(0), code::InvalidHandle);
}

// channels= applies as it does to DAC_Enable: every channel, or none.
TEST(DacDisableTest, AMonitorAndAKeyWithoutEveryChannelAreRefused) {
    TwoKeyDevice device("channels=0-2");
    for (const char *key : {"mon", "lim"}) {
        device.use(key);
        Handle handle(device.host());
        ASSERT_NE(handle.get(), 0u) << key;
        EXPECT_EQ(DAC_Disable(handle), code::AccessDenied) << key;
    }
    TwoKeyDevice every("channels=0-3");
    every.use("lim");
    Handle handle(every.host());
    ASSERT_NE(handle.get(), 0u);
    EXPECT_EQ(DAC_Disable(handle), code::Success);
}

TEST(DacDisableTest, ATrippedWatchdogRefusesItAndEnableSafeNoDisablesAtATrip) {
    const struct {
        const char *enableSafe; // nullptr: the default
        bool enabledAfterTrip;
    } cases[] = {{nullptr, true}, {"hold", true}, {"no", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.enableSafe ? c.enableSafe : "default");
        std::vector<std::string> args{"--watchdog-ms", "100",      "--dac-safe",
                                      "0=1.25",        "--inputs", "static"};
        if (c.enableSafe)
            args.insert(args.end(), {"--dac-enable-safe", c.enableSafe});
        EmulatorProcess emu(args);
        {
            FrameClient client(emu.device().port);
            ASSERT_TRUE(client.hello());
            ASSERT_EQ(client.call(Op::DacOutputV, outputPayload(0, 4.0))->header.status, 0u);
            ASSERT_EQ(client.call(Op::DacEnable)->header.status, 0u);
        }
        ASSERT_TRUE(
            waitUntil([&] { return emu.stateJson(kSerial)["watchdog"]["tripped"].get<bool>(); }));
        const auto state = emu.stateJson(kSerial);
        EXPECT_EQ(state["enabled"].get<bool>(), c.enabledAfterTrip);
        EXPECT_EQ(state["dac"][0]["set"].get<double>(), 1.25);
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        EXPECT_EQ(client.call(Op::DacDisable)->header.status, code::NotReady);
        EXPECT_EQ(emu.stateJson(kSerial)["enabled"], state["enabled"]);
    }
}

TEST(DacDisableTest, EnableSafeTakesNoOrHoldOnly) {
    const ProcessResult run = runProcess(
        {OLVANE_DEVICE_PATH, "--dac-enable-safe", "off", "--port", "0", "--discovery-port", "0"},
        10s);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--dac-enable-safe"), std::string::npos) << run.err;
}

// Each name as the library hands it: 20 texts, lines then channels.
std::vector<std::string> namesOf(uint32_t handle, uint32_t &status, uint32_t length = 640) {
    std::vector<char> buffer(length, '\x7f');
    status = DEVICE_GetNamesA(handle, buffer.data(), length);
    std::vector<std::string> names;
    if (status != code::Success)
        return names;
    const char *at = buffer.data();
    for (int i = 0; i < 20; ++i) {
        names.emplace_back(at);
        at += names.back().size() + 1;
    }
    return names;
}

TEST(DeviceNamesTest, TheOptionsAndTheConfigTableNameLinesAndChannels) {
    TempDir dir;
    const std::string config = dir.write("device.toml", "[names]\n"
                                                        "lines = [\"15=Ventil-Zulauf\"]\n"
                                                        "channels = [\"3=débit\"]\n");
    EmulatorProcess emu({"--name", "0=pump", "--name", "3=valve", "--dac-name", "1=heater",
                         "--config", config, "--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    uint32_t status = 0;
    const auto names = namesOf(handle, status);
    ASSERT_EQ(status, code::Success);
    std::vector<std::string> expected(20);
    expected[0] = "pump";
    expected[3] = "valve";
    expected[15] = "Ventil-Zulauf";
    expected[17] = "heater";
    expected[19] = "débit";
    EXPECT_EQ(names, expected);

    const size_t needed = 20 + 4 + 5 + 13 + 6 + 6;
    namesOf(handle, status, static_cast<uint32_t>(needed));
    EXPECT_EQ(status, code::Success) << "exactly enough";
    namesOf(handle, status, static_cast<uint32_t>(needed - 1));
    EXPECT_EQ(status, code::InsufficientBuffer);
    EXPECT_EQ(DEVICE_GetNamesA(handle, nullptr, 640), code::InvalidParameter);

    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    EXPECT_EQ(client.call(Op::DeviceNames, u32Payload({20}))->header.status,
              code::InvalidParameter);
}

TEST(DeviceNamesTest, AMonitorReadsThemAndAnUnnamedDeviceHasNone) {
    TwoKeyDevice device("lines=0");
    device.use("mon");
    Handle handle(device.host());
    ASSERT_NE(handle.get(), 0u);
    uint32_t status = 0;
    EXPECT_EQ(namesOf(handle, status), std::vector<std::string>(20));
    EXPECT_EQ(status, code::Success);
}

TEST(DeviceNamesTest, ANameOutsideTheRulesStopsTheStart) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--name", "0=a b"}, "no space"},
        {{"--name", "0=a=b"}, "no '='"},
        {{"--name", "0=12"}, "not a number"},
        {{"--name", "0=" + std::string(32, 'x')}, "at most 31 bytes"},
        {{"--name", "0=\xff"}, "UTF-8"},
        {{"--name", "0="}, "not empty"},
        {{"--name", "16=x"}, "N from 0 to 15"},
        {{"--dac-name", "4=x"}, "N from 0 to 3"},
        {{"--name", "pump"}, "N=TEXT"},
        {{"--name", "0=a", "--name", "0=b"}, "named twice"},
        {{"--name", "0=a", "--dac-name", "0=a"}, "names two lines or channels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{OLVANE_DEVICE_PATH, "--port", "0", "--discovery-port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult run = runProcess(argv, 10s);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(DeviceNamesTest, AnOlderDeviceKnowsNeitherNewOperation) {
    EmulatorProcess emu({"--legacy", "--name", "0=pump", "--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t status = 0;
    namesOf(handle, status);
    EXPECT_EQ(status, code::InvalidFunction);
    EXPECT_EQ(DAC_Disable(handle), code::InvalidFunction);
}

} // namespace

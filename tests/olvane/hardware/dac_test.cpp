// olvane-device on an IIO DAC: the real sysfs code against a tree built here,
// driven through the real library and tool over loopback.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDac = "iio:device0";
// 12 bits over 3.3 V, and a bipolar channel: -5 V at raw 0 through its offset.
constexpr double kScale0 = 0.805664062;
constexpr double kScale1 = 2.44140625;

void buildDac(SysfsTree &tree) {
    tree.set(kDac, "name", "test-dac");
    tree.set(kDac, "out_voltage0_raw", "1234");
    tree.set(kDac, "out_voltage0_scale", "0.805664062");
    tree.set(kDac, "out_voltage0_raw_available", "[0 1 4095]");
    tree.set(kDac, "out_voltage0_powerdown", "0");
    tree.set(kDac, "out_voltage1_raw", "77");
    tree.set(kDac, "out_voltage1_scale", "2.44140625");
    tree.set(kDac, "out_voltage1_offset", "-2048");
    tree.set(kDac, "out_voltage1_raw_available", "0 1024 2048 3072 4095");
}

std::vector<std::string> dacArgs(const SysfsTree &tree, const std::string &name = "test-dac",
                                 const std::string &channels = "0,1") {
    return {"--iio-device", name, "--iio-channels", channels, "--sysfs-root", tree.root()};
}

// The device on the test DAC, and a session on it.
class DacTest : public ::testing::Test {
protected:
    // Which IIO channels become device channels 0, 1, ...
    virtual std::string channels() const { return "0,1"; }
    void SetUp() override {
        buildDac(tree);
        device = std::make_unique<EmulatorProcess>(dacArgs(tree, "test-dac", channels()));
        handle = std::make_unique<Handle>(host());
        ASSERT_NE(handle->get(), 0u) << GetLastError();
    }
    std::string host() const { return device->device().host; }
    uint32_t session() const { return handle->get(); }
    bool enabled() const {
        return device->stateJson(device->device().serial)["enabled"].get<bool>();
    }

    SysfsTree tree;
    std::unique_ptr<EmulatorProcess> device;
    std::unique_ptr<Handle> handle;
};

TEST_F(DacTest, StartsAtZeroVoltsPoweredDown) {
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "0");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "1");
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "2048") << "the listed raw value of 0 V";
}

TEST_F(DacTest, RangesComeFromTheAttributes) {
    const struct {
        int32_t channel;
        double low;
        double high;
    } cases[] = {
        {0, 0.0, 4095 * kScale0 / 1000},
        {1, -2048 * kScale1 / 1000, 2047 * kScale1 / 1000},
        {2, 0.0, 10.0}, // not mapped: the emulator's
    };
    for (const auto &c : cases) {
        double low = NAN;
        double high = NAN;
        ASSERT_EQ(DAC_GetRange(session(), c.channel, 0, &low, &high), code::Success) << c.channel;
        EXPECT_DOUBLE_EQ(low, c.low) << c.channel;
        EXPECT_DOUBLE_EQ(high, c.high) << c.channel;
    }
}

TEST_F(DacTest, OutputWritesTheNearestRawValueClamped) {
    const struct {
        int32_t channel;
        double volts;
        const char *raw0;
    } cases[] = {
        {0, 1.65, "2048"}, {0, 0.0004, "0"}, {0, 0.0005, "1"},  {0, 3.3, "4095"},
        {0, 99, "4095"},   {0, -1, "0"},     {-1, 1.0, "1241"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DAC_OutputV(session(), c.channel, c.volts), code::Success) << c.volts;
        EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), c.raw0) << c.volts;
    }
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "1") << "still off until enabled";
}

// Past either end of the range, however far (the largest double included),
// the output goes to that end, for a step range and for listed values alike.
TEST_F(DacTest, VoltsPastTheRangeGiveItsEnd) {
    Handle handle(host());
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    constexpr double kLargest = std::numeric_limits<double>::max();
    const struct {
        int32_t channel;
        double volts;
        const char *raw;
    } cases[] = {
        {0, 1e306, "4095"}, {0, kLargest, "4095"}, {0, -kLargest, "0"}, {1, 1000, "4095"},
        {1, 1e306, "4095"}, {1, kLargest, "4095"}, {1, -1e306, "0"},    {1, -kLargest, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << c.channel << ", " << c.volts << " V");
        ASSERT_EQ(DAC_OutputV(handle, c.channel, c.volts), code::Success);
        EXPECT_EQ(tree.get(kDac, "out_voltage" + std::to_string(c.channel) + "_raw"), c.raw);
    }
}

TEST_F(DacTest, AChannelWithoutPowerdownHoldsItsValueUntilEnabled) {
    ASSERT_EQ(DAC_OutputV(session(), 1, 2.4), code::Success); // 3031 exactly; 3072 is listed
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "2048") << "no way to power it down: 0 V";
    ASSERT_EQ(DAC_Enable(session()), code::Success);
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "3072");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "0");
    ASSERT_EQ(DAC_OutputV(session(), 1, -9), code::Success);
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "0") << "enabled: written at once, clamped";
}

TEST_F(DacTest, ARefusedWriteIsAStatusAndTheDeviceGoesOn) {
    tree.refuseWrites(kDac, "out_voltage0_raw");
    EXPECT_EQ(DAC_OutputV(session(), 0, 1.0), 31u) << "ERROR_GEN_FAILURE";
    EXPECT_EQ(DAC_OutputV(session(), -1, 1.0), 31u);
    tree.refuseWrites(kDac, "out_voltage0_powerdown");
    EXPECT_EQ(DAC_Enable(session()), 31u);
    EXPECT_FALSE(enabled());
    double low = NAN;
    double high = NAN;
    EXPECT_EQ(DAC_GetRange(session(), 0, 0, &low, &high), code::Success) << "the session goes on";
    EXPECT_EQ(DAC_OutputV(session(), 2, 1.0), code::Success) << "emulated channels still work";
}

// Off again: the channel with powerdown is powered down with its raw value
// kept, the one without is written its 0 V value; enable drives both again.
TEST_F(DacTest, DisablePowersDownAndTheNextEnableDrivesTheSetValues) {
    ASSERT_EQ(DAC_OutputV(session(), 0, 1.65), code::Success);
    ASSERT_EQ(DAC_OutputV(session(), 1, 2.4), code::Success);
    ASSERT_EQ(DAC_Enable(session()), code::Success);
    ASSERT_EQ(tree.get(kDac, "out_voltage1_raw"), "3072");
    ASSERT_EQ(DAC_Disable(session()), code::Success);
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "1");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "2048");
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "2048") << "no powerdown: 0 V";
    EXPECT_FALSE(enabled());
    ASSERT_EQ(DAC_OutputV(session(), 1, -2.5), code::Success); // 1024 is listed
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "2048") << "held while off";
    ASSERT_EQ(DAC_Enable(session()), code::Success);
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "0");
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "1024");
}

// Device channel 0 is out_voltage1 (no powerdown), so it is driven before
// channel 1's powerdown is refused.
class DacEnableTest : public DacTest {
protected:
    std::string channels() const override { return "1,0"; }
};

TEST_F(DacEnableTest, AFailureLeavesEveryOutputAtZeroVolts) {
    ASSERT_EQ(DAC_OutputV(session(), 0, 2.4), code::Success);
    tree.refuseWrites(kDac, "out_voltage0_powerdown");
    EXPECT_EQ(DAC_Enable(session()), 31u);
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "2048") << "back at 0 V";
    EXPECT_FALSE(enabled());
}

TEST_F(DacEnableTest, ARefusedDisableLeavesEveryOutputDriving) {
    ASSERT_EQ(DAC_OutputV(session(), 0, 2.4), code::Success);
    ASSERT_EQ(DAC_Enable(session()), code::Success);
    ASSERT_EQ(tree.get(kDac, "out_voltage1_raw"), "3072");
    tree.refuseWrites(kDac, "out_voltage0_powerdown");
    EXPECT_EQ(DAC_Disable(session()), 31u);
    EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), "3072") << "driving again";
    EXPECT_TRUE(enabled());
}

// Channel -1 is all or nothing: when channel 1's write is refused, channel 0
// keeps the value it had.
TEST_F(DacTest, OutputOnEveryChannelIsAllOrNothing) {
    Handle handle(host());
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    ASSERT_EQ(DAC_OutputV(handle, 0, 1.0), code::Success);
    const std::string before = tree.get(kDac, "out_voltage0_raw");
    tree.refuseWrites(kDac, "out_voltage1_raw");
    EXPECT_EQ(DAC_OutputV(handle, -1, 2.0), 31u);
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), before);
    EXPECT_EQ(device->stateJson(device->device().serial)["dac"][0]["set"], 1.0);
}

// The control port's range applies to emulated channels only; on a DAC
// channel it is refused with a reason and changes nothing.
TEST_F(DacTest, ControlRangeOnADacChannelIsRefused) {
    const std::string serial = device->device().serial;
    const double high = device->stateJson(serial)["dac"][0]["high"];
    EXPECT_EQ(device->control("range " + serial + " 0 -1 1").rfind("error channel 0 ", 0), 0u);
    EXPECT_EQ(device->stateJson(serial)["dac"][0]["high"], high);
    EXPECT_EQ(device->control("range " + serial + " 2 -1 1"), "ok");
}

// What the tool shows a user for the same board.
TEST_F(DacTest, TheToolSetsAVoltageAndEnables) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"range", "0"}, "0 3.29919\n"},
        {{"range", "1"}, "-5 4.99756\n"},
        {{"out", "0", "1.65"}, ""},
        {{"enable"}, ""},
    };
    for (const auto &step : steps) {
        std::vector<std::string> argv{OLVANE_TOOL_PATH, "dac", host()};
        argv.insert(argv.end(), step.args.begin(), step.args.end());
        const ProcessResult run = runProcess(argv, 10s);
        EXPECT_EQ(run.exitCode, 0) << step.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, step.out) << step.args[0];
    }
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "2048");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "0");
}

// A board that cannot be served stops the device at once, saying why: a FIFO
// where an attribute should be is refused without waiting on it, and raw
// values or ranges the arithmetic cannot hold are refused before anything is
// written.
TEST(DacStart, FailsWithTheReason) {
    const std::string kBeyondDouble = "9223372036854775807"; // LONG_MAX
    const struct {
        const char *name;
        void (*spoil)(SysfsTree &);
        const char *device;
        const char *channels;
        const char *reason;
        std::vector<std::string> more = {};
    } cases[] = {
        {"unknown device", [](SysfsTree &) {}, "nope", "0", "no IIO device 'nope'"},
        {"missing channel", [](SysfsTree &) {}, "test-dac", "0,3", "out_voltage3_raw"},
        {"no raw values", [](SysfsTree &t) { t.remove(kDac, "out_voltage0_raw_available"); },
         "test-dac", "0", "--iio-raw-max"},
        {"bad scale", [](SysfsTree &t) { t.set(kDac, "out_voltage0_scale", "-1"); }, "test-dac",
         "0", "out_voltage0_scale"},
        {"powerdown refused", [](SysfsTree &t) { t.refuseWrites(kDac, "out_voltage0_powerdown"); },
         "test-dac", "0", "out_voltage0_powerdown"},
        {"two devices one name", [](SysfsTree &t) { t.set("iio:device1", "name", "test-dac"); },
         "test-dac", "0", "more than one"},
        {"FIFO as the raw value", [](SysfsTree &t) { t.makeFifo(kDac, "out_voltage0_raw"); },
         "test-dac", "0", "out_voltage0_raw: not a regular file"},
        {"FIFO as the powerdown", [](SysfsTree &t) { t.makeFifo(kDac, "out_voltage0_powerdown"); },
         "test-dac", "0", "out_voltage0_powerdown: not a regular file"},
        {"FIFO as the scale", [](SysfsTree &t) { t.makeFifo(kDac, "out_voltage0_scale"); },
         "test-dac", "0", "out_voltage0_scale is not a regular file"},
        {"FIFO as the name", [](SysfsTree &t) { t.makeFifo(kDac, "name"); }, "test-dac", "0",
         "name is not a regular file"},
        {"--iio-raw-max past 2^53",
         [](SysfsTree &t) { t.remove(kDac, "out_voltage0_raw_available"); },
         "test-dac",
         "0",
         "2^53",
         {"--iio-raw-max", kBeyondDouble}},
        {"a step range up to LONG_MAX",
         [](SysfsTree &t) {
             t.set(kDac, "out_voltage0_raw_available", "[0 1 9223372036854775807]");
         },
         "test-dac", "0", "2^53"},
        {"a step range over all of long",
         [](SysfsTree &t) {
             t.set(kDac, "out_voltage0_raw_available",
                   "[-9223372036854775808 1 9223372036854775807]");
         },
         "test-dac", "0", "2^53"},
        {"a listed value past 2^53",
         [](SysfsTree &t) { t.set(kDac, "out_voltage1_raw_available", "0 9007199254740993"); },
         "test-dac", "1", "2^53"},
        {"a scale whose range is infinite",
         [](SysfsTree &t) { t.set(kDac, "out_voltage0_scale", "1e308"); }, "test-dac", "0",
         "no finite range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SysfsTree tree;
        buildDac(tree);
        c.spoil(tree);
        std::vector<std::string> argv{OLVANE_DEVICE_PATH};
        const auto args = dacArgs(tree, c.device, c.channels);
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        argv.insert(argv.end(), {"--port", "0", "--discovery-port", "0"});
        const ProcessResult run = runProcess(argv, 10s);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

} // namespace

// DAC_GetOutputV through the library against real device processes: the set
// volts of one channel or all four, clamped to the range, and the enable
// state; a bad channel; a monitor and a key limited by channels= may read.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

#include <array>

using namespace olvane;
using namespace olvane::test;

namespace {

struct Readback {
    uint32_t status = ~0u;
    std::array<double, 4> volts{-99, -99, -99, -99};
    uint32_t enabled = 99;
};

Readback readBack(uint32_t handle, int32_t channel) {
    Readback r;
    r.status = DAC_GetOutputV(handle, channel, r.volts.data(), &r.enabled);
    return r;
}

TEST(DacReadbackTest, SetVoltsAndTheEnableStateReadBack) {
    // Ranges: 0 -10..10, 1 0..5, 2 0..10, 3 -5..5.
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    const Readback fresh = readBack(handle, -1);
    EXPECT_EQ(fresh.status, code::Success);
    EXPECT_EQ(fresh.volts, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(fresh.enabled, 0u);

    ASSERT_EQ(DAC_OutputV(handle, -1, 2.5), code::Success);
    ASSERT_EQ(DAC_OutputV(handle, 3, -1.25), code::Success);
    ASSERT_EQ(DAC_OutputV(handle, 1, 7.0), code::Success); // above its 5 V
    struct Row {
        int32_t channel;
        std::array<double, 4> volts; // -99: not written
    };
    const Row rows[] = {
        {-1, {2.5, 5.0, 2.5, -1.25}},
        {0, {2.5, -99, -99, -99}},
        {1, {5.0, -99, -99, -99}},
        {3, {-1.25, -99, -99, -99}},
    };
    for (const bool enabled : {false, true}) {
        if (enabled)
            ASSERT_EQ(DAC_Enable(handle), code::Success);
        for (const Row &row : rows) {
            const Readback r = readBack(handle, row.channel);
            EXPECT_EQ(r.status, code::Success) << row.channel;
            EXPECT_EQ(r.volts, row.volts) << row.channel;
            EXPECT_EQ(r.enabled, enabled ? 1u : 0u) << row.channel;
        }
    }
}

TEST(DacReadbackTest, ABadChannelOrPointerIsRefused) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    for (const int32_t channel : {-2, 4, 1000}) {
        const Readback r = readBack(handle, channel);
        EXPECT_EQ(r.status, code::InvalidParameter) << channel;
        EXPECT_EQ(r.volts[0], -99) << "nothing written";
        EXPECT_EQ(r.enabled, 99u);
    }
    double volts = 0;
    uint32_t enabled = 0;
    EXPECT_EQ(DAC_GetOutputV(handle, 0, nullptr, &enabled), code::InvalidParameter);
    EXPECT_EQ(DAC_GetOutputV(handle, 0, &volts, nullptr), code::InvalidParameter);
    EXPECT_EQ(DAC_GetOutputV(0, 0, &volts, &enabled), code::InvalidHandle);
    EXPECT_EQ(readBack(handle, 2).status, code::Success) << "the session goes on";
}

TEST(DacReadbackTest, AMonitorAndAKeyWithOtherChannelsMayRead) {
    TwoKeyDevice device("channels=1");
    for (const char *key : {"mon", "lim"}) {
        device.use(key);
        Handle handle(device.host());
        ASSERT_NE(handle.get(), 0u) << key;
        EXPECT_EQ(readBack(handle, 0).status, code::Success) << key;
        EXPECT_EQ(readBack(handle, -1).status, code::Success) << key;
    }
}

TEST(DacReadbackTest, AnOlderDeviceAnswersInvalidFunction) {
    EmulatorProcess emu({"--inputs", "static", "--legacy"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    EXPECT_EQ(readBack(handle, 0).status, code::InvalidFunction);
}

} // namespace

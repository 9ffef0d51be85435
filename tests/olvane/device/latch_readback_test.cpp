// DIO_ReadLatch through the library against real device processes: the latch
// of every line, an input line's too, where DIO_ReadAll shows that line's
// level; bad pointers and lengths; a monitor may read; an older device
// answers 1.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace olvane::test;

namespace {

uint32_t readLatch(uint32_t handle, uint32_t &latch) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_ReadLatch(handle, &length, &latch);
}

TEST(LatchReadbackTest, EveryLinesLatchReadsBackInputsToo) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    uint32_t latch = ~0u;
    ASSERT_EQ(readLatch(handle, latch), code::Success);
    EXPECT_EQ(latch, 0u);
    // Lines 0-7 outputs driving 0x5A; input line 8 keeps latch bit 1.
    ASSERT_EQ(configure(handle, 0x015A, 0xFF00), code::Success);
    ASSERT_EQ(readLatch(handle, latch), code::Success);
    EXPECT_EQ(latch, 0x015Au);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = 0;
    ASSERT_EQ(DIO_ReadAll(handle, &length, &levels), code::Success);
    EXPECT_EQ(levels & 0x0100u, 0u) << "an input line shows its level, not its latch";
    // Line 8 made an output drives what the latch held.
    ASSERT_EQ(configure(handle, 0x015A, 0xFE00), code::Success);
    ASSERT_EQ(DIO_ReadAll(handle, &length, &levels), code::Success);
    EXPECT_EQ(levels & 0x01FFu, 0x015Au);
}

TEST(LatchReadbackTest, ABadPointerOrLengthIsRefused) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t latch = 0x1234;
    EXPECT_EQ(DIO_ReadLatch(handle, nullptr, &latch), code::InvalidParameter);
    EXPECT_EQ(DIO_ReadLatch(handle, &length, nullptr), code::InvalidParameter);
    uint32_t wrong = 2;
    EXPECT_EQ(DIO_ReadLatch(handle, &wrong, &latch), code::InvalidParameter);
    EXPECT_EQ(latch, 0x1234u) << "nothing written";
    EXPECT_EQ(DIO_ReadLatch(0, &length, &latch), code::InvalidHandle);
    EXPECT_EQ(readLatch(handle, latch), code::Success) << "the session goes on";
}

TEST(LatchReadbackTest, AMonitorMayReadAndAnOlderDeviceAnswersInvalidFunction) {
    {
        TwoKeyDevice device("lines=0-3");
        for (const char *key : {"mon", "lim"}) {
            device.use(key);
            Handle handle(device.host());
            ASSERT_NE(handle.get(), 0u) << key;
            uint32_t latch = 0;
            EXPECT_EQ(readLatch(handle, latch), code::Success) << key;
        }
    }
    EmulatorProcess legacy({"--inputs", "static", "--legacy"});
    Handle handle(legacy.device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t latch = 0;
    EXPECT_EQ(readLatch(handle, latch), code::InvalidFunction);
}

} // namespace

// Pulses: each line goes back to the level it had before its first pulse,
// at its own end; a write or a trip drops the restore.
#include "Pulses.h"

#include <gtest/gtest.h>

using namespace olvane::device;
using namespace std::chrono_literals;

namespace {

using Clock = Pulses::Clock;
const Clock::time_point t0 = Clock::time_point{} + 1h;

void expectRestore(Pulses::Restore r, uint32_t mask, uint32_t levels) {
    EXPECT_EQ(r.mask, mask);
    EXPECT_EQ(r.levels, levels);
}

TEST(PulsesTest, ALineGoesBackWhenItsTimeIsUp) {
    Pulses pulses;
    EXPECT_FALSE(pulses.nextEnd());
    // Lines 0 and 2 pulsed from a latch with line 2 high.
    pulses.start(0b101, 0b100, t0 + 500ms);
    EXPECT_EQ(pulses.nextEnd(), t0 + 500ms);
    expectRestore(pulses.due(t0 + 499ms), 0, 0);
    expectRestore(pulses.due(t0 + 500ms), 0b101, 0b100);
    EXPECT_EQ(pulses.pulsing(), 0u);
    EXPECT_FALSE(pulses.nextEnd());
}

TEST(PulsesTest, OverlappingPulsesEndEachLineAtItsOwnTime) {
    Pulses pulses;
    pulses.start(0b011, 0b000, t0 + 300ms);
    // Line 1 pulsed again, longer, while it is at its pulse level; line 2 new.
    pulses.start(0b110, 0b010, t0 + 800ms);
    EXPECT_EQ(pulses.nextEnd(), t0 + 300ms);
    expectRestore(pulses.due(t0 + 300ms), 0b001, 0);
    EXPECT_EQ(pulses.nextEnd(), t0 + 800ms);
    // Line 1 goes back to its level before the first pulse.
    expectRestore(pulses.due(t0 + 800ms), 0b110, 0b000);
}

TEST(PulsesTest, AWriteDropsThatLinesRestoreOnly) {
    Pulses pulses;
    pulses.start(0b11, 0b00, t0 + 100ms);
    pulses.cancel(0b01);
    EXPECT_EQ(pulses.pulsing(), 0b10u);
    expectRestore(pulses.due(t0 + 100ms), 0b10, 0);
}

TEST(PulsesTest, ATripEndsEveryPulseWithoutItsRestore) {
    Pulses pulses;
    pulses.start(0xFFFF, 0x1234, t0 + 100ms);
    pulses.cancelAll();
    EXPECT_FALSE(pulses.nextEnd());
    expectRestore(pulses.due(t0 + 1h), 0, 0);
}

} // namespace

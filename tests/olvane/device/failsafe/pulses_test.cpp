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

// The latch at rest: each pulsing line at its level before the pulse, the
// others as they are; a line whose pulse was dropped (a write, a trip's safe
// level) as it is now.
TEST(PulsesTest, TheRestingLatchHasEachPulsingLineAtItsLevelBefore) {
    Pulses pulses;
    EXPECT_EQ(pulses.resting(0xABCD), 0xABCDu);
    pulses.start(0x00FF, 0x0034, t0 + 100ms);
    EXPECT_EQ(pulses.resting(0xF0FF), 0xF034u);
    pulses.cancel(0x000F);
    EXPECT_EQ(pulses.resting(0xF0FF), 0xF03Fu);
    expectRestore(pulses.due(t0 + 100ms), 0x00F0, 0x0030);
    EXPECT_EQ(pulses.resting(0xF0FF), 0xF0FFu);
}

} // namespace

// Pulses timed by the device, through real device processes and the
// library's DIO_Pulse: the restore comes though the client is gone; a write
// or a second pulse on a line; input lines, monitor keys and lines= refused;
// a watchdog trip ends a pulse at the safe value, and lets a held line's
// pulse end at its time.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Polling.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

uint32_t latchOf(const EmulatorProcess &emu) {
    return emu.stateJson(kSerial)["latch"].get<uint32_t>();
}

// Lines 0-3 outputs, all low; the rest inputs.
class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(handle.get(), 0u) << GetLastError();
        ASSERT_EQ(configure(handle, 0, 0xFFF0), 0u);
    }
    EmulatorProcess emu{{"--inputs", "static"}};
    Handle handle{emu.device().host};
};

TEST_F(PulseTest, TheLinesGoBackWhenTheTimeIsUpThoughTheClientIsGone) {
    // A child process pulses and is killed at once: the device restores.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Handle own(emu.device().host);
        const uint32_t status = pulse(own, 0b0011, 0b0011, 300);
        ::kill(::getpid(), status == 0 ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the pulse failed";
    EXPECT_EQ(latchOf(emu) & 0b11, 0b11u) << "set while the pulse lasts";
    EXPECT_TRUE(waitUntil([&] { return (latchOf(emu) & 0b11) == 0; }));
}

TEST_F(PulseTest, OverlappingPulsesAndAWriteDuringOne) {
    ASSERT_EQ(writeMasked(handle, 0b0100, 0b0100), 0u);  // line 2 high before
    ASSERT_EQ(pulse(handle, 0b0111, 0b0011, 200), 0u);   // 0,1 high, 2 low
    ASSERT_EQ(pulse(handle, 0b0001, 0b0001, 60000), 0u); // line 0 again, far longer
    ASSERT_EQ(writeMasked(handle, 0b0010, 0b0010), 0u);  // line 1 written: stays high
    ASSERT_TRUE(waitUntil([&] { return (latchOf(emu) & 0b0100) != 0; })) << "line 2 back high";
    EXPECT_EQ(latchOf(emu) & 0b0111, 0b0111u)
        << "line 0 still pulsing, line 1 as written, line 2 restored";
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t data = 0;
    ASSERT_EQ(DIO_WriteAll(handle, &length, &data), 0u); // ends line 0's pulse too
    EXPECT_EQ(latchOf(emu), 0u);
}

TEST_F(PulseTest, WrongPulsesAreRefusedAndChangeNothing) {
    const struct {
        const char *name;
        uint32_t mask;
        uint32_t ms;
    } cases[] = {
        {"an input line", 0b10001, 100},
        {"no line", 0x10000, 100},
        {"0 ms", 0b1, 0},
        {"60001 ms", 0b1, 60001},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pulse(handle, c.mask, 0xFFFF, c.ms), code::InvalidParameter) << c.name;
        EXPECT_EQ(latchOf(emu), 0u) << c.name;
    }
}

TEST(PulseKeysTest, MonitorsAndLinesOutsideAKeyAreRefused) {
    TwoKeyDevice device("lines=0-1");
    device.use("lim");
    {
        Handle limited(device.host());
        ASSERT_NE(limited.get(), 0u);
        ASSERT_EQ(configure(limited, 0, 0xFFFC), 0u);
        EXPECT_EQ(pulse(limited, 0b01, 0b01, 100), 0u);
        EXPECT_EQ(pulse(limited, 0b100, 0b100, 100), code::AccessDenied) << "line 2 outside";
    }
    device.use("mon");
    Handle monitor(device.host());
    ASSERT_NE(monitor.get(), 0u);
    EXPECT_EQ(pulse(monitor, 0b01, 0b01, 100), code::AccessDenied);
    EXPECT_EQ(WDT_Clear(monitor), code::AccessDenied);
}

// An operator who makes the lines outputs (all low) by `direction`, pulses
// the masked ones high for ms and leaves, so the watchdog it armed trips.
bool pulseAndLeave(const EmulatorProcess &emu, uint32_t direction, uint32_t mask, uint32_t ms) {
    Handle handle(emu.device().host);
    return configure(handle, 0, direction) == 0 && pulse(handle, mask, mask, ms) == 0;
}

// A pulse in flight when the watchdog trips ends at the safe value: its
// restore never comes.
TEST(PulseWatchdogTest, ATripEndsAPulseAtTheSafeValue) {
    EmulatorProcess emu({"--inputs", "static", "--watchdog-ms", "200", "--safe", "0=high"});
    // Line 0 high for 600 ms, then back low: the trip comes first.
    ASSERT_TRUE(pulseAndLeave(emu, 0xFFFE, 0b1, 600));
    const auto watchdog = [&] { return emu.stateJson(kSerial)["watchdog"]; };
    ASSERT_TRUE(waitUntil([&] { return watchdog()["tripped"].get<bool>(); }));
    // Well past the pulse's end: the safe level stays.
    ASSERT_TRUE(waitUntil([&] { return watchdog()["since_feed_ms"].get<uint32_t>() > 900; }));
    EXPECT_EQ(latchOf(emu), 1u);

    Handle again(emu.device().host);
    uint32_t timeoutMs = 0, armed = 0, tripped = 0, trips = 0, since = 0;
    ASSERT_EQ(WDT_GetStatus(again, &timeoutMs, &armed, &tripped, &trips, &since), 0u);
    EXPECT_EQ(timeoutMs, 200u);
    EXPECT_EQ(tripped, 1u);
    EXPECT_EQ(trips, 1u);
    EXPECT_EQ(pulse(again, 0b1, 0b0, 100), code::NotReady);
}

// A line the watchdog holds has no safe value to win: the trip leaves its
// pulse alone, and the line goes back at the pulse's end, though writes are
// refused. The line with a safe value takes it at the trip and keeps it.
TEST(PulseWatchdogTest, AHeldLinesPulseEndsAtItsTimeAfterATrip) {
    EmulatorProcess emu({"--inputs", "static", "--watchdog-ms", "200", "--safe", "1=low"});
    // Lines 0 (held) and 1 high for 1500 ms: the trip comes first.
    ASSERT_TRUE(pulseAndLeave(emu, 0xFFFC, 0b11, 1500));
    const auto watchdog = [&] { return emu.stateJson(kSerial)["watchdog"]; };
    ASSERT_TRUE(waitUntil([&] { return watchdog()["tripped"].get<bool>(); }));
    const uint32_t atTrip = latchOf(emu);
    const uint32_t sinceFeed = watchdog()["since_feed_ms"].get<uint32_t>();
    if (sinceFeed < 1400)
        EXPECT_EQ(atTrip, 0b01u) << "line 0 still in its pulse, line 1 at its safe low";
    ASSERT_TRUE(waitUntil([&] { return latchOf(emu) == 0u; }, 5s)) << "line 0 never came back";
    EXPECT_GE(watchdog()["since_feed_ms"].get<uint32_t>(), 1400u) << "back before its time";
    EXPECT_EQ(emu.stateJson(kSerial)["pulses"]["ended"], 1);
}

} // namespace

// DIO_ConfigureMasked through the library against real device processes:
// the masked lines take their level and direction in one request, the others
// stay as they are; refusals change nothing (a monitor, lines=, a tripped
// watchdog, a mask naming no line); it wakes a waiter, ends a pulse and is
// kept as the last state.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Polling.h"
#include "TempDir.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace olvane;
using namespace olvane::test;

namespace {

constexpr const char *kSerial = "OLV-000001";

struct Lines {
    uint32_t direction, latch;
    bool operator==(const Lines &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Lines &lines) {
    return out << std::hex << "direction 0x" << lines.direction << " latch 0x" << lines.latch;
}

Lines linesOf(const EmulatorProcess &emu) {
    const auto state = emu.stateJson(kSerial);
    return {state["direction"].get<uint32_t>(), state["latch"].get<uint32_t>()};
}

TEST(ConfigureMaskedTest, TheMaskedLinesAloneTakeTheirLevelAndDirection) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    // Lines 0-3 outputs, 0 and 2 high; the rest inputs.
    ASSERT_EQ(configure(handle, 0b0101, 0xFFF0), code::Success);
    struct Row {
        const char *name;
        uint32_t mask, data, direction, status;
        Lines after;
    };
    const Row rows[] = {
        {"inputs 8 and 9 made outputs, 8 high",
         0x0300,
         0xFFFF & ~0x0200u,
         0x0000,
         0,
         {0xFCF0, 0x0105}},
        {"output 0 made an input, its latch kept apart",
         0x0001,
         0x0000,
         0xFFFF,
         0,
         {0xFCF1, 0x0104}},
        {"output 2 stays an output, goes low", 0x0004, 0x0000, 0x0000, 0, {0xFCF1, 0x0100}},
        {"mask bits 16-31 ignored", 0x10008, 0x0008, 0x0000, 0, {0xFCF1, 0x0108}},
        {"a mask naming no line",
         0x10000,
         0xFFFF,
         0x0000,
         code::InvalidParameter,
         {0xFCF1, 0x0108}},
        {"an empty mask", 0, 0xFFFF, 0x0000, code::InvalidParameter, {0xFCF1, 0x0108}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(configureMasked(handle, row.mask, row.data, row.direction), row.status)
            << row.name;
        EXPECT_EQ(linesOf(emu), row.after) << row.name;
    }
}

TEST(ConfigureMaskedTest, RefusalsChangeNothing) {
    TwoKeyDevice device("lines=0-1");
    const Lines start{0xFFFF, 0};
    struct Row {
        const char *name;
        const char *key;
        uint32_t mask, data, direction, status;
    };
    const Row rows[] = {
        {"a monitor", "mon", 0x0001, 0x0001, 0x0000, code::AccessDenied},
        // Line 2 would not change, but a masked line must be the key's.
        {"a line outside lines=", "lim", 0x0007, 0x0001, 0xFFFC, code::AccessDenied},
        {"the key's lines", "lim", 0x0003, 0x0001, 0x0000, code::Success},
    };
    for (const Row &row : rows) {
        device.use(row.key);
        Handle handle(device.host());
        ASSERT_NE(handle.get(), 0u) << row.name;
        EXPECT_EQ(configureMasked(handle, row.mask, row.data, row.direction), row.status)
            << row.name;
        if (row.status != code::Success)
            EXPECT_EQ(linesOf(device.emulator()), start) << row.name;
    }
    EXPECT_EQ(linesOf(device.emulator()), (Lines{0xFFFC, 0x0001}));
}

TEST(ConfigureMaskedTest, ATrippedWatchdogRefusesIt) {
    EmulatorProcess emu({"--inputs", "static", "--watchdog-ms", "200"});
    {
        Handle handle(emu.device().host);
        ASSERT_EQ(configureMasked(handle, 0x0001, 0x0000, 0x0000), code::Success);
    }
    ASSERT_TRUE(
        waitUntil([&] { return emu.stateJson(kSerial)["watchdog"]["tripped"].get<bool>(); }));
    const Lines tripped = linesOf(emu);
    Handle handle(emu.device().host);
    EXPECT_EQ(configureMasked(handle, 0x0002, 0x0002, 0x0000), code::NotReady);
    EXPECT_EQ(linesOf(emu), tripped);
}

TEST(ConfigureMaskedTest, ItWakesAWaiter) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle writer(emu.device().host);
    Handle waiter(emu.device().host);
    ASSERT_NE(writer.get(), 0u);
    ASSERT_NE(waiter.get(), 0u);
    uint32_t seen = 0;
    uint32_t result = ~0u;
    std::atomic<bool> answered{false};
    std::thread watcher([&] {
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        result = DIO_WaitChange(waiter, &length, &seen, 10000);
        answered = true;
    });
    const auto waits = [&] {
        size_t count = 0;
        for (const auto &line : emu.logLines())
            count += line.value("op", "") == "dio_wait_change";
        return count;
    };
    // The wait is on the device before the configure comes.
    const bool waiting = waitUntil([&] { return waits() > 0; });
    EXPECT_EQ(configureMasked(writer, 0x0010, 0x0010, 0x0000), code::Success);
    // Well before the wait's own 10 s: the configure woke it.
    EXPECT_TRUE(waitUntil([&] { return answered.load(); }, std::chrono::seconds(5)));
    watcher.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result, code::Success);
    EXPECT_EQ(seen, 0x0010u);
}

TEST(ConfigureMaskedTest, ItEndsAPulseOnItsLinesAlone) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle handle(emu.device().host);
    ASSERT_EQ(configure(handle, 0, 0xFFFC), code::Success);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t mask = 0b11;
    uint32_t levels = 0b11;
    ASSERT_EQ(DIO_Pulse(handle, &length, &mask, &levels, 300), code::Success);
    // Line 0 made an input mid-pulse: its pulse ends there; line 1's goes on.
    ASSERT_EQ(configureMasked(handle, 0b01, 0b01, 0b01), code::Success);
    ASSERT_TRUE(waitUntil([&] { return (linesOf(emu).latch & 0b10) == 0; })) << "line 1 restored";
    EXPECT_EQ(linesOf(emu), (Lines{0xFFFD, 0b01})) << "line 0 kept as configured";
}

TEST(ConfigureMaskedTest, ItIsKeptAsTheLastState) {
    TempDir dir;
    const std::string folder = dir.path() + "/state";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::string> args = {"--inputs", "static", "--state-dir", folder,
                                           "--start",  "5=last", "--start",     "6=last",
                                           "--start",  "7=input"};
    {
        EmulatorProcess emu(args);
        Handle handle(emu.device().host);
        ASSERT_EQ(configureMasked(handle, 0x00E0, 0x00A0, 0x0000), code::Success);
    }
    EmulatorProcess emu(args);
    const Lines lines = linesOf(emu);
    EXPECT_EQ(lines.direction & 0x00E0, 0x0080u) << "5 and 6 outputs as left; 7 an input";
    EXPECT_EQ(lines.latch & 0x0060, 0x0020u) << "5 high, 6 low";
}

TEST(ConfigureMaskedTest, BadArgumentsAndAnOlderDevice) {
    uint32_t length = 3;
    uint32_t word = 1;
    EXPECT_EQ(DIO_ConfigureMasked(1, &length, &word, &word, &word), code::InvalidParameter);
    length = OLVANE_LINE_WORD_SIZE;
    EXPECT_EQ(DIO_ConfigureMasked(1, &length, nullptr, &word, &word), code::InvalidParameter);
    EXPECT_EQ(DIO_ConfigureMasked(1, &length, &word, nullptr, &word), code::InvalidParameter);
    EXPECT_EQ(DIO_ConfigureMasked(1, &length, &word, &word, nullptr), code::InvalidParameter);
    EXPECT_EQ(DIO_ConfigureMasked(0, &length, &word, &word, &word), code::InvalidHandle);
    EmulatorProcess emu({"--inputs", "static", "--legacy"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    EXPECT_EQ(configureMasked(handle, 1, 1, 0), code::InvalidFunction);
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

} // namespace

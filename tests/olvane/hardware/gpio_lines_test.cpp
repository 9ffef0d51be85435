// The line mapping and direction logic against lines kept in memory, with
// failures injected where a chip could refuse.
#include "Board.h"
#include "Device.h"
#include "GpioLines.h"
#include "MemoryLines.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace olvane::device;

namespace {

// One row of the table. In both direction words a set bit makes the line an input, and bit n
// belongs to line n.
struct Case {
    const char *name;
    uint32_t startLatch, startDirection; // applied first, without failures
    uint32_t latch, direction;
    const char *failing; // empty: nothing fails
    int error;
    uint32_t status;
    const char *chip;               // after the call
    std::vector<std::string> calls; // of the call itself, rollback included
};

class ConfigureTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigureTest, AppliesAllOrNothing) {
    const Case &c = GetParam();
    auto owned = std::make_unique<MemoryLines>(4);
    // Moving the unique_ptr leaves the object where it is, so this reference still reaches the
    // lines after GpioLines has taken ownership.
    MemoryLines &chip = *owned;
    GpioLines lines(std::move(owned));
    ASSERT_EQ(lines.configure(c.startLatch, c.startDirection), 0u);
    // Forget the calls that set up the starting state, so that the comparison below covers the
    // tested call alone.
    chip.calls.clear();
    chip.failing = c.failing;
    chip.error = c.error;

    EXPECT_EQ(lines.configure(c.latch, c.direction), c.status);
    EXPECT_EQ(chipState(chip), c.chip);
    EXPECT_EQ(chip.calls, c.calls);
    // The directions it keeps are the ones in force: a read asks the chip for
    // exactly the input lines.
    const uint32_t inputs = c.status == 0 ? c.direction & 0xF : c.startDirection & 0xF;
    std::vector<std::string> gets;
    for (size_t line = 0; line < chip.lines.size(); ++line)
        if (inputs & 1u << line)
            gets.push_back("get " + std::to_string(line));
    chip.calls.clear();
    // Lift the injected failure, or the check by reading could fail for the wrong reason.
    chip.failing.clear();
    uint32_t levels = 0;
    ASSERT_EQ(lines.read(levels), 0u);
    EXPECT_EQ(chip.calls, gets);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigureTest,
    ::testing::Values(
        Case{"InputsBecomeOutputsWithTheirLatchBit",
             0,
             0xF,
             0b0101,
             0b1100,
             "",
             0,
             0,
             "o1 o0 i i",
             {"out 0 1", "out 1 0"}},
        Case{"StayingOutputsOnlyTakeTheLatch",
             0b0101,
             0b1100,
             0b0110,
             0b1100,
             "",
             0,
             0,
             "o0 o1 i i",
             {"set 0 0", "set 1 1"}},
        Case{"OutputsBackToInputs", 0b0011, 0b1100, 0, 0xF, "", 0, 0, "i i i i", {"in 0", "in 1"}},
        Case{"NothingChangesNothingIsCalled",
             0b0001,
             0b1110,
             0b0001,
             0b1110,
             "",
             0,
             0,
             "o1 i i i",
             {}},
        Case{"LinesAboveTheMappedOnesAreIgnored",
             0,
             0xF,
             0xFFF0,
             0xFFF0,
             "",
             0,
             0,
             "o0 o0 o0 o0",
             {"out 0 0", "out 1 0", "out 2 0", "out 3 0"}},
        Case{"ABusyLineRollsBackTheOthers",
             0,
             0xF,
             0b0111,
             0b1000,
             "out 2 1",
             EBUSY,
             170,
             "i i i i",
             {"out 0 1", "out 1 1", "out 2 1", "in 1", "in 0"}},
        Case{"AVanishedChipRestoresOutputsWithTheirOldLatch",
             0b0001,
             0b1100,
             0,
             0xF,
             "in 1",
             ENODEV,
             31,
             "o1 o0 i i",
             {"in 0", "in 1", "out 0 1"}},
        Case{"ALatchChangeIsUndoneToo",
             0b0011,
             0b1100,
             0,
             0b1110,
             "in 1",
             EACCES,
             5,
             "o1 o1 i i",
             {"set 0 0", "in 1", "set 0 1"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GpioLinesTest, WriteDrivesOutputsOnlyAndUndoesAFailure) {
    auto owned = std::make_unique<MemoryLines>(3);
    MemoryLines &chip = *owned;
    GpioLines lines(std::move(owned));
    ASSERT_EQ(lines.configure(0, 0b100), 0u);
    ASSERT_EQ(lines.write(0b111), 0u);
    EXPECT_EQ(chipState(chip), "o1 o1 i");

    chip.failing = "set 1 0";
    chip.error = EIO;
    EXPECT_EQ(lines.write(0b000), 31u);
    EXPECT_EQ(chipState(chip), "o1 o1 i") << "line 0 went back to its latch";

    // An input's latch bit is what it drives once it becomes an output.
    chip.failing.clear();
    ASSERT_EQ(lines.write(0b100), 0u);
    ASSERT_EQ(lines.configure(0b100, 0), 0u);
    EXPECT_EQ(chipState(chip), "o0 o0 o1");
}

TEST(GpioLinesTest, ReadTakesInputsFromTheChipAndLeavesTheRest) {
    auto owned = std::make_unique<MemoryLines>(3);
    MemoryLines &chip = *owned;
    GpioLines lines(std::move(owned));
    ASSERT_EQ(lines.configure(0b001, 0b110), 0u);
    chip.lines[1].level = true;
    chip.lines[0].level = false; // an output: the caller's latch bit stands
    uint32_t levels = 0xF005;    // bit 0 latched, bit 2 stale, bits above not mapped
    ASSERT_EQ(lines.read(levels), 0u);
    EXPECT_EQ(levels, 0xF003u);

    chip.failing = "get 2";
    chip.error = ENODEV;
    levels = 0x1234;
    EXPECT_EQ(lines.read(levels), 31u);
    EXPECT_EQ(levels, 0x1234u) << "untouched on failure";
}

// The device keeps its old directions when the board refuses, and serves
// unmapped lines as the emulator does.
TEST(GpioLinesTest, TheDeviceAnswersWithTheBoardsStatus) {
    auto owned = std::make_unique<MemoryLines>(2);
    MemoryLines &chip = *owned;
    auto board = std::make_shared<Board>(std::make_unique<GpioLines>(std::move(owned)), nullptr);
    const auto start = Device::Clock::now();
    Device device("OLV-TEST", 1, defaultRanges(), InputMode::Static, 4, start);
    device.attach(board);
    device.setStimulus(0xFF00);
    chip.lines[0].level = true;

    // Requests go through the protocol decoder as raw bytes. The decoded value is dereferenced
    // directly, so each payload here has to fit its operation.
    auto serve = [&](olvane::protocol::Op op, std::vector<uint8_t> payload) {
        return device.serve(*olvane::protocol::decodeRequest(static_cast<uint8_t>(op), payload),
                            start);
    };
    // Puts the four payload bytes together with the highest first: 0, 0, 0xFF, 0x01 becomes
    // 0xFF01.
    auto word = [](const Answer &a) {
        return uint32_t{a.payload[0]} << 24 | uint32_t{a.payload[1]} << 16 |
               uint32_t{a.payload[2]} << 8 | a.payload[3];
    };
    using olvane::protocol::Op;
    EXPECT_EQ(word(serve(Op::DioReadAll, {})), 0xFF01u) << "line 0 from the chip, 8-15 emulated";

    chip.failing = "out 1 1";
    chip.error = EBUSY;
    // latch 0x0003, direction 0xFFFC: lines 0 and 1 outputs
    EXPECT_EQ(serve(Op::DioConfigure, {0, 0, 0, 3, 0, 0, 0xFF, 0xFC}).status, 170u);
    EXPECT_EQ(word(serve(Op::DioReadDirection, {})), 0xFFFFu);
    EXPECT_EQ(chipState(chip), "i i");
}

// A masked configure reaches the chip as one step per masked line that
// changes: an input turning output is requested with its level, so it never
// drives another one first; unmasked lines see no call. A refusal undoes it.
TEST(GpioLinesTest, AMaskedConfigureRequestsEachNewOutputAtItsLevel) {
    auto owned = std::make_unique<MemoryLines>(4);
    MemoryLines &chip = *owned;
    auto board = std::make_shared<Board>(std::make_unique<GpioLines>(std::move(owned)), nullptr);
    const auto start = Device::Clock::now();
    Device device("OLV-TEST", 1, defaultRanges(), InputMode::Static, 4, start);
    device.attach(board);
    using olvane::protocol::ConfigureMaskedRequest;
    ASSERT_EQ(device.serve(olvane::protocol::ConfigureRequest{0b0001, 0xFFFC}, start).status, 0u);
    const struct {
        const char *name;
        ConfigureMaskedRequest request;
        const char *failing;
        uint32_t status;
        std::vector<std::string> calls;
        const char *chip;
    } steps[] = {
        {"inputs 2 and 3 made outputs, 2 high",
         {0b1100, 0b0100, 0},
         "",
         0,
         {"out 2 1", "out 3 0"},
         "o1 o0 o1 o0"},
        {"output 0 made an input", {0b0001, 0, 0b0001}, "", 0, {"in 0"}, "i o0 o1 o0"},
        {"a refusal of the second line undoes the first",
         {0b1001, 0b1001, 0},
         "out 0 1",
         170,
         {"set 3 1", "out 0 1", "set 3 0"},
         "i o0 o1 o0"},
    };
    for (const auto &step : steps) {
        chip.calls.clear();
        chip.failing = step.failing;
        chip.error = EBUSY;
        EXPECT_EQ(device.serve(step.request, start).status, step.status) << step.name;
        EXPECT_EQ(chip.calls, step.calls) << step.name;
        EXPECT_EQ(chipState(chip), step.chip) << step.name;
    }
    EXPECT_EQ(device.direction(), 0xFFF1u);
    EXPECT_EQ(device.latch(), 0b0100u);
}

// The zero timeout makes this a pure check: it does not wait, and it leaves the event in place for
// takeEvents.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The edges of the input lines reach one descriptor; taking them drains the
// lines that had any, and a line that is an output is not watched.
TEST(GpioLinesTest, EdgesOfInputLinesWakeOneDescriptor) {
    auto owned = std::make_unique<MemoryLines>(4);
    MemoryLines &set = *owned;
    GpioLines lines(std::move(owned));
    // Asked for once and used to the end, so the same descriptor has to keep working while lines
    // change direction.
    const int events = lines.eventDescriptor();
    ASSERT_GE(events, 0);
    EXPECT_FALSE(readable(events));
    EXPECT_FALSE(lines.takeEvents()) << "nothing moved";

    struct Step {
        const char *name;
        uint32_t direction; // applied first
        size_t line;        // then an edge here
        bool wakes;
        std::vector<std::string> drains;
    };
    const Step steps[] = {
        {"an input's rising edge", 0xF, 2, true, {"drain 2"}},
        {"an input's falling edge", 0xF, 2, true, {"drain 2"}},
        {"an output is not watched", 0xE, 0, false, {}},
        {"an output back to an input is watched again", 0xF, 0, true, {"drain 0"}},
    };
    bool level = false;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(lines.configure(0, step.direction), 0u);
        // The level flips at every step and carries over, so the edges run rising, falling,
        // rising, falling.
        level = !level;
        set.edge(step.line, level);
        // Cleared after configure and the edge, so that only the drains made by takeEvents are
        // left to compare.
        set.calls.clear();
        EXPECT_EQ(readable(events), step.wakes);
        EXPECT_EQ(lines.takeEvents(), step.wakes);
        EXPECT_EQ(set.calls, step.drains);
        EXPECT_FALSE(readable(events)) << "drained";
    }
    set.edge(0, true);
    EXPECT_TRUE(lines.takeEvents());
    uint32_t levels = 0;
    ASSERT_EQ(lines.read(levels), 0u);
    EXPECT_EQ(levels & 0x1, 0x1u) << "the level after the last edge";
}

// Every call on a line that fails is reported once, naming the line and the
// errno text, whatever the request was; the status answered stays the same.
TEST(GpioLinesTest, EachFailedCallIsReported) {
    struct Row {
        const char *what;
        const char *failing;
        int error;
        // A function and not a plain value, because the three requests differ in their arguments
        // and one needs some setup first.
        std::function<uint32_t(GpioLines &)> request;
        uint32_t status;
        std::string reported;
    };
    // Direction 0b1011 has only bit 2 clear, and latch 0b0100 sets that bit, so the first row
    // reaches the chip as "out 2 1".
    const Row rows[] = {
        {"a direction change", "out 2 1", EBUSY,
         [](GpioLines &l) { return l.configure(0b0100, 0b1011); }, 170,
         "line=device line 2 Device or resource busy"},
        {"a write", "set 1 1", EIO,
         [](GpioLines &l) {
             (void)l.configure(0, 0b1100);
             return l.write(0b0010);
         },
         31, "line=device line 1 Input/output error"},
        {"a read", "get 3", ENODEV,
         [](GpioLines &l) {
             uint32_t levels = 0;
             // No configure comes first: new lines count as inputs, so the read gets as far as
             // "get 3".
             return l.read(levels);
         },
         31, "line=device line 3 No such device"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto owned = std::make_unique<MemoryLines>(4);
        MemoryLines &chip = *owned;
        // Declared before lines, because the callback given to lines holds a reference to it.
        std::vector<std::string> reports;
        GpioLines lines(std::move(owned), [&](const std::string &where, const std::string &why) {
            reports.push_back(where + " " + why);
        });
        chip.failing = row.failing;
        chip.error = row.error;
        EXPECT_EQ(row.request(lines), row.status);
        // Comparing the whole list also catches a second report of the same failure.
        EXPECT_EQ(reports, std::vector<std::string>{row.reported});
    }
}

} // namespace

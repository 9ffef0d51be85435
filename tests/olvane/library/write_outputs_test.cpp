// DIO_WriteOutputs against the real emulator: a masked write that the device
// refuses whole when a masked line is an input there, whatever the client
// believes; and what an older device answers.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace olvane::test;

namespace {

uint32_t latchOf(const EmulatorProcess &emulator) {
    return emulator.stateJson(emulator.device().serial)["latch"].get<uint32_t>();
}

} // namespace

TEST(WriteOutputs, WritesOutputsAndRefusesAnyInputWhole) {
    EmulatorProcess emulator({"--inputs", "static"});
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_EQ(configure(handle, 0x00F0, 0xFF00), code::Success); // lines 0-7 outputs
    struct Row {
        uint32_t mask, data, status, latch;
    };
    const Row rows[] = {
        {0x0001, 0xFFFF, code::Success, 0x00F1},          // one output set, other data ignored
        {0x0010, 0x0000, code::Success, 0x00E1},          // one output cleared
        {0x0000, 0xFFFF, code::Success, 0x00E1},          // an empty mask changes nothing
        {0x0100, 0x0100, code::InvalidParameter, 0x00E1}, // an input
        {0x0103, 0x0000, code::InvalidParameter, 0x00E1}, // all or nothing: lines 0, 1 kept
        {0x10002, 0x0002, code::Success, 0x00E3},         // mask bits 16-31 ignored
    };
    for (const Row &row : rows) {
        EXPECT_EQ(writeOutputs(handle, row.mask, row.data), row.status) << row.mask;
        EXPECT_EQ(latchOf(emulator), row.latch) << row.mask;
    }
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

// What the client believed a moment ago does not count: another session
// turns the line into an input, and the write is refused.
TEST(WriteOutputs, ALineAnotherClientMadeAnInputIsNotWritten) {
    EmulatorProcess emulator({"--inputs", "static"});
    Handle writer(emulator.device().host);
    Handle other(emulator.device().host);
    ASSERT_NE(writer.get(), 0u);
    ASSERT_NE(other.get(), 0u);
    ASSERT_EQ(configure(writer, 0x0000, 0xFFFE), code::Success);
    ASSERT_EQ(writeOutputs(writer, 0x0001, 0x0001), code::Success);
    ASSERT_EQ(configure(other, 0x0000, 0xFFFF), code::Success);
    EXPECT_EQ(writeOutputs(writer, 0x0001, 0x0001), code::InvalidParameter);
    EXPECT_EQ(latchOf(emulator), 0u);
}

TEST(WriteOutputs, BadArgumentsAreRefusedBeforeAnyRequest) {
    uint32_t length = 3;
    uint32_t word = 0;
    EXPECT_EQ(DIO_WriteOutputs(1, &length, &word, &word), code::InvalidParameter);
    length = OLVANE_LINE_WORD_SIZE;
    EXPECT_EQ(DIO_WriteOutputs(1, &length, nullptr, &word), code::InvalidParameter);
    EXPECT_EQ(DIO_WriteOutputs(1, &length, &word, nullptr), code::InvalidParameter);
    EXPECT_EQ(DIO_WriteOutputs(0, &length, &word, &word), code::InvalidHandle);
}

TEST(WriteOutputs, AnOlderDeviceAnswersInvalidFunction) {
    EmulatorProcess emulator({"--inputs", "static", "--legacy"});
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    EXPECT_EQ(writeOutputs(handle, 1, 1), code::InvalidFunction);
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

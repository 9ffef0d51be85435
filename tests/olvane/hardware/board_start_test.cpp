// A board's start state and a watchdog trip's safe values through the
// hardware seams: the lines in memory, the DAC on a sysfs tree.
#include "DeviceHub.h"
#include "DeviceStart.h"
#include "MemoryLines.h"
#include "SysfsTree.h"
#include "hardware/Board.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace olvane::device;
using olvane::test::SysfsTree;

namespace {

constexpr const char *kDac = "iio:device0";

// Two 12-bit channels over 0 to 3.3 V with power-down switches.
std::unique_ptr<IioDac> openDac(SysfsTree &tree) {
    tree.set(kDac, "name", "test-dac");
    for (const char *channel : {"0", "1"}) {
        const std::string name = std::string("out_voltage") + channel;
        tree.set(kDac, name + "_raw", "1234");
        tree.set(kDac, name + "_scale", "0.805664062");
        tree.set(kDac, name + "_raw_available", "[0 1 4095]");
        tree.set(kDac, name + "_powerdown", "0");
    }
    return std::make_unique<IioDac>(tree.root(), "test-dac", std::vector<int>{0, 1}, 0);
}

TEST(BoardStartTest, OutputLinesAreRequestedWithTheirLevelInOneStep) {
    auto owned = std::make_unique<MemoryLines>(4);
    MemoryLines &chip = *owned;
    Board board(std::make_unique<GpioLines>(std::move(owned)), nullptr);
    // Lines 1 and 2 outputs, line 1 high; 0 and 3 stay inputs.
    ASSERT_EQ(board.start(0b0010, 0xFFF9, {}, false), 0u);
    EXPECT_EQ(chip.calls, (std::vector<std::string>{"out 1 1", "out 2 0"}))
        << "no line is set or shown a level before it is an output";
    EXPECT_EQ(chipState(chip), "i o1 o0 i");
}

// A board's device starts as the server starts it and a request reaches its
// lines through the core's door, with nothing of the emulator around it: this
// binary links none of it (the test board_links_no_emulator reads its symbols).
TEST(BoardStartTest, ABoardsDeviceStartsAndServesThroughTheCore) {
    auto owned = std::make_unique<MemoryLines>(4);
    MemoryLines &chip = *owned;
    auto board = std::make_shared<Board>(std::make_unique<GpioLines>(std::move(owned)), nullptr);
    asio::io_context io;
    std::FILE *quiet = std::fopen("/dev/null", "w");
    AuditLog audit(quiet);
    {
        DeviceHub hub(
            Device("OLV-000001", 0, defaultRanges(), InputMode::Static, 4, Device::Clock::now()),
            audit, nullptr, asio::ip::tcp::acceptor(io));
        hub.core.device().attach(board);
        FailsafeOptions options;
        options.start[1] = LineStart::High;
        startDevice(hub, board.get(), options, audit, io);
        EXPECT_EQ(chipState(chip), "i o1 i i");
        ASSERT_EQ(hub.door, &hub.core) << "the faces enter the core itself";
        const Asker asker{Face::Port, "127.0.0.1", nullptr};
        EXPECT_EQ(hub.door->submit(asker, olvane::protocol::WriteMaskedRequest{0b0010, 0}).status,
                  0u);
        EXPECT_EQ(chipState(chip), "i o0 i i");
    }
    std::fclose(quiet);
}

TEST(BoardStartTest, DacChannelsTakeTheirVoltsWhilePoweredDown) {
    const struct {
        bool enabled;
        const char *powerdown;
    } cases[] = {{false, "1"}, {true, "0"}};
    for (const auto &c : cases) {
        SysfsTree tree;
        auto owned = openDac(tree);
        IioDac &dac = *owned;
        Board board(nullptr, std::move(owned));
        ASSERT_EQ(board.start(0, 0xFFFF, {1.5, 3.0, 9, 9}, c.enabled), 0u);
        EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), std::to_string(dac.nearestRaw(0, 1.5)));
        EXPECT_EQ(tree.get(kDac, "out_voltage1_raw"), std::to_string(dac.nearestRaw(1, 3.0)));
        EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), c.powerdown);
        EXPECT_EQ(tree.get(kDac, "out_voltage1_powerdown"), c.powerdown);
    }
}

TEST(BoardStartTest, SafeValuesApplyAllOrNothing) {
    SysfsTree tree;
    auto owned = std::make_unique<MemoryLines>(2);
    MemoryLines &chip = *owned;
    auto dac = openDac(tree);
    const long zero = dac->nearestRaw(0, 0.0);
    const long safe = dac->nearestRaw(0, 2.0);
    Board board(std::make_unique<GpioLines>(std::move(owned)), std::move(dac));
    ASSERT_EQ(board.start(0b01, 0xFFFC, {}, true), 0u);
    ASSERT_EQ(chipState(chip), "o1 o0");

    // Channel 1 cannot be written: line 0 and channel 0 go back.
    tree.refuseWrites(kDac, "out_voltage1_raw");
    EXPECT_NE(board.applySafe(0b10, {2.0, 1.0, std::nullopt, std::nullopt}), 0u);
    EXPECT_EQ(chipState(chip), "o1 o0");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), std::to_string(zero));

    // Channel 1 held: the rest applies.
    EXPECT_EQ(board.applySafe(0b10, {2.0, std::nullopt, std::nullopt, std::nullopt}), 0u);
    EXPECT_EQ(chipState(chip), "o0 o1");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), std::to_string(safe));
}

} // namespace

// A board's device behind its core, through the hardware seams: a batch
// undone on the lines and the DAC, and an input edge heard by a subscriber.
#include "DeviceHub.h"
#include "DeviceStart.h"
#include "LineEdges.h"
#include "MemoryLines.h"
#include "SysfsTree.h"
#include "TestDac.h"
#include "hardware/Board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace olvane::device;
using olvane::test::SysfsTree;
namespace protocol = olvane::protocol;

namespace {

class BoardCoreTest : public ::testing::Test {
protected:
    void open(std::unique_ptr<IioDac> dac, const FailsafeOptions &options) {
        auto owned = std::make_unique<MemoryLines>(4);
        chip = owned.get();
        board =
            std::make_shared<Board>(std::make_unique<GpioLines>(std::move(owned)), std::move(dac));
        hub = std::make_unique<DeviceHub>(
            Device("OLV-000001", 0, defaultRanges(), InputMode::Static, 4, Device::Clock::now()),
            audit, nullptr, asio::ip::tcp::acceptor(io));
        hub->core.device().attach(board);
        startDevice(*hub, board.get(), options, audit, io);
    }
    void TearDown() override {
        hub.reset();
        std::fclose(quiet);
    }

    asio::io_context io;
    std::FILE *quiet = std::fopen("/dev/null", "w");
    AuditLog audit{quiet};
    MemoryLines *chip = nullptr;
    std::shared_ptr<Board> board;
    std::unique_ptr<DeviceHub> hub;
};

// The third step fails on the DAC (its channel cannot be written): the lines
// and the channel the first two moved go back, and nothing else is touched.
TEST_F(BoardCoreTest, ABatchThatFailsLateLeavesLinesAndChannelsAsTheyWere) {
    SysfsTree tree;
    FailsafeOptions options;
    options.start[0] = LineStart::Low;
    options.start[1] = LineStart::High;
    options.dacEnableStart = EnableStart::Yes;
    open(openDac(tree), options);
    ASSERT_EQ(chipState(*chip), "o0 o1 i i");
    const std::string raw0 = tree.get(kDac, "out_voltage0_raw");
    tree.refuseWrites(kDac, "out_voltage1_raw");
    chip->calls.clear();

    const protocol::Request batch[] = {protocol::WriteMaskedRequest{0b11, 0b01},
                                       protocol::DacOutputRequest{0, 2.0},
                                       protocol::DacOutputRequest{1, 1.0}};
    const Asker asker{Face::Modbus, "127.0.0.1", nullptr};
    const BatchAnswer answer = hub->door->submit(asker, batch);
    EXPECT_NE(answer.status, 0u);
    EXPECT_FALSE(answer.refused) << "the device failed, not the permission check";
    ASSERT_EQ(answer.answers.size(), 3u);

    EXPECT_EQ(chip->calls, (std::vector<std::string>{"set 0 1", "set 1 0", "set 0 0", "set 1 1"}))
        << "the write, then its undo: each moved line once back, nothing else touched";
    EXPECT_EQ(chipState(*chip), "o0 o1 i i");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), raw0);
    const SavedState saved = hub->core.device().saved();
    EXPECT_EQ(saved.latch & 0b11, 0b10u);
    EXPECT_EQ(saved.volts[0], 0.0);
    EXPECT_EQ(saved.volts[1], 0.0);
}

// An edge on an input line reaches a subscriber as a levels change with the
// next sequence number, through the same wake the server listens on.
TEST_F(BoardCoreTest, AnInputEdgeReachesASubscriberWithItsSequenceNumber) {
    open(nullptr, {});
    bool ready = false;
    Subscription subscription =
        hub->core.subscribe(changeBit(ChangeKind::Levels), [&] { ready = true; });
    for (const Change &change : subscription.take())
        ASSERT_NE(change.kind, ChangeKind::Levels) << "nothing has moved yet";
    const uint64_t before = hub->core.sequence();
    LineEdges edges(io, board, [&] { hub->core.publish(); });
    edges.start();

    chip->edge(2, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ready) << "no change heard from the edge";
    const std::vector<Change> changes = subscription.take();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Levels);
    EXPECT_EQ(changes[0].sequence, before + 1);
    EXPECT_EQ(changes[0].state.levels & 0b100, 0b100u);
}

} // namespace

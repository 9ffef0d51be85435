// The three calls of OLVANE_1.1 against the real emulator: waiting for a
// change, the masked write under concurrent writers, and the identity; and
// what an older device answers.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryTest.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until cond holds; false when it still does not after 5 s.
template <typename Cond> bool eventually(Cond cond) {
    const auto giveUp = Clock::now() + 5s;
    while (!cond()) {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t waitsLogged(const EmulatorProcess &emulator) {
    size_t count = 0;
    for (const auto &line : emulator.logLines())
        count += line.value("op", "") == "dio_wait_change";
    return count;
}

// Waits, again and again within 5 s, until the levels differ from `from`;
// a wait may time out before the change comes. The levels seen, or `from`.
uint32_t awaitChange(uint32_t handle, uint32_t from, uint32_t &result) {
    const auto giveUp = Clock::now() + 5s;
    uint32_t levels = from;
    do {
        result = waitChange(handle, levels, 200);
    } while (result == code::Success && levels == from && Clock::now() < giveUp);
    return levels;
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override { emulator = std::make_unique<EmulatorProcess>(args()); }
    virtual std::vector<std::string> args() const { return {"--inputs", "static"}; }
    const EmulatedDevice &device() const { return emulator->device(); }

    std::unique_ptr<EmulatorProcess> emulator;
};

TEST_F(WatchTest, ControlPortChangeWakesTheWaiter) {
    ASSERT_EQ(emulator->control("inputs * 0x0011"), "ok");
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    uint32_t result = ~0u;
    uint32_t seen = 0;
    std::thread watcher([&] { seen = awaitChange(handle, 0x0011, result); });
    // The change comes while a wait is on the device.
    ASSERT_TRUE(eventually([&] { return waitsLogged(*emulator) > 0; }));
    ASSERT_EQ(emulator->control("inputs * 0x0013"), "ok");
    watcher.join();
    EXPECT_EQ(result, code::Success);
    EXPECT_EQ(seen, 0x0013u);
}

TEST_F(WatchTest, WriteOfAnotherClientWakesTheWaiter) {
    Handle writer(device().host);
    Handle waiter(device().host);
    ASSERT_NE(writer.get(), 0u);
    ASSERT_NE(waiter.get(), 0u);
    ASSERT_EQ(emulator->control("inputs * 0"), "ok");
    ASSERT_EQ(configure(writer, 0, 0xFFFE), code::Success); // line 0 an output, low
    uint32_t result = ~0u;
    uint32_t seen = 0;
    std::thread watcher([&] { seen = awaitChange(waiter, 0, result); });
    ASSERT_TRUE(eventually([&] { return waitsLogged(*emulator) > 0; }));
    ASSERT_EQ(writeMasked(writer, 0x1, 0x1), code::Success);
    watcher.join();
    EXPECT_EQ(result, code::Success);
    EXPECT_EQ(seen, 0x0001u);
}

TEST_F(WatchTest, AWaitLongerThanACallsBudgetRunsItsFullTime) {
    // A watcher asks for seconds at a time so that it costs nearly nothing
    // while nothing changes; the wait is not cut to another call's 250 ms.
    ASSERT_EQ(emulator->control("inputs * 0x00A5"), "ok");
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t levels = 0x00A5;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitChange(handle, levels, 600), code::Success);
    // A millisecond or two of the call's own time comes off the wait.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(levels, 0x00A5u);
}

// The device gets the wait asked for: a wait of 1 ms cut to 0 would answer at
// once, and a caller waiting out a period 1 ms at a time would spin.
TEST_F(WatchTest, TheDeviceGetsTheWaitAskedFor) {
    ASSERT_EQ(emulator->control("inputs * 0x00A5"), "ok");
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    const uint32_t asked[] = {1, 2, 0, 7};
    for (const uint32_t ms : asked) {
        uint32_t levels = 0x00A5;
        ASSERT_EQ(waitChange(handle, levels, ms), code::Success);
    }
    std::vector<uint32_t> sent;
    ASSERT_TRUE(eventually([&] {
        sent.clear();
        for (const auto &line : emulator->logLines())
            if (line.value("op", "") == "dio_wait_change")
                sent.push_back(line.at("args").at("timeout_ms").get<uint32_t>());
        return sent.size() >= std::size(asked);
    }));
    EXPECT_EQ(sent, std::vector<uint32_t>(std::begin(asked), std::end(asked)));
}

TEST_F(WatchTest, TimeOutOrOtherLevelsGiveTheCurrentLevels) {
    ASSERT_EQ(emulator->control("inputs * 0x00A5"), "ok");
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    struct Row {
        const char *name;
        uint32_t given;
        uint32_t timeoutMs;
    };
    const Row rows[] = {
        {"no change: the time-out ends the wait", 0x00A5, 20},
        {"no wait asked", 0x00A5, 0},
        {"levels that already differ answer at once", 0x1234, 200},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t levels = row.given;
        EXPECT_EQ(waitChange(handle, levels, row.timeoutMs), code::Success);
        EXPECT_EQ(levels, 0x00A5u);
    }
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

TEST_F(WatchTest, SeveralWaitersAllWake) {
    ASSERT_EQ(emulator->control("inputs * 0x0100"), "ok");
    constexpr size_t kWaiters = 4; // the session limit
    std::vector<std::unique_ptr<Handle>> handles;
    for (size_t i = 0; i < kWaiters; ++i) {
        handles.push_back(std::make_unique<Handle>(device().host));
        ASSERT_NE(handles.back()->get(), 0u) << GetLastError();
    }
    std::vector<uint32_t> results(kWaiters, ~0u);
    std::vector<uint32_t> seen(kWaiters, 0);
    std::vector<std::thread> watchers;
    for (size_t i = 0; i < kWaiters; ++i)
        watchers.emplace_back([&, i] { seen[i] = awaitChange(*handles[i], 0x0100, results[i]); });
    ASSERT_TRUE(eventually([&] { return waitsLogged(*emulator) >= kWaiters; }));
    ASSERT_EQ(emulator->control("inputs * 0x0300"), "ok");
    for (auto &w : watchers)
        w.join();
    for (size_t i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(results[i], code::Success) << i;
        EXPECT_EQ(seen[i], 0x0300u) << i;
    }
}

TEST_F(WatchTest, ClosingAWaitingSessionFreesItAtOnce) {
    // One session of one allowed waits 10 s; its client hangs up.
    EmulatorProcess single({"--inputs", "static", "--sessions", "1"});
    auto client = std::make_unique<FrameClient>(single.device().port);
    ASSERT_TRUE(client->hello());
    std::vector<uint8_t> payload;
    olvane::protocol::putU32(payload, 0);
    olvane::protocol::putU32(payload, olvane::protocol::kMaxWaitMs);
    ASSERT_TRUE(
        client->sendFrame(static_cast<uint8_t>(olvane::protocol::Op::DioWaitChange), payload));
    ASSERT_TRUE(eventually([&] { return waitsLogged(single) > 0; }));
    client.reset();
    ASSERT_TRUE(eventually([&] {
        return single.stateJson(single.device().serial)["sessions"] == 0;
    })) << "the session is still held by the wait";
    Handle next(single.device().host);
    EXPECT_NE(next.get(), 0u) << GetLastError();
}

TEST(WatchDeviceGone, DeviceKilledDuringTheWaitIsTheUsualError) {
    EmulatorProcess emulator({"--inputs", "static"});
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t result = code::Success;
    Clock::duration took{};
    std::thread watcher([&] {
        uint32_t levels = 0;
        const auto giveUp = Clock::now() + 5s;
        while (result == code::Success && Clock::now() < giveUp) {
            const auto start = Clock::now();
            result = waitChange(handle, levels, 200);
            took = Clock::now() - start;
        }
    });
    ASSERT_TRUE(eventually([&] { return waitsLogged(emulator) > 0; }));
    emulator.kill();
    watcher.join();
    EXPECT_EQ(result, code::ConnectionAborted);
    // The call keeps its bound; a second is far above it and below a hang.
    EXPECT_LT(took, 1s);
    uint32_t levels = 0;
    EXPECT_EQ(waitChange(handle, levels, 200), code::ConnectionAborted) << "the handle stays dead";
}

// Two clients each drive a line of their own, as fast as they can, and read it
// back after every write: a write of one the other's write undid shows there.
// The read-then-write a client without DIO_WriteMasked must do loses writes
// here within a few hundred rounds.
TEST_F(WatchTest, MaskedWritesOfTwoClientsNeverUndoEachOther) {
    Handle setup(device().host);
    ASSERT_NE(setup.get(), 0u);
    ASSERT_EQ(configure(setup, 0, 0xFFFC), code::Success); // lines 0 and 1 outputs
    constexpr int kRounds = 2000;
    std::atomic<int> lost{0};
    std::atomic<uint32_t> failure{code::Success};
    auto drive = [&](uint32_t bit) {
        Handle handle(device().host);
        for (int round = 0; round < kRounds && failure == code::Success; ++round) {
            const uint32_t want = (round & 1) ? bit : 0;
            uint32_t levels = 0;
            if (const uint32_t r = writeMasked(handle, bit, want); r != code::Success)
                failure = r;
            else if (const uint32_t r2 = readAll(handle, levels); r2 != code::Success)
                failure = r2;
            else if ((levels & bit) != want)
                ++lost;
        }
    };
    std::thread a(drive, 0x1u);
    std::thread b(drive, 0x2u);
    a.join();
    b.join();
    EXPECT_EQ(failure, code::Success);
    EXPECT_EQ(lost, 0);
    // Both ended on an odd round: both lines high.
    EXPECT_EQ(emulator->stateJson(device().serial)["latch"], 0x3);
}

TEST_F(WatchTest, MaskedWriteLeavesTheOtherLinesAlone) {
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    ASSERT_EQ(configure(handle, 0x00F0, 0xFF00), code::Success);
    struct Row {
        uint32_t mask, data, latch;
    };
    const Row rows[] = {
        {0x0001, 0xFFFF, 0x00F1}, // one line set, the data's other bits ignored
        {0x0010, 0x0000, 0x00E1}, // one line cleared
        {0x0000, 0xFFFF, 0x00E1}, // an empty mask changes nothing
        {0xFFFF, 0x0055, 0x0055}, // every line: DIO_WriteAll
    };
    for (const Row &row : rows) {
        ASSERT_EQ(writeMasked(handle, row.mask, row.data), code::Success);
        EXPECT_EQ(emulator->stateJson(device().serial)["latch"], row.latch) << row.mask;
    }
}

TEST(WatchArguments, BadArgumentsAreRefusedBeforeAnyRequest) {
    uint32_t length = 3;
    uint32_t word = 0;
    EXPECT_EQ(DIO_WriteMasked(1, &length, &word, &word), code::InvalidParameter);
    EXPECT_EQ(DIO_WaitChange(1, &length, &word, 0), code::InvalidParameter);
    length = OLVANE_LINE_WORD_SIZE;
    EXPECT_EQ(DIO_WriteMasked(1, &length, nullptr, &word), code::InvalidParameter);
    EXPECT_EQ(DIO_WaitChange(1, &length, nullptr, 0), code::InvalidParameter);
    EXPECT_EQ(DIO_WriteMasked(0, &length, &word, &word), code::InvalidHandle);
    EXPECT_EQ(DIO_WaitChange(0, &length, &word, 0), code::InvalidHandle);
    char text[32];
    uint32_t n = 0;
    EXPECT_EQ(GetDeviceInfoA(0, text, 32, text, 32, &n, &n, &n), code::InvalidHandle);
    EXPECT_EQ(GetDeviceInfoA(0, nullptr, 32, text, 32, &n, &n, &n), code::InvalidParameter);
    EXPECT_EQ(GetDeviceInfoA(0, text, 32, text, 32, &n, nullptr, &n), code::InvalidParameter);
}

TEST(Identity, MatchesTheEmulatorsSerialModelAndSessions) {
    EmulatorProcess emulator({"--first-serial", "4242", "--sessions", "3"});
    Handle first(emulator.device().host);
    Handle second(emulator.device().host);
    ASSERT_NE(first.get(), 0u);
    ASSERT_NE(second.get(), 0u);
    char serial[17];
    char model[17];
    uint32_t firmware = 0, limit = 0, inUse = 0;
    ASSERT_EQ(GetDeviceInfoA(first, serial, sizeof serial, model, sizeof model, &firmware, &limit,
                             &inUse),
              code::Success);
    EXPECT_STREQ(serial, "OLV-004242");
    EXPECT_STREQ(model, "OLV-DIO16-DA4");
    EXPECT_EQ(firmware, olvane::kProjectFirmware) << "the project's version";
    EXPECT_EQ(limit, 3u);
    EXPECT_EQ(inUse, 2u);

    // "OLV-004242" is 10 characters: 11 bytes fit it with its NUL, 10 do not.
    char small[11];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(GetDeviceInfoA(first, small, 10, model, sizeof model, &firmware, &limit, &inUse),
              code::InsufficientBuffer);
    EXPECT_EQ(small[0], 'x') << "nothing written";
    EXPECT_EQ(GetDeviceInfoA(first, small, 11, model, 13, &firmware, &limit, &inUse),
              code::InsufficientBuffer);
    EXPECT_EQ(GetDeviceInfoA(first, small, 11, model, 14, &firmware, &limit, &inUse),
              code::Success);
    EXPECT_STREQ(small, "OLV-004242");
    uint32_t levels = 0;
    EXPECT_EQ(readAll(first, levels), code::Success) << "the session goes on";
}

TEST(OldDevice, NewOperationsAnswerInvalidFunction) {
    EmulatorProcess emulator({"--inputs", "static", "--legacy"});
    Handle handle(emulator.device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t levels = 0;
    EXPECT_EQ(writeMasked(handle, 1, 1), code::InvalidFunction);
    EXPECT_EQ(waitChange(handle, levels, 100), code::InvalidFunction);
    char serial[17];
    char model[17];
    uint32_t firmware = 0, limit = 0, inUse = 0;
    EXPECT_EQ(GetDeviceInfoA(handle, serial, sizeof serial, model, sizeof model, &firmware, &limit,
                             &inUse),
              code::Success)
        << "the identity comes from HELLO, which every device answers";
    EXPECT_EQ(firmware, 0x010000u);
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

} // namespace

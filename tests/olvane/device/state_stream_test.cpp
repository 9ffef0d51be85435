// STATE_SUBSCRIBE through the library, raw frames and the tool against real
// device processes: the first snapshot, then every change in order with
// consecutive sequence numbers whatever its source (a face, a pulse's end,
// the control port, a trip); a reader that stalls gets its window, then one
// frame that says how many it lost; a key's lines= hides the other lines;
// the heartbeat and acks keep a watchdog fed, and a subscriber that is
// killed or stops acking lets it trip; an older device answers "not
// supported", and the tool's watch and wait fall back to DIO_WaitChange.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryCalls.h"
#include "Payload.h"
#include "Polling.h"
#include "TwoKeyDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

struct Change {
    std::array<uint64_t, OLVANE_STATE_WORDS> words{};
    std::array<double, 4> volts{};
    uint64_t operator[](unsigned i) const { return words[i]; }
};

uint32_t next(uint32_t handle, Change &c, uint32_t timeoutMs = 2000) {
    uint32_t wordCount = OLVANE_STATE_WORDS;
    uint32_t voltCount = 4;
    const uint32_t result =
        STATE_Next(handle, timeoutMs, c.words.data(), &wordCount, c.volts.data(), &voltCount);
    EXPECT_EQ(wordCount, uint32_t{OLVANE_STATE_WORDS});
    EXPECT_EQ(voltCount, 4u);
    return result;
}

// Reads changes until `done` holds for one; every one read, in order.
std::vector<Change> readUntil(uint32_t handle, const std::function<bool(const Change &)> &done) {
    std::vector<Change> read;
    for (int i = 0; i < 100; ++i) {
        Change c;
        if (next(handle, c) != code::Success)
            break;
        read.push_back(c);
        if (done(c))
            break;
    }
    return read;
}

uint32_t statusOf(const std::optional<protocol::Frame> &reply) {
    return reply ? reply->header.status : 0xFFFFFFFFu;
}

protocol::StateReply stateOf(const protocol::Frame &frame) {
    protocol::StateReply state;
    EXPECT_TRUE(protocol::decodeReply(frame.payload, state));
    return state;
}

TEST(StateStreamTest, TheFirstIsASnapshotThenEveryChangeInOrderFromEverySource) {
    EmulatorProcess emu({"--inputs", "static"});
    Handle writer(emu.device().host);
    ASSERT_NE(writer.get(), 0u);
    ASSERT_EQ(configure(writer, 0x0001, 0xFF00), code::Success);
    Handle watcher(emu.device().host);
    ASSERT_NE(watcher.get(), 0u);
    Change c;
    EXPECT_EQ(next(watcher, c, 0), code::InvalidParameter) << "not subscribed yet";
    ASSERT_EQ(STATE_Subscribe(watcher), code::Success);
    Change first;
    ASSERT_EQ(next(watcher, first), code::Success);
    EXPECT_EQ(first[OLVANE_STATE_SEQUENCE], 1u);
    EXPECT_TRUE(first[OLVANE_STATE_FLAGS] & OLVANE_FLAG_SNAPSHOT);
    EXPECT_EQ(first[OLVANE_STATE_DIRECTION], 0xFF00u);
    EXPECT_EQ(first[OLVANE_STATE_LATCH], 0x0001u);
    EXPECT_EQ(first[OLVANE_STATE_LINES], 0xFFFFu);
    EXPECT_EQ(first[OLVANE_STATE_CHANNELS], 0xFu);
    EXPECT_EQ(first[OLVANE_STATE_LOST], 0u);

    // A face, a pulse and its end, the control port, the DAC; the watcher
    // makes an ordinary request between the frames too.
    ASSERT_EQ(writeMasked(writer, 0x0004, 0x0004), code::Success);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t mask = 0x0002;
    uint32_t levels = 0x0002;
    ASSERT_EQ(DIO_Pulse(writer, &length, &mask, &levels, 20), code::Success);
    uint32_t read = 0;
    ASSERT_EQ(readAll(watcher, read), code::Success);
    bool started = false;
    const auto pulsed = readUntil(watcher, [&](const Change &ch) {
        started = started || (ch[OLVANE_STATE_LATCH] & 0x0002) != 0;
        return started && (ch[OLVANE_STATE_LATCH] & 0x0002) == 0;
    });
    ASSERT_EQ(emu.control(std::string("inputs ") + kSerial + " 0x0100"), "ok");
    ASSERT_EQ(DAC_OutputV(writer, 2, 3.0), code::Success);
    auto rest = readUntil(watcher, [](const Change &ch) { return ch.volts[2] == 3.0; });

    std::vector<Change> all = pulsed;
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_GE(all.size(), 5u);
    uint64_t sequence = 1;
    uint64_t time = first[OLVANE_STATE_TIME_US];
    for (const Change &ch : all) {
        EXPECT_EQ(ch[OLVANE_STATE_SEQUENCE], ++sequence) << "no gap, no repeat";
        EXPECT_GE(ch[OLVANE_STATE_TIME_US], time);
        EXPECT_EQ(ch[OLVANE_STATE_LOST], 0u);
        time = ch[OLVANE_STATE_TIME_US];
    }
    // The order things happened in, each with what changed.
    EXPECT_EQ(all[0][OLVANE_STATE_LATCH], 0x0005u);
    EXPECT_TRUE(all[0][OLVANE_STATE_CHANGED] & OLVANE_CHANGED_LATCH);
    EXPECT_EQ(all[1][OLVANE_STATE_LATCH], 0x0007u) << "the pulse started";
    EXPECT_EQ(all[2][OLVANE_STATE_LATCH], 0x0005u) << "the pulse ended by itself";
    EXPECT_EQ(all[3][OLVANE_STATE_LEVELS] & 0x0100u, 0x0100u) << "the control port's input";
    EXPECT_TRUE(all[3][OLVANE_STATE_CHANGED] & OLVANE_CHANGED_LEVELS);
    EXPECT_EQ(all.back().volts[2], 3.0);
    EXPECT_EQ(all.back()[OLVANE_STATE_CHANGED], OLVANE_CHANGED_VOLTS0 << 2);
    EXPECT_EQ(next(watcher, c, 0), code::Timeout) << "nothing more, and the session goes on";
    EXPECT_EQ(readAll(watcher, read), code::Success);
}

TEST(StateStreamTest, AStalledReaderGetsItsWindowThenOneFrameThatSaysHowManyItLost) {
    EmulatorProcess emu({"--inputs", "static"});
    FrameClient reader(emu.device().port);
    ASSERT_TRUE(reader.hello());
    const auto reply = reader.call(Op::StateSubscribe);
    ASSERT_EQ(statusOf(reply), 0u);
    EXPECT_EQ(stateOf(*reply).sequence, 1u);
    Handle writer(emu.device().host);
    ASSERT_NE(writer.get(), 0u);
    constexpr uint32_t kWrites = 50;
    for (uint32_t i = 1; i <= kWrites; ++i)
        ASSERT_EQ(writeAll(writer, i), code::Success) << "a stalled subscriber slows no request";
    // The window: seven frames past the unacked snapshot, then nothing.
    uint32_t last = 1;
    for (uint32_t expected = 2; expected <= protocol::kStateWindow; ++expected) {
        const auto frame = reader.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->header.op, static_cast<uint8_t>(Op::StateChange));
        EXPECT_EQ(frame->header.requestId, protocol::kPushedId) << "marked as not a reply";
        const auto state = stateOf(*frame);
        EXPECT_EQ(state.sequence, expected);
        EXPECT_EQ(state.latch, expected - 1);
        EXPECT_EQ(state.lost, 0u);
        last = state.sequence;
    }
    // A ping is answered with the window still full: requests go on.
    const auto ping = reader.call(Op::Ping, u32Payload({7}));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->header.op, static_cast<uint8_t>(Op::Ping)) << "nothing pushed past the window";
    ASSERT_TRUE(reader.sendFrame(static_cast<uint8_t>(Op::StateAck), u32Payload({last})));
    const auto folded = reader.readFrame();
    ASSERT_TRUE(folded);
    const auto state = stateOf(*folded);
    EXPECT_EQ(state.sequence, last + 1);
    EXPECT_EQ(state.latch, kWrites) << "the state as it is now";
    EXPECT_TRUE(state.flags & protocol::kStateSnapshot);
    EXPECT_EQ(state.lost + (protocol::kStateWindow - 1) + 1, kWrites)
        << "every change told or counted as lost";
}

TEST(StateStreamTest, AKeySeesOnlyItsLinesAndAMonitorMaySubscribe) {
    TwoKeyDevice device("lines=0-3");
    device.use("lim");
    Handle limited(device.host());
    ASSERT_NE(limited.get(), 0u);
    ASSERT_EQ(STATE_Subscribe(limited), code::Success);
    device.use("mon");
    Handle monitor(device.host());
    ASSERT_NE(monitor.get(), 0u);
    ASSERT_EQ(STATE_Subscribe(monitor), code::Success);
    Change c;
    ASSERT_EQ(next(limited, c), code::Success);
    EXPECT_EQ(c[OLVANE_STATE_LINES], 0x000Fu);
    ASSERT_EQ(next(monitor, c), code::Success);
    EXPECT_EQ(c[OLVANE_STATE_LINES], 0xFFFFu);

    const auto &emu = device.emulator();
    ASSERT_EQ(emu.control(std::string("inputs ") + kSerial + " 0x0010"), "ok");
    ASSERT_EQ(emu.control(std::string("inputs ") + kSerial + " 0x0014"), "ok");
    ASSERT_EQ(next(monitor, c), code::Success);
    EXPECT_EQ(c[OLVANE_STATE_LEVELS], 0x0010u);
    ASSERT_EQ(next(limited, c), code::Success);
    EXPECT_EQ(c[OLVANE_STATE_SEQUENCE], 2u) << "line 4's change was never told";
    EXPECT_EQ(c[OLVANE_STATE_LEVELS], 0x0004u) << "line 2 alone, line 4 reads 0";
    EXPECT_EQ(c[OLVANE_STATE_LOST], 0u);
}

size_t acksLogged(const EmulatorProcess &emu) {
    size_t acks = 0;
    for (const auto &line : emu.logLines())
        acks += line.dump().find("state_ack") != std::string::npos ? 1 : 0;
    return acks;
}

bool tripped(const EmulatorProcess &emu) {
    return emu.stateJson(kSerial)["watchdog"]["tripped"].get<bool>();
}

TEST(StateStreamTest, HeartbeatsAndAcksKeepTheWatchdogFedUntilTheSubscriberStops) {
    EmulatorProcess emu({"--watchdog-ms", "300", "--inputs", "static"});
    {
        // A raw subscriber: a heartbeat at half the time when nothing
        // changes, each acked; then it stops acking and the watchdog trips.
        FrameClient reader(emu.device().port);
        ASSERT_TRUE(reader.hello());
        // An operator's output change arms the watchdog.
        ASSERT_EQ(statusOf(reader.call(Op::DioWriteAll, u32Payload({0}))), 0u);
        ASSERT_EQ(statusOf(reader.call(Op::StateSubscribe)), 0u);
        ASSERT_TRUE(reader.sendFrame(static_cast<uint8_t>(Op::StateAck), u32Payload({1})));
        for (uint32_t sequence = 2; sequence < 8; ++sequence) {
            const auto frame = reader.readFrame(2s);
            ASSERT_TRUE(frame);
            const auto state = stateOf(*frame);
            EXPECT_EQ(state.sequence, sequence);
            EXPECT_TRUE(state.flags & protocol::kStateHeartbeat);
            EXPECT_EQ(state.changed, 0u);
            ASSERT_TRUE(
                reader.sendFrame(static_cast<uint8_t>(Op::StateAck), u32Payload({sequence})));
        }
        EXPECT_FALSE(tripped(emu)) << "six heartbeats acked: three timeouts fed by acks alone";
        ASSERT_TRUE(waitUntil([&] { return tripped(emu); })) << "no acks: it trips";
        // The trip is a change like any other.
        bool told = false;
        for (int i = 0; i < 4 && !told; ++i) {
            const auto frame = reader.readFrame(2s);
            ASSERT_TRUE(frame);
            const auto state = stateOf(*frame);
            told = (state.changed & protocol::kChangedWatchdog) &&
                   (state.flags & protocol::kStateTripped);
        }
        EXPECT_TRUE(told);
    }
}

TEST(StateStreamTest, AKilledWatchOfAnOperatorLetsTheWatchdogTrip) {
    EmulatorProcess emu({"--watchdog-ms", "300", "--inputs", "static"});
    ChildProcess watch({OLVANE_TOOL_PATH, "watch", emu.device().host});
    ASSERT_TRUE(watch.readLine(5s)) << "the snapshot";
    {
        // Another operator arms the watchdog with an output change, and goes.
        Handle writer(emu.device().host);
        ASSERT_EQ(writeAll(writer, 0), code::Success);
    }
    const size_t before = acksLogged(emu);
    ASSERT_TRUE(waitUntil([&] { return acksLogged(emu) >= before + 4; }));
    EXPECT_FALSE(tripped(emu)) << "the watch's acks of heartbeats feed it";
    watch.kill();
    ASSERT_TRUE(waitUntil([&] { return tripped(emu); }));
}

TEST(StateStreamTest, AnOlderDeviceIsNotSupportedAndTheToolWaitsInstead) {
    EmulatorProcess emu({"--inputs", "static", "--legacy"});
    Handle handle(emu.device().host);
    ASSERT_NE(handle.get(), 0u);
    EXPECT_EQ(STATE_Subscribe(handle), code::NotSupported);
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Success) << "the session goes on";
}

// The tool's dio wait and watch --edges, on a device with the stream and
// on one without.
TEST(StateStreamTest, DioWaitExitsZeroOnTheLevelsAndOneOnItsTimeout) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "stream");
        std::vector<std::string> args = {"--inputs", "static"};
        if (legacy)
            args.push_back("--legacy");
        EmulatorProcess emu(args);
        const std::string host = emu.device().host;
        ChildProcess edges(
            {OLVANE_TOOL_PATH, "watch", host, "3", "--edges", "rising", "--count", "1"});
        ChildProcess waiter(
            {OLVANE_TOOL_PATH, "dio", host, "wait", "3=1", "5=0", "--timeout", "20"});
        // Both follow the device before the inputs move.
        ASSERT_TRUE(waitUntil([&] {
            size_t following = 0;
            for (const auto &line : emu.logLines()) {
                const std::string text = line.dump();
                following +=
                    text.find(legacy ? "dio_wait_change" : "state_subscribe") != std::string::npos;
            }
            return following >= 2;
        }));
        ASSERT_EQ(emu.control(std::string("inputs ") + kSerial + " 0x0010"), "ok");
        ASSERT_EQ(emu.control(std::string("inputs ") + kSerial + " 0x0008"), "ok");
        const auto waited = waiter.waitExit(10s);
        ASSERT_TRUE(waited);
        EXPECT_EQ(exitCodeOf(*waited), 0);
        const auto edge = edges.readLine(10s);
        ASSERT_TRUE(edge);
        EXPECT_NE(edge->find("line 3 rising"), std::string::npos) << *edge;
        EXPECT_EQ(edge->find("line 4"), std::string::npos) << "line 4 is not watched";
        const auto ended = edges.waitExit(10s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(exitCodeOf(*ended), 0);
        ChildProcess late({OLVANE_TOOL_PATH, "dio", host, "wait", "3=0", "--timeout", "0.3"});
        const auto timedOut = late.waitExit(10s);
        ASSERT_TRUE(timedOut);
        EXPECT_EQ(exitCodeOf(*timedOut), 1);
    }
}

} // namespace

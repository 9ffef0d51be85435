// The device's change stream, in process: a table of every source (a face's
// request, a batch, a pulse and its end, a trip and its clear, a start state,
// the emulator's control port) against the changes each one tells; a queue
// that overflows, a stuck subscriber beside a live one, the order of the
// changes, and a stream nobody listens to.
#include "DeviceHub.h"
#include "DeviceStart.h"
#include "core/ChangeStream.h"
#include "core/DeviceCore.h"
#include "emulator/ControlCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace olvane;
using namespace olvane::device;
using namespace std::chrono_literals;

namespace {

using Kinds = std::set<ChangeKind>;

std::FILE *quiet() {
    static std::FILE *file = std::fopen("/dev/null", "w");
    return file;
}

// One emulated device on an io_context of the test's, started as the
// server starts it.
struct Rig {
    asio::io_context io;
    AuditLog audit{quiet()};
    std::vector<std::unique_ptr<DeviceHub>> hubs;
    DeviceCore *core = nullptr;
    Asker plain{Face::Port, "127.0.0.1", nullptr};

    Rig() {
        hubs.push_back(std::make_unique<DeviceHub>(
            Device("OLV-000001", 0, defaultRanges(), InputMode::Static, 4, Device::Clock::now()),
            audit, nullptr, asio::ip::tcp::acceptor(io)));
        core = &hubs.back()->core;
    }
    void start(const FailsafeOptions &options) {
        startDevice(*hubs.back(), nullptr, options, audit, io);
    }
    uint32_t submit(protocol::Request request) { return core->submit(plain, request).status; }
    // Runs the device's timers until `done`, for at most five seconds.
    bool runUntil(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end)
            io.run_one_for(10ms);
        return done();
    }
};

// A subscriber that takes what it is told at once.
struct Listener {
    std::vector<Change> seen;
    Subscription subscription;
    Listener(DeviceCore &core, ChangeFilter filter = kEveryChange, size_t limit = 64) {
        subscription = core.subscribe(
            filter,
            [this] {
                for (Change &c : subscription.take())
                    seen.push_back(c);
            },
            limit);
    }
    Kinds kinds() const {
        Kinds k;
        for (const Change &c : seen)
            k.insert(c.kind);
        return k;
    }
};

FailsafeOptions watchdogOf(std::chrono::milliseconds timeout) {
    FailsafeOptions options;
    options.watchdog = timeout;
    return options;
}

TEST(ChangeStream, EverySourceTellsWhatItChanged) {
    using K = ChangeKind;
    const struct Row {
        const char *source;
        FailsafeOptions options;
        bool listenBeforeStart;
        std::function<void(Rig &)> before; // set up, unheard
        std::function<void(Rig &)> act;
        Kinds expected;
    } rows[] = {
        {"a face's request",
         {},
         false,
         [](Rig &r) {
             EXPECT_EQ(r.submit(protocol::ConfigureRequest{0, 0}), 0u);
         },
         [](Rig &r) { EXPECT_EQ(r.submit(protocol::WriteAllRequest{0x3}), 0u); },
         {K::Latch, K::Levels}},
        {"a batch",
         {},
         false,
         nullptr,
         [](Rig &r) {
             const protocol::Request batch[] = {protocol::ConfigureRequest{0x1, 0xFFFE},
                                                protocol::DacOutputRequest{1, 2.0},
                                                protocol::DacEnableRequest{}};
             EXPECT_EQ(r.core->submit(r.plain, batch).status, 0u);
         },
         {K::Directions, K::Latch, K::Levels, K::Volts, K::Enable}},
        {"a disable",
         {},
         false,
         [](Rig &r) { EXPECT_EQ(r.submit(protocol::DacEnableRequest{}), 0u); },
         [](Rig &r) { EXPECT_EQ(r.submit(protocol::DacDisableRequest{}), 0u); },
         {K::Enable}},
        {"a trip that disables",
         [] {
             FailsafeOptions o = watchdogOf(20ms);
             o.dacEnableSafe = EnableSafe::No;
             return o;
         }(),
         false,
         [](Rig &r) { EXPECT_EQ(r.submit(protocol::DacEnableRequest{}), 0u); },
         [](Rig &r) { EXPECT_TRUE(r.runUntil([&] { return r.core->current(false).tripped; })); },
         {K::Enable, K::Watchdog}},
        {"a pulse and its end",
         {},
         false,
         [](Rig &r) {
             EXPECT_EQ(r.submit(protocol::ConfigureRequest{0, 0xFFF0}), 0u);
         },
         [](Rig &r) {
             EXPECT_EQ(r.submit(protocol::PulseRequest{0x1, 0x1, 20}), 0u);
             EXPECT_TRUE(r.runUntil([&] { return r.core->failsafe()->pulsing() == 0; }));
         },
         {K::PulsesStarted, K::PulsesEnded, K::Latch, K::Levels}},
        {"a trip and its clear",
         watchdogOf(20ms),
         false,
         nullptr,
         [](Rig &r) {
             EXPECT_EQ(r.submit(protocol::WriteAllRequest{0}), 0u); // arms it, changes nothing
             EXPECT_TRUE(r.runUntil([&] { return r.core->current(false).tripped; }));
             EXPECT_EQ(r.submit(protocol::WatchdogClearRequest{}), 0u);
         },
         {K::Watchdog}},
        {"a start state",
         [] {
             FailsafeOptions o;
             o.start[0] = LineStart::High;
             return o;
         }(),
         true,
         nullptr,
         nullptr, // heard from the start itself
         {K::Directions, K::Latch, K::Levels}},
        {"the emulator's control port",
         {},
         false,
         nullptr,
         [](Rig &r) {
             std::vector<std::unique_ptr<EmulatedDevice>> emulated;
             emulated.push_back(std::make_unique<EmulatedDevice>(*r.hubs.back(), false));
             EXPECT_EQ(ControlCommands(emulated).execute("inputs * 0x00F0"), "ok");
         },
         {K::Levels}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.source);
        Rig rig;
        std::unique_ptr<Listener> listener;
        if (row.listenBeforeStart) {
            listener = std::make_unique<Listener>(*rig.core);
            rig.start(row.options);
        } else {
            rig.start(row.options);
            if (row.before)
                row.before(rig);
            listener = std::make_unique<Listener>(*rig.core);
            row.act(rig);
        }
        EXPECT_EQ(listener->kinds(), row.expected);
        uint64_t sequence = 0;
        auto time = Change::Clock::time_point::min();
        for (const Change &c : listener->seen) {
            EXPECT_GT(c.sequence, sequence);
            EXPECT_GE(c.time, time);
            sequence = c.sequence;
            time = c.time;
        }
        ASSERT_FALSE(listener->seen.empty());
        EXPECT_EQ(listener->seen.back().state, rig.core->current(true)) << "the last state told";
    }
}

// A batch's changes come in one order, each with the next sequence number,
// and two subscribers hear the same numbers.
TEST(ChangeStream, ChangesComeInOrderWithTheirSequence) {
    Rig rig;
    rig.start({});
    Listener a(*rig.core);
    Listener volts(*rig.core, changeBit(ChangeKind::Volts));
    const protocol::Request batch[] = {protocol::ConfigureRequest{0x1, 0xFFFE},
                                       protocol::DacOutputRequest{0, 1.0},
                                       protocol::DacOutputRequest{3, -1.0}};
    ASSERT_EQ(rig.core->submit(rig.plain, batch).status, 0u);
    ASSERT_EQ(a.seen.size(), 5u);
    const ChangeKind order[] = {ChangeKind::Directions, ChangeKind::Latch, ChangeKind::Levels,
                                ChangeKind::Volts, ChangeKind::Volts};
    for (size_t i = 0; i < a.seen.size(); ++i) {
        EXPECT_EQ(a.seen[i].kind, order[i]) << i;
        EXPECT_EQ(a.seen[i].sequence, a.seen[0].sequence + i);
    }
    EXPECT_EQ(a.seen[3].channel, 0);
    EXPECT_EQ(a.seen[4].channel, 3);
    ASSERT_EQ(volts.seen.size(), 2u) << "only what it asked for";
    EXPECT_EQ(volts.seen[0].sequence, a.seen[3].sequence);
    EXPECT_EQ(volts.seen[1].sequence, a.seen[4].sequence);
}

// A subscriber that never takes: its queue keeps the newest of each kind,
// and once more kinds come than it holds it says how many it lost, then
// the state as it is; a live subscriber beside it hears everything.
TEST(ChangeStream, AStuckSubscriberLosesChangesAndNobodyElseDoes) {
    Rig rig;
    rig.start({});
    ASSERT_EQ(rig.submit(protocol::ConfigureRequest{0, 0}), 0u);
    constexpr size_t kLimit = 4;
    Subscription stuck = rig.core->subscribe(
        kEveryChange, [] {}, kLimit);
    Listener live(*rig.core, changeBit(ChangeKind::Latch));
    // The same kinds again and again coalesce: the queue holds the newest.
    for (uint32_t word = 1; word <= 100; ++word)
        ASSERT_EQ(rig.submit(protocol::WriteAllRequest{word}), 0u);
    ASSERT_EQ(live.seen.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(live.seen[i].state.latch, i + 1);
    std::vector<Change> queued = stuck.take();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].kind, ChangeKind::Latch);
    EXPECT_EQ(queued[0].state.latch, 100u);
    EXPECT_EQ(queued[1].kind, ChangeKind::Levels);
    // More kinds than it holds: lost, then a fresh snapshot, then deltas.
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        ASSERT_EQ(rig.submit(protocol::DacOutputRequest{ch, 1.0 + ch}), 0u);
    ASSERT_EQ(rig.submit(protocol::WriteAllRequest{0x5}), 0u);
    queued = stuck.take();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_LE(queued.size(), kLimit);
    EXPECT_EQ(queued[0].kind, ChangeKind::Lost);
    EXPECT_GT(queued[0].lost, 0u);
    EXPECT_EQ(queued[1].kind, ChangeKind::Snapshot);
    EXPECT_EQ(queued.back().state, rig.core->current(true));
    EXPECT_EQ(live.seen.size(), 101u);
}

// Nobody subscribed: a publish reads nothing of the device.
TEST(ChangeStream, PublishingToNobodyReadsNothing) {
    int reads = 0;
    ChangeStream stream([&](bool) {
        ++reads;
        return DeviceState{};
    });
    for (int i = 0; i < 1000; ++i)
        stream.publish();
    EXPECT_EQ(reads, 0);
    {
        Subscription s = stream.subscribe(kEveryChange, [] {});
        stream.publish();
    }
    const int afterOne = reads;
    stream.publish();
    EXPECT_EQ(reads, afterOne) << "a subscription that ended leaves nothing behind";
    EXPECT_TRUE(stream.empty());
}

} // namespace

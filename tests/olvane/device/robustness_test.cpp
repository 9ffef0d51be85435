#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "Payload.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;

namespace {

std::vector<uint8_t> frame(uint8_t op, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> out;
    protocol::encodeFrame(op, 1, 0, payload, out);
    return out;
}

// Waits until the device reports `sessions` open sessions.
bool waitForSessions(const EmulatorProcess &emu, int sessions) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (emu.stateJson("OLV-000001")["sessions"] == sessions)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // poll interval
    }
    return false;
}

// Time left until deadline, for the next bounded wait.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
}

bool pingWorks(FrameClient &client) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    const auto reply = client.call(Op::Ping, bytes);
    return reply && reply->header.status == 0 && reply->payload == bytes;
}

} // namespace

// Each row is what a misbehaving client sends; the device must close that
// connection (without a reply) and keep serving an established one.
TEST(EmulatorRobustness, BadFramesCloseOnlyThatConnection) {
    EmulatorProcess emu;
    FrameClient good(emu.device().port);
    ASSERT_TRUE(good.hello());

    auto badMagic = frame(0x01);
    badMagic[0] = 'X';
    auto badVersion = frame(0x01);
    badVersion[4] = 2;
    auto oversized = frame(0x30);
    oversized[7] = 65;
    oversized.resize(16 + 65, 0);

    struct Case {
        const char *name;
        bool helloFirst;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"first frame is not HELLO", false, frame(0x30)},
        {"first frame is an unknown op", false, frame(0x7F)},
        {"bad magic", false, badMagic},
        {"bad version", false, badVersion},
        {"bad magic after HELLO", true, badMagic},
        {"bad version after HELLO", true, badVersion},
        {"payload length 65", true, oversized},
        {"HELLO with a payload", false, frame(0x01, {1})},
        {"write-all with 3 bytes", true, frame(0x12, {1, 2, 3})},
        {"configure with 4 bytes", true, frame(0x13, u32Payload({1}))},
        {"read-all with a payload", true, frame(0x11, {0})},
        {"range with 8 bytes", true, frame(0x20, u32Payload({0, 0}))},
        {"output with 8 bytes", true, frame(0x21, u32Payload({0, 0}))},
        {"text protocol", false, {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FrameClient bad(emu.device().port);
        if (c.helloFirst)
            ASSERT_TRUE(bad.hello());
        ASSERT_TRUE(bad.sendBytes(c.bytes));
        EXPECT_FALSE(bad.readFrame());
        EXPECT_TRUE(bad.waitClosed());
        EXPECT_TRUE(pingWorks(good));
    }
    EXPECT_TRUE(waitForSessions(emu, 1));
}

TEST(EmulatorRobustness, SessionLimitAnswersBusyThenCloses) {
    EmulatorProcess emu({"--sessions", "2"});
    std::vector<std::unique_ptr<FrameClient>> sessions;
    for (int i = 0; i < 2; ++i) {
        sessions.push_back(std::make_unique<FrameClient>(emu.device().port));
        ASSERT_TRUE(sessions.back()->hello());
    }
    FrameClient extra(emu.device().port);
    const auto reply = extra.call(Op::Hello);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, 170u);
    EXPECT_TRUE(reply->payload.empty());
    EXPECT_TRUE(extra.waitClosed());

    // A session that ends frees its place.
    sessions.pop_back();
    ASSERT_TRUE(waitForSessions(emu, 1));
    FrameClient next(emu.device().port);
    const auto id = next.hello();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->sessionsInUse, 2);
    EXPECT_TRUE(pingWorks(*sessions.front()));
}

TEST(EmulatorRobustness, SilentAndHalfFrameClientsAreDroppedButIdleSessionsStay) {
    EmulatorProcess emu;
    FrameClient idle(emu.device().port);
    ASSERT_TRUE(idle.hello());
    FrameClient silent(emu.device().port);
    FrameClient half(emu.device().port);
    ASSERT_TRUE(half.hello());
    const auto bytes = frame(0x30, {1, 2, 3, 4});
    ASSERT_TRUE(half.sendBytes(std::span(bytes).first(10)));

    EXPECT_TRUE(silent.waitClosed(std::chrono::seconds(10)));
    EXPECT_TRUE(half.waitClosed(std::chrono::seconds(10)));
    EXPECT_TRUE(pingWorks(idle));
    EXPECT_TRUE(waitForSessions(emu, 1));
}

TEST(EmulatorRobustness, FrameSplitIntoSingleBytesIsServed) {
    EmulatorProcess emu;
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    std::vector<uint8_t> bytes;
    protocol::encodeFrame(0x30, 2, 0, std::vector<uint8_t>{9, 8, 7}, bytes);
    for (uint8_t b : bytes)
        ASSERT_TRUE(client.sendBytes(std::span(&b, 1)));
    const auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.requestId, 2u);
    EXPECT_EQ(reply->payload, (std::vector<uint8_t>{9, 8, 7}));
}

// A burst longer than the emulator's frame buffer, answered at once and with
// every reply held back: frames keep arriving while earlier ones are served
// and moved along the buffer, and none is lost, reordered or mixed up.
TEST(EmulatorRobustness, PipelinedRequestsAnsweredInOrder) {
    EmulatorProcess emu;
    for (const char *delay : {"delay * * 0", "delay * * 20"}) {
        SCOPED_TRACE(delay);
        ASSERT_EQ(emu.control(delay), "ok");
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        std::vector<uint8_t> burst;
        for (uint32_t id = 10; id < 30; ++id)
            protocol::encodeFrame(0x30, id, 0, u32Payload({id}), burst);
        ASSERT_TRUE(client.sendBytes(burst));
        for (uint32_t id = 10; id < 30; ++id) {
            const auto reply = client.readFrame();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->header.requestId, id);
            EXPECT_EQ(reply->payload, u32Payload({id}));
        }
    }
}

TEST(EmulatorRobustness, HundredsOfConnections) {
    constexpr int kClients = 300;
    EmulatorProcess emu({"--sessions", "1000", "--devices", "3"});
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<FrameClient>(emu.device(i % 3).port));
        ASSERT_TRUE(clients.back()->hello()) << i;
    }
    for (auto &c : clients)
        ASSERT_TRUE(pingWorks(*c));
    EXPECT_EQ(emu.stateJson("OLV-000002")["sessions"], kClients / 3);
}

// Clients that give up on a reply held back by `delay` and close free their
// sessions at once, so the next client is not refused as busy.
TEST(EmulatorRobustness, ClientsThatCloseDuringADelayFreeTheirSessions) {
    const struct {
        const char *name;
        bool helloFirst; // the held-back reply answers a request, not the HELLO
    } cases[] = {{"HELLO held back", false}, {"request held back", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorProcess emu; // 4 sessions
        {
            std::vector<std::unique_ptr<FrameClient>> gaveUp;
            for (int i = 0; i < 4; ++i) {
                gaveUp.push_back(std::make_unique<FrameClient>(emu.device().port));
                if (c.helloFirst)
                    ASSERT_TRUE(gaveUp.back()->hello());
            }
            ASSERT_EQ(emu.control("delay * * 30000"), "ok");
            for (auto &client : gaveUp)
                ASSERT_TRUE(client->sendFrame(c.helloFirst ? 0x11 : 0x01));
            ASSERT_TRUE(waitForSessions(emu, 4));
        }
        EXPECT_TRUE(waitForSessions(emu, 0));
        ASSERT_EQ(emu.control("delay * * 0"), "ok");
        FrameClient next(emu.device().port);
        const auto reply = next.call(Op::Hello);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.status, 0u);
    }
}

// The 3 s rule for a missing handshake holds while the device is stalled: a
// HELLO that gets no answer does not make the connection a session.
TEST(EmulatorRobustness, HelloDuringStallStillMeetsTheHandshakeDeadline) {
    constexpr int kClients = 20;
    EmulatorProcess emu({"--sessions", "1000"});
    ASSERT_EQ(emu.control("stall * on"), "ok");
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<FrameClient>(emu.device().port));
        ASSERT_TRUE(clients.back()->sendFrame(0x01));
    }
    // Twice the rule, for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 2 * std::chrono::seconds(3);
    int open = 0;
    for (auto &client : clients)
        open += client->waitClosed(until(deadline)) ? 0 : 1;
    EXPECT_EQ(open, 0) << "connections still open past the handshake deadline";
    EXPECT_EQ(emu.stateJson("OLV-000001")["sessions"], 0);
}

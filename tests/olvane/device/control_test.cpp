#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "Payload.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;

TEST(EmulatorControl, AnswersOkOrAnError) {
    EmulatorProcess emu({"--devices", "2"});
    struct Case {
        const char *command;
        const char *answerStart;
    };
    const Case cases[] = {
        {"inputs * 0xff", "ok"},
        {"inputs OLV-000002 00ff", "ok"},
        {"inputs * zz", "error"},
        {"inputs * 1FFFFFFFF", "error"},
        {"inputs", "error usage"},
        {"inputs OLV-999999 1", "error no device"},
        {"range * 0 -1 1", "ok"},
        {"range * 4 -1 1", "error"},
        {"range * 0 1 -1", "error"},
        {"range * 0 1 1", "error"},
        {"range * 0 nan 1", "error"},
        {"range * 0 -1", "error usage"},
        {"fail * dio_read_all 31", "ok"},
        {"fail * dio_read_all 31 2", "ok"},
        {"fail * dio_read_all 0", "ok"},
        {"fail * reboot 31", "error unknown operation"},
        {"fail * ping x", "error"},
        {"fail * ping 5 0", "error"},
        {"fail * ping 5 -1", "error"},
        {"delay * * 0", "ok"},
        {"delay OLV-000001 ping 10", "ok"},
        {"delay * ping -5", "error"},
        {"delay * nothing 5", "error"},
        {"stall * off", "ok"},
        {"stall * maybe", "error"},
        {"drop *", "ok"},
        {"drop * now", "error usage"},
        {"discovery OLV-000001 on", "ok"},
        {"garbage * off", "ok"},
        {"state *", "error"},
        {"state OLV-000003", "error no device"},
        {"", "error"},
        {"   ", "error"},
        {"reboot *", "error unknown command"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(emu.control(c.command).starts_with(c.answerStart)) << emu.control(c.command);
    }
    const auto all = nlohmann::json::parse(emu.control("state"));
    ASSERT_EQ(all["devices"].size(), 2u);
    EXPECT_EQ(all["devices"][1]["serial"], "OLV-000002");
    EXPECT_EQ(all["devices"][1]["stimulus"], 0xFF);
    EXPECT_EQ(all["devices"][1]["inputs"], "static");
    EXPECT_EQ(all["devices"][0]["dac"][0]["low"], -1.0);
}

TEST(EmulatorControl, LongLineIsRefused) {
    EmulatorProcess emu;
    EXPECT_TRUE(emu.control(std::string(5000, 'x')).starts_with("error"));
    EXPECT_EQ(emu.control("stall * off"), "ok");
}

TEST(EmulatorControl, InputsAndRangeReachTheWire) {
    EmulatorProcess emu;
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    ASSERT_EQ(emu.control("inputs OLV-000001 0xA5A5"), "ok");
    ASSERT_EQ(emu.control("range OLV-000001 1 -2 2"), "ok");
    const auto levels = client.call(Op::DioReadAll);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->payload, u32Payload({0xA5A5}));
    const auto range = client.call(Op::DacGetRange, channelPayload(1));
    ASSERT_TRUE(range);
    std::vector<uint8_t> expected;
    protocol::putF64(expected, -2.0);
    protocol::putF64(expected, 2.0);
    EXPECT_EQ(range->payload, expected);
}

TEST(EmulatorControl, FailInjectsCodesForCountCalls) {
    EmulatorProcess emu;
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    ASSERT_EQ(emu.control("fail * dio_read_all 31 2"), "ok");
    ASSERT_EQ(emu.control("fail * dac_enable 1460"), "ok");
    for (uint32_t expected : {31u, 31u, 0u}) {
        const auto reply = client.call(Op::DioReadAll);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.status, expected);
        EXPECT_EQ(reply->payload.size(), expected == 0 ? 4u : 0u);
    }
    for (int i = 0; i < 3; ++i) {
        const auto reply = client.call(Op::DacEnable);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.status, 1460u);
    }
    ASSERT_EQ(emu.control("fail * dac_enable 0"), "ok");
    EXPECT_EQ(client.call(Op::DacEnable)->header.status, 0u);

    // A failed HELLO ends the connection like a refused session.
    ASSERT_EQ(emu.control("fail * hello 5 1"), "ok");
    FrameClient refused(emu.device().port);
    const auto hello = refused.call(Op::Hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->header.status, 5u);
    EXPECT_TRUE(refused.waitClosed());
    FrameClient accepted(emu.device().port);
    EXPECT_TRUE(accepted.hello());
}

TEST(EmulatorControl, DelayStallDropAndGarbage) {
    EmulatorProcess emu;
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());

    // delay: the reply comes late but comes.
    ASSERT_EQ(emu.control("delay * ping 1500"), "ok");
    ASSERT_TRUE(client.sendFrame(0x30));
    EXPECT_FALSE(client.readFrame(std::chrono::milliseconds(200)));
    const auto late = client.readFrame(std::chrono::seconds(10));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->header.requestId, client.lastRequestId());
    ASSERT_EQ(emu.control("delay * * 0"), "ok");

    // stall: no answer, the connection stays; after it the next request is
    // answered with its own id.
    ASSERT_EQ(emu.control("stall * on"), "ok");
    ASSERT_TRUE(client.sendFrame(0x30));
    EXPECT_FALSE(client.readFrame(std::chrono::milliseconds(300)));
    ASSERT_EQ(emu.control("stall * off"), "ok");
    const auto after = client.call(Op::Ping);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->header.requestId, client.lastRequestId());

    // garbage: bytes that are not a frame.
    ASSERT_EQ(emu.control("garbage * on"), "ok");
    ASSERT_TRUE(client.sendFrame(0x11));
    const auto junk = client.readRaw(64);
    ASSERT_GE(junk.size(), 4u);
    protocol::Frame frame;
    size_t consumed = 0;
    EXPECT_EQ(protocol::decodeFrame(junk, frame, consumed), protocol::DecodeResult::Malformed);
    ASSERT_EQ(emu.control("garbage * off"), "ok");

    // drop: every connection closes at once and its session is freed.
    ASSERT_EQ(emu.control("drop OLV-000001"), "ok");
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(emu.stateJson("OLV-000001")["sessions"], 0);
}

#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "Payload.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;

namespace {

std::optional<uint32_t> readWord(FrameClient &client, Op op) {
    const auto reply = client.call(op);
    protocol::Reader r(reply ? std::span<const uint8_t>(reply->payload)
                             : std::span<const uint8_t>());
    uint32_t word = 0;
    if (!reply || reply->header.status != 0 || !r.u32(word) || r.remaining() != 0)
        return std::nullopt;
    return word;
}

} // namespace

TEST(EmulatorOps, HelloGivesTheIdentity) {
    EmulatorProcess emu({"--devices", "2", "--sessions", "3"});
    ASSERT_EQ(emu.devices().size(), 2u);
    EXPECT_EQ(emu.device(0).serial, "OLV-000001");
    EXPECT_EQ(emu.device(1).serial, "OLV-000002");
    EXPECT_EQ(emu.device(1).host, "127.0.0.1:" + std::to_string(emu.device(1).port));

    FrameClient first(emu.device(1).port);
    const auto id = first.hello();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->serial, "OLV-000002");
    EXPECT_EQ(id->model, "OLV-DIO16-DA4");
    EXPECT_EQ(id->firmware, olvane::kProjectFirmware) << "the project's version";
    EXPECT_EQ(id->sessionLimit, 3);
    EXPECT_EQ(id->sessionsInUse, 1);

    FrameClient second(emu.device(1).port);
    const auto again = second.hello();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sessionsInUse, 2);
}

// One session walks through every operation; each row is one request and the
// reply it must get.
TEST(EmulatorOps, EveryOperation) {
    EmulatorProcess emu({"--inputs", "static"});
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    ASSERT_EQ(emu.control("inputs * 0x3C00"), "ok");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> ping64(64);
    for (size_t i = 0; i < ping64.size(); ++i)
        ping64[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> rangeCh0, rangeCh3;
    protocol::putF64(rangeCh0, -10.0);
    protocol::putF64(rangeCh0, 10.0);
    protocol::putF64(rangeCh3, -5.0);
    protocol::putF64(rangeCh3, 5.0);

    struct Row {
        const char *what;
        uint8_t op;
        std::vector<uint8_t> request;
        uint32_t status;
        std::vector<uint8_t> reply;
    };
    const Row rows[] = {
        {"power-up: all inputs", 0x10, {}, 0, u32Payload({0xFFFF})},
        {"inputs read the stimulus", 0x11, {}, 0, u32Payload({0x3C00})},
        {"configure low byte as outputs, high bits ignored",
         0x13,
         u32Payload({0xFFFF00A5, 0xFFFFFF00}),
         0,
         {}},
        {"direction keeps bits 0-15 only", 0x10, {}, 0, u32Payload({0xFF00})},
        {"outputs read their latch", 0x11, {}, 0, u32Payload({0x3CA5})},
        {"write all", 0x12, u32Payload({0x0000005A}), 0, {}},
        {"latch changed", 0x11, {}, 0, u32Payload({0x3C5A})},
        {"masked write: only the masked lines", 0x14, u32Payload({0x000F, 0xFFF5}), 0, {}},
        {"latch of the others kept", 0x11, {}, 0, u32Payload({0x3C55})},
        {"wait from other levels answers at once", 0x15, u32Payload({0, 10000}), 0,
         u32Payload({0x3C55})},
        {"wait of 0 ms answers at once", 0x15, u32Payload({0x3C55, 0}), 0, u32Payload({0x3C55})},
        {"wait runs out: the same levels", 0x15, u32Payload({0x3C55, 20}), 0, u32Payload({0x3C55})},
        {"HELLO again: the identity, the session kept",
         0x01,
         {},
         0,
         olvane::protocol::encodeIdentity(
             {"OLV-000001", "OLV-DIO16-DA4", olvane::kProjectFirmware, 4, 1})},
        {"range ch0", 0x20, channelPayload(0), 0, rangeCh0},
        {"range ch3", 0x20, channelPayload(3), 0, rangeCh3},
        {"range ch4", 0x20, channelPayload(4), 87, {}},
        {"range ch-1", 0x20, channelPayload(-1), 87, {}},
        {"output all", 0x21, outputPayload(-1, 2.5), 0, {}},
        {"output ch1 above range", 0x21, outputPayload(1, 7.0), 0, {}},
        {"output ch4", 0x21, outputPayload(4, 1.0), 87, {}},
        {"output ch-2", 0x21, outputPayload(-2, 1.0), 87, {}},
        {"output infinite", 0x21, outputPayload(0, inf), 87, {}},
        {"output NaN", 0x21, outputPayload(0, nan), 87, {}},
        {"ping empty", 0x30, {}, 0, {}},
        {"ping 64 bytes", 0x30, ping64, 0, ping64},
        {"unknown op", 0x7F, {1, 2, 3}, 1, {}},
        {"unknown op 0", 0x00, {}, 1, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(client.sendFrame(row.op, row.request));
        const auto reply = client.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.op, row.op);
        EXPECT_EQ(reply->header.requestId, client.lastRequestId());
        EXPECT_EQ(reply->header.status, row.status);
        EXPECT_EQ(reply->payload, row.reply);
    }

    // Outputs stay at 0 V until enabled, then show the set value clamped.
    auto dac = emu.stateJson("OLV-000001")["dac"];
    EXPECT_EQ(dac[1]["set"], 7.0);
    EXPECT_EQ(dac[1]["output"], 0.0);
    EXPECT_EQ(emu.stateJson("OLV-000001")["enabled"], false);
    const auto enable = client.call(Op::DacEnable);
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->header.status, 0u);
    const auto state = emu.stateJson("OLV-000001");
    EXPECT_EQ(state["enabled"], true);
    EXPECT_EQ(state["dac"][0]["output"], 2.5);
    EXPECT_EQ(state["dac"][1]["output"], 5.0);
    EXPECT_EQ(state["dac"][3]["output"], 2.5);
    EXPECT_EQ(state["latch"], 0x55); // after the masked write
    EXPECT_EQ(state["direction"], 0xFF00);
}

TEST(EmulatorOps, PatternInputsMove) {
    EmulatorProcess emu; // default: the walking-bit pattern
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    const auto first = readWord(client, Op::DioReadAll);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::popcount(*first), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<uint32_t> now = first;
    while (now == first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // poll interval
        now = readWord(client, Op::DioReadAll);
    }
    ASSERT_TRUE(now);
    EXPECT_NE(*now, *first);
    EXPECT_EQ(std::popcount(*now), 1);
}

// The pattern's next step ends a wait as any change does: no request moves it.
TEST(EmulatorOps, PatternStepEndsAWait) {
    EmulatorProcess emu;
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    const auto first = readWord(client, Op::DioReadAll);
    ASSERT_TRUE(first);
    const auto reply =
        client.call(Op::DioWaitChange, u32Payload({*first, olvane::protocol::kMaxWaitMs}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, 0u);
    olvane::protocol::Reader in(reply->payload);
    uint32_t now = 0;
    ASSERT_TRUE(in.u32(now));
    EXPECT_NE(now, *first);
    EXPECT_EQ(std::popcount(now), 1);
}

TEST(EmulatorOps, RangeOptionAndLog) {
    EmulatorProcess emu({"--range", "2:-1.5:1.5", "--range", "0:0:1"});
    FrameClient client(emu.device().port);
    ASSERT_TRUE(client.hello());
    const auto reply = client.call(Op::DacGetRange, channelPayload(2));
    ASSERT_TRUE(reply);
    protocol::Reader r(reply->payload);
    double low = 0, high = 0;
    ASSERT_TRUE(r.f64(low) && r.f64(high));
    EXPECT_EQ(low, -1.5);
    EXPECT_EQ(high, 1.5);
    ASSERT_TRUE(client.call(Op::DioWriteAll, u32Payload({0x12})));
    ASSERT_TRUE(client.call(Op::DacOutputV, outputPayload(9, 1.0)));

    const auto lines = emu.logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["op"], "hello");
    EXPECT_EQ(lines[1]["op"], "dac_get_range");
    EXPECT_EQ(lines[1]["args"]["channel"], 2);
    EXPECT_EQ(lines[2]["op"], "dio_write_all");
    EXPECT_EQ(lines[2]["args"]["data"], 0x12);
    EXPECT_EQ(lines[2]["status"], 0);
    EXPECT_EQ(lines[3]["op"], "dac_output_v");
    EXPECT_EQ(lines[3]["status"], 87);
    for (const auto &line : lines) {
        EXPECT_EQ(line["serial"], "OLV-000001");
        EXPECT_TRUE(line["time"].is_string());
    }
}

TEST(EmulatorOps, BadOptionsExitWithUsageError) {
    for (std::vector<std::string> args : {
             std::vector<std::string>{"--range", "4:0:1"},
             {"--range", "1:2:1"},
             {"--range", "1:nan:1"},
             {"--devices", "0"},
             {"--inputs", "noise"},
             {"--listen", "not-an-address"},
             {"--first-serial", "0"},
             {"--first-serial", "999999", "--devices", "2"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_THROW(EmulatorProcess emu(args), std::runtime_error);
    }
}

TEST(EmulatorOps, FirstSerialNumbersTheDevices) {
    // Emulators side by side stay distinct devices: a scan lists each serial once.
    EmulatorProcess emu({"--devices", "2", "--first-serial", "41"});
    EXPECT_EQ(emu.device(0).serial, "OLV-000041");
    EXPECT_EQ(emu.device(1).serial, "OLV-000042");
}

TEST(EmulatorOps, SignalsEndItCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        EmulatorProcess emu;
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        ASSERT_EQ(::kill(emu.pid(), sig), 0);
        const auto status = emu.waitExit(std::chrono::seconds(10));
        ASSERT_TRUE(status) << sig;
        ASSERT_TRUE(WIFEXITED(*status)) << sig;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(client.waitClosed());
    }
}

TEST(EmulatorOps, PortOptionGivesConsecutivePorts) {
    // Two free neighbouring ports, found by binding them; the emulator takes
    // them right after.
    auto bindable = [](uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    uint16_t base = 0;
    for (uint16_t p = 20000; p < 30000 && base == 0; p += 97)
        if (bindable(p) && bindable(static_cast<uint16_t>(p + 1)))
            base = p;
    ASSERT_NE(base, 0);
    EmulatorProcess emu({"--devices", "2", "--port", std::to_string(base)});
    EXPECT_EQ(emu.device(0).host, "127.0.0.1:" + std::to_string(base));
    EXPECT_EQ(emu.device(1).port, base + 1);
    FrameClient client(static_cast<uint16_t>(base + 1));
    const auto id = client.hello();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->serial, "OLV-000002");
}

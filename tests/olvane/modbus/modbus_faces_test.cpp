// The Modbus/TCP face beside our own port on one real device: writes on one
// seen on the other, waiters woken, the monitor role, the allow list, the
// session limits, and bad masters that cost our own port nothing.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "ModbusClient.h"
#include "NetworkSandbox.h"
#include "Polling.h"
#include "SysfsTree.h"
#include "TempDir.h"
#include "protocol/Modbus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;
using protocol::Op;

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (const uint32_t v : values)
        protocol::putU32(out, v);
    return out;
}

// Our own protocol's answer word to a request, or nothing.
std::optional<uint32_t> wordOf(const std::optional<protocol::Frame> &reply) {
    protocol::WordReply word;
    if (!reply || reply->header.status != 0 || !protocol::decodeReply(reply->payload, word))
        return std::nullopt;
    return word.word;
}

bool pingWorks(FrameClient &client) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    const auto reply = client.call(Op::Ping, bytes);
    return reply && reply->header.status == 0 && reply->payload == bytes;
}

// A master that connects now reads its coils: a slot is free.
bool aNewMasterIsServed(uint16_t port) {
    ModbusClient master(port);
    uint8_t coils[16];
    return modbus_read_bits(master.get(), 0, 16, coils) == 16;
}

std::unique_ptr<EmulatorProcess> startDevice(std::vector<std::string> extra,
                                             bool captureErrors = false) {
    std::vector<std::string> args{"--inputs", "static", "--modbus", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<EmulatorProcess>(args, std::nullopt, captureErrors);
}

TEST(ModbusFaces, WritesOnOneFaceAreSeenOnTheOther) {
    auto device = startDevice({"--modbus-role", "operator"});
    FrameClient ours(device->device().port);
    ASSERT_TRUE(ours.hello());
    ModbusClient master(device->modbusPort());
    ASSERT_TRUE(master.connected());
    // Ours: every line an output with latch 0x00F0; Modbus sees it.
    ASSERT_EQ(ours.call(Op::DioConfigure, words({0x00F0, 0}))->header.status, 0u);
    uint8_t coils[16] = {};
    ASSERT_EQ(modbus_read_bits(master.get(), 0, 16, coils), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(coils[i], i >= 4 && i < 8 ? 1 : 0) << i;
    // Modbus: line 0 on; ours reads it, and the request log has it.
    ASSERT_EQ(modbus_write_bit(master.get(), 0, 1), 1);
    EXPECT_EQ(wordOf(ours.call(Op::DioReadAll)), 0x00F1u);
    bool logged = false;
    for (const auto &line : device->logLines())
        logged = logged || line.dump().find("dio_write_masked") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(ModbusFaces, AModbusWriteWakesAWaitingClient) {
    auto device = startDevice({"--modbus-role", "operator"});
    FrameClient ours(device->device().port);
    ASSERT_TRUE(ours.hello());
    ASSERT_EQ(ours.call(Op::DioConfigure, words({0, 0}))->header.status, 0u);
    ASSERT_TRUE(ours.sendFrame(static_cast<uint8_t>(Op::DioWaitChange), words({0, 8000})));
    ModbusClient master(device->modbusPort());
    ASSERT_EQ(modbus_write_register(master.get(), 1, 0x0100), 1);
    EXPECT_EQ(wordOf(ours.readFrame(5s)), 0x0100u);
}

TEST(ModbusFaces, AMonitorFaceReadsAndIsRefusedWritesWith01) {
    auto device = startDevice({}, true);
    ModbusClient master(device->modbusPort());
    ASSERT_TRUE(master.connected());
    const auto before = device->stateJson(device->device().serial);
    const uint16_t volts[] = {0x3FA0, 0};
    struct Write {
        const char *name;
        int result;
    } const writes[] = {
        {"coil", modbus_write_bit(master.get(), 0, 1)},
        {"coils", modbus_write_bits(master.get(), 0, 1, std::array<uint8_t, 1>{1}.data())},
        {"direction", modbus_write_register(master.get(), 0, 0)},
        {"latch", modbus_write_register(master.get(), 1, 0xFFFF)},
        {"volts", modbus_write_registers(master.get(), 2, 2, volts)},
        {"enable", modbus_write_register(master.get(), 10, 1)},
        {"watchdog clear", modbus_write_register(master.get(), 11, 1)},
    };
    for (const Write &w : writes)
        EXPECT_EQ(w.result, -1) << w.name;
    uint16_t regs[12] = {};
    EXPECT_EQ(modbus_read_registers(master.get(), 0, 12, regs), 12);
    const auto after = device->stateJson(device->device().serial);
    EXPECT_EQ(before["latch"], after["latch"]);
    EXPECT_EQ(before["direction"], after["direction"]);
    EXPECT_EQ(before["dac"], after["dac"]);
    EXPECT_EQ(before["enabled"], after["enabled"]);
    const std::string audit = device->stopAndReadErrors();
    EXPECT_NE(audit.find("request refused peer=127.0.0.1 key=modbus"), std::string::npos) << audit;
}

// A monitor face answers every write with 01, whatever its values: a
// value the device would take and values it would refuse alike.
TEST(ModbusFaces, ExceptionCodeOfAMonitorWriteIs01) {
    auto device = startDevice({});
    ModbusClient master(device->modbusPort());
    const struct {
        const char *what;
        std::vector<uint8_t> pdu;
    } writes[] = {
        {"coil on", {0x05, 0, 0, 0xFF, 0}},
        {"coil value neither on nor off", {0x05, 0, 0, 0x12, 0x34}},
        {"coil past the table", {0x05, 0, 16, 0xFF, 0}},
        {"enable 0", {0x06, 0, 10, 0, 0}},
        {"register past the table", {0x06, 0, 99, 0, 1}},
        {"one word of a float", {0x06, 0, 2, 0x3F, 0xA0}},
        {"a NaN", {0x10, 0, 2, 0, 2, 4, 0x7F, 0xC0, 0, 0}},
        {"quantity 0", {0x10, 0, 1, 0, 0, 0}},
        {"byte count off", {0x0F, 0, 0, 0, 8, 2, 0xFF}},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.what);
        const auto reply = master.raw(w.pdu);
        ASSERT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[1], w.pdu[0] | 0x80);
        EXPECT_EQ(reply[2], 0x01);
    }
    // Reads are served as ever, and answer as the table says when they err.
    const auto past = master.raw({0x03, 0, 12, 0, 1});
    ASSERT_EQ(past.size(), 3u);
    EXPECT_EQ(past[2], 0x02);
}

// Every read is one or more of our own protocol's reads, served and logged
// as requests of our own port are, in one line per Modbus request; the
// device reads nothing on the side.
TEST(ModbusFaces, EveryReadIsARequestOfOurOwnInTheLog) {
    auto device = startDevice({});
    ModbusClient master(device->modbusPort());
    ASSERT_TRUE(master.connected());
    const struct {
        const char *what;
        std::vector<uint8_t> pdu;
        std::vector<std::string> ops;
    } reads[] = {
        {"coils", {0x01, 0, 0, 0, 16}, {"dio_read_latch"}},
        {"discrete inputs", {0x02, 0, 0, 0, 16}, {"dio_read_all"}},
        {"direction and latch", {0x03, 0, 0, 0, 2}, {"dio_read_direction", "dio_read_latch"}},
        {"volts and enable", {0x03, 0, 2, 0, 9}, {"dac_get_output_v"}},
        {"the clear register alone", {0x03, 0, 11, 0, 1}, {}},
        {"levels", {0x04, 0, 0, 0, 1}, {"dio_read_all"}},
        {"serial", {0x04, 0, 20, 0, 8}, {"hello"}},
        {"watchdog", {0x04, 0, 40, 0, 4}, {"watchdog_status"}},
        {"every input register",
         {0x04, 0, 0, 0, 44},
         {"dio_read_all", "dio_read_direction", "dac_get_range", "dac_get_range", "dac_get_range",
          "dac_get_range", "hello", "watchdog_status"}},
        {"device identification", {0x2B, 0x0E, 1, 0}, {"hello"}},
    };
    size_t seen = 0;
    for (const auto &r : reads) {
        SCOPED_TRACE(r.what);
        const auto reply = master.raw(r.pdu);
        ASSERT_GE(reply.size(), 2u);
        EXPECT_EQ(reply[1], r.pdu[0]) << "an exception";
        const size_t expected = seen + (r.ops.empty() ? 0 : 1);
        ASSERT_TRUE(waitUntil([&] { return device->logLines().size() >= expected; }));
        // A read served after this one shows its line too, so none is left over.
        ASSERT_EQ(modbus_read_bits(master.get(), 0, 1, std::array<uint8_t, 1>{}.data()), 1);
        const auto lines = device->logLines();
        ASSERT_EQ(lines.size(), expected + 1);
        std::vector<std::string> ops;
        for (size_t i = seen; i < expected; ++i) {
            EXPECT_EQ(lines[i]["status"], 0) << lines[i].dump();
            if (lines[i]["op"] != "batch")
                ops.push_back(lines[i]["op"]);
            for (const auto &each : lines[i].value("requests", nlohmann::json::array()))
                ops.push_back(each["op"]);
        }
        seen = lines.size();
        EXPECT_EQ(ops, r.ops);
    }
}

// The holding registers 0-9 as one FC 16 writes them: direction, latch and
// each channel's volts, high word first.
std::vector<uint16_t> holdingWords(uint16_t direction, uint16_t latch,
                                   std::array<float, protocol::kChannelCount> volts) {
    std::vector<uint16_t> regs{direction, latch};
    for (const float v : volts) {
        const auto [high, low] = protocol::modbus::floatWords(v);
        regs.push_back(high);
        regs.push_back(low);
    }
    return regs;
}

uint64_t statesHanded(const EmulatorProcess &device) {
    return device.stateJson(device.device().serial)["state_file"]["handed"];
}

// One FC 16 over several channels is one batch: one log line naming the
// face, the peer and the key, and one state handed to the state file; a
// channel the hardware fails puts back what the batch set before it, so
// nothing of it is kept.
TEST(ModbusFaces, AWriteOverFourChannelsIsOneBatch) {
    TempDir state;
    auto device = startDevice({"--modbus-role", "operator", "--state-dir", state.path()});
    ModbusClient master(device->modbusPort());
    ASSERT_TRUE(master.connected());
    const uint64_t handed = statesHanded(*device);
    const std::vector<uint16_t> regs = holdingWords(0xFF00, 0x00A5, {1.5f, 2.5f, 3.5f, -1.5f});
    ASSERT_EQ(modbus_write_registers(master.get(), 2, 8, regs.data() + 2), 8);
    EXPECT_EQ(statesHanded(*device), handed + 1);
    ASSERT_TRUE(waitUntil([&] { return device->logLines().size() >= 1; }));
    auto lines = device->logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["op"], "batch");
    EXPECT_EQ(lines[0]["face"], "modbus");
    EXPECT_EQ(lines[0]["peer"], "127.0.0.1");
    EXPECT_EQ(lines[0]["key"], "modbus");
    EXPECT_EQ(lines[0]["status"], 0);
    ASSERT_EQ(lines[0]["requests"].size(), 4u);
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        EXPECT_EQ(lines[0]["requests"][ch]["args"]["channel"], ch);

    // Lines and channels in one write, the first channel failing after the
    // lines are set.
    ASSERT_EQ(device->control("fail * dac_output_v 31 1"), "ok");
    FrameClient ours(device->device().port);
    ASSERT_TRUE(ours.hello());
    const auto before = device->stateJson(device->device().serial);
    const uint64_t handedBefore = statesHanded(*device);
    const std::vector<uint16_t> all = holdingWords(0x0000, 0x1234, {4.0f, 4.0f, 4.0f, 4.0f});
    EXPECT_EQ(modbus_write_registers(master.get(), 0, 10, all.data()), -1);
    const auto after = device->stateJson(device->device().serial);
    EXPECT_EQ(after["direction"], before["direction"]);
    EXPECT_EQ(after["latch"], before["latch"]);
    EXPECT_EQ(after["dac"], before["dac"]);
    EXPECT_EQ(statesHanded(*device), handedBefore) << "a refused batch leaves no trace";
    ASSERT_TRUE(waitUntil([&] { return device->logLines().size() >= 3; }));
    lines = device->logLines();
    EXPECT_EQ(lines.back()["op"], "batch");
    EXPECT_EQ(lines.back()["status"], 31);
}

// A connection from an address outside the allow list is closed at accept
// and counted; one from inside is served.
TEST(ModbusFaces, AllowListClosesOthersAtAccept) {
    auto device = startDevice({"--modbus-allow", "127.0.0.2/32"}, true);
    {
        FrameClient stranger(device->modbusPort());
        EXPECT_TRUE(stranger.waitClosed());
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to = from;
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(device->modbusPort());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const uint8_t read[] = {0, 9, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 16};
    ASSERT_EQ(::send(fd, read, sizeof read, 0), static_cast<ssize_t>(sizeof read));
    uint8_t reply[11] = {};
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 11);
    EXPECT_EQ(reply[1], 9); // the transaction id echoed
    ::close(fd);
    const std::string audit = device->stopAndReadErrors();
    EXPECT_NE(audit.find("modbus connection refused peer=127.0.0.1 reason=not allowed (1 "),
              std::string::npos)
        << audit;
}

// Eight Modbus masters beside four sessions of our own: each face has its
// own limit, and a ninth master is closed.
TEST(ModbusFaces, EightMastersBesideFourSessions) {
    auto device = startDevice({"--sessions", "4"});
    std::vector<std::unique_ptr<ModbusClient>> masters;
    std::vector<std::unique_ptr<FrameClient>> sessions;
    for (int i = 0; i < 8; ++i)
        masters.push_back(std::make_unique<ModbusClient>(device->modbusPort()));
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(std::make_unique<FrameClient>(device->device().port));
        ASSERT_TRUE(sessions.back()->hello()) << i;
    }
    for (int round = 0; round < 3; ++round) {
        for (auto &m : masters) {
            uint8_t coils[16];
            EXPECT_EQ(modbus_read_bits(m->get(), 0, 16, coils), 16);
        }
        for (auto &s : sessions)
            EXPECT_TRUE(pingWorks(*s));
    }
    FrameClient ninth(device->modbusPort());
    EXPECT_TRUE(ninth.waitClosed());
    masters.pop_back();
    // The closed master's slot frees once the device sees it go.
    EXPECT_TRUE(waitUntil([&] { return aNewMasterIsServed(device->modbusPort()); }));
}

// A malformed header closes at once; a half frame is served once whole, and
// closed when the rest never comes.
TEST(ModbusFaces, MalformedHeadersCloseAndHalfFramesAreBounded) {
    auto device = startDevice({});
    const std::vector<std::vector<uint8_t>> malformed = {
        {0, 1, 0, 1, 0, 6, 1, 1, 0, 0, 0, 16}, // protocol id 1
        {0, 1, 0, 0, 0x01, 0x05, 1},           // length 261
        {0, 1, 0, 0, 0, 1, 1},                 // length 1
    };
    for (const auto &bytes : malformed) {
        FrameClient raw(device->modbusPort());
        ASSERT_TRUE(raw.sendBytes(bytes));
        EXPECT_TRUE(raw.waitClosed(2s));
    }
    const std::vector<uint8_t> read = {0, 7, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 16};
    FrameClient split(device->modbusPort());
    for (const uint8_t b : read)
        ASSERT_TRUE(split.sendBytes(std::span(&b, 1)));
    EXPECT_EQ(split.readRaw(11).size(), 11u);
    FrameClient half(device->modbusPort());
    ASSERT_TRUE(half.sendBytes(std::span(read.data(), 9)));
    EXPECT_TRUE(half.waitClosed(5s)); // the 3 s rule of our own port
}

// Garbage, half frames and a slowloris on the Modbus port, bounded in count
// and time, while our own port keeps answering.
TEST(ModbusFaces, BadMastersCostOurPortNothing) {
    auto device = startDevice({"--modbus-sessions", "8"});
    FrameClient ours(device->device().port);
    ASSERT_TRUE(ours.hello());
    std::vector<std::unique_ptr<FrameClient>> bad;
    const std::vector<uint8_t> garbage(4096, 0xA5);
    const auto end = std::chrono::steady_clock::now() + 2s;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end && rounds < 200) {
        ++rounds;
        auto flood = std::make_unique<FrameClient>(device->modbusPort());
        flood->sendBytes(garbage);
        auto slow = std::make_unique<FrameClient>(device->modbusPort());
        const uint8_t first = 0;
        slow->sendBytes(std::span(&first, 1));
        bad.push_back(std::move(flood));
        bad.push_back(std::move(slow));
        if (bad.size() > 16)
            bad.erase(bad.begin(), bad.begin() + 2);
        ASSERT_TRUE(pingWorks(ours)) << "round " << rounds;
    }
    bad.clear();
    EXPECT_TRUE(waitUntil([&] { return aNewMasterIsServed(device->modbusPort()); }));
}

// The config file takes the options as the command line does.
TEST(ModbusFaces, TheConfigFileSetsTheFace) {
    const std::string path =
        ::testing::TempDir() + "/modbus-" + std::to_string(::getpid()) + ".toml";
    {
        std::ofstream config(path);
        config << "modbus = \"127.0.0.1:0\"\nmodbus-role = \"operator\"\n"
                  "modbus-allow = [\"127.0.0.0/8\"]\nmodbus-sessions = 2\n";
    }
    EmulatorProcess device({"--inputs", "static", "--config", path});
    std::remove(path.c_str());
    ModbusClient master(device.modbusPort());
    ASSERT_EQ(modbus_write_bit(master.get(), 5, 1), 1);
    EXPECT_EQ(device.stateJson(device.device().serial)["latch"], 0x0020);
}

// A board on a network address needs an allow list for Modbus (Modbus has no
// keys); on loopback, with an allow list or with --insecure it starts.
TEST(ModbusHardware, ANetworkFaceWithoutAnAllowListRefusesToStart) {
    std::string why;
    if (!enterNetworkSandbox(why))
        GTEST_SKIP() << "no network namespace to listen on every address: " << why;
    SysfsTree tree;
    tree.set("iio:device0", "name", "test-dac");
    tree.set("iio:device0", "out_voltage0_raw", "0");
    tree.set("iio:device0", "out_voltage0_scale", "0.805664062");
    tree.set("iio:device0", "out_voltage0_raw_available", "[0 1 4095]");
    const std::vector<std::string> board{"--iio-device",     "test-dac",  "--iio-channels", "0",
                                         "--sysfs-root",     tree.root(), "--port",         "0",
                                         "--discovery-port", "0"};
    std::vector<std::string> argv{OLVANE_DEVICE_PATH};
    argv.insert(argv.end(), board.begin(), board.end());
    argv.insert(argv.end(), {"--modbus", "0.0.0.0:0"});
    const ProcessResult open = runProcess(argv, 10s);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("Modbus has no authentication"), std::string::npos) << open.err;
    EXPECT_NE(open.err.find("--modbus-allow"), std::string::npos) << open.err;
    for (const std::vector<std::string> &fine :
         {std::vector<std::string>{"--modbus", "127.0.0.1:0"},
          {"--modbus", "0.0.0.0:0", "--modbus-allow", "127.0.0.0/8"},
          {"--modbus", "0.0.0.0:0", "--insecure"}}) {
        std::vector<std::string> args = board;
        args.insert(args.end(), fine.begin(), fine.end());
        EmulatorProcess device(args);
        ModbusClient master(device.modbusPort());
        uint16_t range[4] = {};
        EXPECT_EQ(modbus_read_input_registers(master.get(), 2, 4, range), 4) << fine[1];
    }
}

} // namespace

// The host watchdog seen through the Modbus face, with libmodbus's client as
// the master: a polling operator master keeps it fed and its silence trips
// it; then writes get exception 04, input registers 40-43 show the trip, and
// 1 written to holding register 11 clears it. A monitor face never feeds it.
// In sessions mode an operator master's open connection holds it.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "ModbusClient.h"
#include "Polling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kTimeoutMs = 400;
constexpr uint16_t kWatchdogInput = 40; // armed/tripped, trips, timeout (u32)
constexpr int kWatchdogClear = 11;

std::unique_ptr<EmulatorProcess> startDevice(const char *role) {
    return std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role",
                                 role, "--watchdog-ms", std::to_string(kTimeoutMs), "--safe",
                                 "0=high"},
        std::nullopt, true);
}

struct WatchdogRegisters {
    bool armed = false;
    bool tripped = false;
    uint16_t trips = 0;
    uint32_t timeoutMs = 0;
};

// Input registers 40-43; nothing when the read fails.
std::optional<WatchdogRegisters> readWatchdog(ModbusClient &master) {
    uint16_t words[4] = {};
    if (modbus_read_input_registers(master.get(), kWatchdogInput, 4, words) != 4)
        return std::nullopt;
    return WatchdogRegisters{(words[0] & 1) != 0, (words[0] & 2) != 0, words[1],
                             static_cast<uint32_t>(words[2]) << 16 | words[3]};
}

nlohmann::json stateOf(const EmulatorProcess &device) {
    return device.stateJson(device.device().serial);
}

TEST(ModbusWatchdog, APollingMasterFeedsItAndItsSilenceTripsIt) {
    auto device = startDevice("operator");
    ModbusClient master(device->modbusPort());
    ASSERT_TRUE(master.connected());
    ASSERT_EQ(modbus_write_register(master.get(), 0, 0xFFFE), 1); // line 0 an output
    ASSERT_EQ(modbus_write_bit(master.get(), 0, 0), 1);

    // A master polling the watchdog's registers for three timeouts: each
    // read feeds it, so it stays armed and never trips.
    const auto until = std::chrono::steady_clock::now() + 3 * std::chrono::milliseconds(kTimeoutMs);
    int polls = 0;
    EXPECT_TRUE(waitUntil([&] {
        const auto w = readWatchdog(master);
        EXPECT_TRUE(w && w->armed && !w->tripped) << "poll " << polls;
        ++polls;
        return std::chrono::steady_clock::now() >= until;
    }));
    EXPECT_FALSE(stateOf(*device)["watchdog"]["tripped"].get<bool>());

    // The master goes quiet (its connection stays open): it trips.
    ASSERT_TRUE(waitUntil([&] { return stateOf(*device)["watchdog"]["tripped"].get<bool>(); }));
    EXPECT_EQ(stateOf(*device)["latch"].get<uint32_t>() & 1, 1u) << "the safe value";

    errno = 0;
    EXPECT_EQ(modbus_write_bit(master.get(), 0, 0), -1);
    EXPECT_EQ(errno, EMBXSFAIL) << "exception 04";
    uint16_t latch = 0;
    EXPECT_EQ(modbus_write_register(master.get(), 1, 0), -1);
    ASSERT_EQ(modbus_read_registers(master.get(), 1, 1, &latch), 1);
    EXPECT_EQ(latch & 1, 1) << "nothing written";
    const auto tripped = readWatchdog(master);
    ASSERT_TRUE(tripped);
    EXPECT_FALSE(tripped->armed);
    EXPECT_TRUE(tripped->tripped);
    EXPECT_EQ(tripped->trips, 1);
    EXPECT_EQ(tripped->timeoutMs, kTimeoutMs);

    ASSERT_EQ(modbus_write_register(master.get(), kWatchdogClear, 1), 1);
    const auto cleared = readWatchdog(master); // a read does not arm it
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->tripped);
    EXPECT_EQ(cleared->trips, 1) << "the count stays";
    EXPECT_EQ(modbus_write_bit(master.get(), 0, 0), 1) << "writes land again";
    EXPECT_EQ(stateOf(*device)["latch"].get<uint32_t>() & 1, 0u);

    const std::string audit = device->stopAndReadErrors();
    EXPECT_NE(audit.find("watchdog tripped"), std::string::npos) << audit;
    EXPECT_NE(audit.find("watchdog cleared"), std::string::npos) << audit;
}

// An operator on our own port arms it and leaves; a monitor master polling
// the whole time does not keep it from tripping, and sees the trip.
TEST(ModbusWatchdog, AMonitorFaceNeverFeedsIt) {
    auto device = startDevice("monitor");
    {
        FrameClient operatorClient(device->device().port);
        ASSERT_TRUE(operatorClient.hello());
        const uint8_t allInputs[8] = {}; // data 0, every line an input: arms it
        ASSERT_TRUE(operatorClient.call(protocol::Op::DioConfigure, allInputs));
    }
    ModbusClient monitor(device->modbusPort());
    ASSERT_TRUE(monitor.connected());
    EXPECT_TRUE(waitUntil([&] {
        const auto w = readWatchdog(monitor);
        return w && w->tripped;
    }));
    EXPECT_EQ(stateOf(*device)["watchdog"]["trips"], 1);
    EXPECT_EQ(modbus_write_register(monitor.get(), kWatchdogClear, 1), -1) << "a monitor's write";
    EXPECT_TRUE(stateOf(*device)["watchdog"]["tripped"].get<bool>());
}

// In sessions mode an operator master is present while its connection is
// open: a read does not arm it, a write does, a quiet master holds it past
// the timeout and --idle-s, and its going trips it a timeout later.
TEST(ModbusWatchdog, InSessionsModeAnOpenConnectionHoldsIt) {
    EmulatorProcess device({"--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role",
                            "operator", "--watchdog-ms", "2000", "--watchdog-mode", "sessions",
                            "--idle-s", "1", "--safe", "0=high"});
    const auto dog = [&] { return stateOf(device)["watchdog"]; };
    {
        ModbusClient master(device.modbusPort());
        ASSERT_TRUE(master.connected());
        const auto look = readWatchdog(master);
        ASSERT_TRUE(look);
        EXPECT_FALSE(look->armed);
        ASSERT_EQ(modbus_write_register(master.get(), 0, 0xFFFE), 1); // line 0 an output
        EXPECT_TRUE(dog()["armed"].get<bool>());
        EXPECT_EQ(dog()["operator_sessions"], 1);
        const auto until = std::chrono::steady_clock::now() + 4s;
        EXPECT_TRUE(waitUntil(
            [&] {
                const bool held = !dog()["tripped"].get<bool>();
                EXPECT_TRUE(held);
                return !held || std::chrono::steady_clock::now() >= until;
            },
            10s));
        EXPECT_EQ(modbus_write_bit(master.get(), 0, 0), 1) << "still open, still taking writes";
    }
    ASSERT_TRUE(waitUntil([&] { return dog()["tripped"].get<bool>(); }));
    EXPECT_EQ(stateOf(device)["latch"].get<uint32_t>() & 1, 1u) << "the safe value";
}

} // namespace

// The Modbus/TCP face against libmodbus's client: every function code, valid
// and not, answered as the register map says, with exceptions 01-03.
#include "EmulatorProcess.h"
#include "ModbusClient.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace olvane::test;

namespace {

struct Case {
    const char *name;
    std::vector<uint8_t> pdu;
    int exception; // 0: a normal response
};

std::vector<uint8_t> floatPdu(uint16_t address, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return {0x10,
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            0,
            2,
            4,
            static_cast<uint8_t>(bits >> 24),
            static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits)};
}

const Case kCases[] = {
    {"read 16 coils", {0x01, 0, 0, 0, 16}, 0},
    {"read 17 coils", {0x01, 0, 0, 0, 17}, 3},
    {"read 0 coils", {0x01, 0, 0, 0, 0}, 3},
    {"read coils past 15", {0x01, 0, 15, 0, 2}, 2},
    {"read coil 16", {0x01, 0, 16, 0, 1}, 2},
    {"read coils, short", {0x01, 0, 0, 0}, 3},
    {"read 16 discrete inputs", {0x02, 0, 0, 0, 16}, 0},
    {"read discrete inputs past 15", {0x02, 0, 10, 0, 7}, 2},
    {"read 12 holding", {0x03, 0, 0, 0, 12}, 0},
    {"read 13 holding", {0x03, 0, 0, 0, 13}, 3},
    {"read holding from a float's low word", {0x03, 0, 3, 0, 1}, 2},
    {"read holding up to a float's high word", {0x03, 0, 0, 0, 3}, 2},
    {"read the DAC floats", {0x03, 0, 2, 0, 8}, 0},
    {"read holding 12", {0x03, 0, 12, 0, 1}, 2},
    {"read 44 input", {0x04, 0, 0, 0, 44}, 0},
    {"read 45 input", {0x04, 0, 0, 0, 45}, 3},
    {"read input from a range's low word", {0x04, 0, 3, 0, 2}, 2},
    {"read serial and model", {0x04, 0, 20, 0, 16}, 0},
    {"read input 44", {0x04, 0, 44, 0, 1}, 2},
    {"read 126 input", {0x04, 0, 0, 0, 126}, 3},
    {"write coil 3 on", {0x05, 0, 3, 0xFF, 0x00}, 0},
    {"write coil 3 with 0x1234", {0x05, 0, 3, 0x12, 0x34}, 3},
    {"write coil 16", {0x05, 0, 16, 0xFF, 0x00}, 2},
    {"write the latch word", {0x06, 0, 1, 0x00, 0xFF}, 0},
    {"write one word of a float", {0x06, 0, 2, 0x3F, 0xA0}, 3},
    {"write enable 0", {0x06, 0, 10, 0, 0}, 0},
    {"write enable 1", {0x06, 0, 10, 0, 1}, 0},
    {"write enable 2", {0x06, 0, 10, 0, 2}, 3},
    {"write watchdog clear 1", {0x06, 0, 11, 0, 1}, 0},
    {"write watchdog clear 2", {0x06, 0, 11, 0, 2}, 3},
    {"write holding 12", {0x06, 0, 12, 0, 1}, 2},
    {"write 16 coils", {0x0F, 0, 0, 0, 16, 2, 0x0F, 0x00}, 0},
    {"write coils, byte count wrong", {0x0F, 0, 0, 0, 16, 1, 0x0F}, 3},
    {"write 17 coils", {0x0F, 0, 0, 0, 17, 3, 0, 0, 0}, 3},
    {"write coils past 15", {0x0F, 0, 15, 0, 2, 1, 3}, 2},
    {"write channel 0's float", floatPdu(2, 1.25f), 0},
    {"write a float from its low word", floatPdu(3, 1.25f), 3},
    {"write a NaN", floatPdu(2, std::numeric_limits<float>::quiet_NaN()), 3},
    {"write an infinity", floatPdu(4, std::numeric_limits<float>::infinity()), 3},
    {"write 13 registers",
     {0x10, 0, 0, 0, 13, 26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0,    0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     3},
    {"write registers, byte count wrong", {0x10, 0, 0, 0, 2, 2, 0, 0}, 3},
    {"device id, basic", {0x2B, 0x0E, 1, 0}, 0},
    {"device id, one object", {0x2B, 0x0E, 4, 2}, 0},
    {"device id, object 3", {0x2B, 0x0E, 4, 3}, 2},
    {"device id, read code 5", {0x2B, 0x0E, 5, 0}, 3},
    {"MEI type 13", {0x2B, 0x0D, 1, 0}, 1},
    {"read exception status", {0x07}, 1},
    {"report server id", {0x11}, 1},
    {"mask write register", {0x16, 0, 1, 0, 0, 0, 0}, 1},
    {"read/write registers", {0x17, 0, 0, 0, 1, 0, 1, 0, 1, 2, 0, 0}, 1},
    {"function 0", {0x00, 0, 0}, 1},
    {"function 100", {0x64}, 1},
};

class ModbusRegistersTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<EmulatorProcess>(std::vector<std::string>{
            "--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role", "operator"});
        client = std::make_unique<ModbusClient>(device->modbusPort());
        ASSERT_TRUE(client->connected());
    }
    nlohmann::json state() const { return device->stateJson(device->device().serial); }

    std::unique_ptr<EmulatorProcess> device;
    std::unique_ptr<ModbusClient> client;
};

TEST_F(ModbusRegistersTest, EveryFunctionCode) {
    for (const Case &c : kCases) {
        const auto reply = client->raw(c.pdu);
        ASSERT_GE(reply.size(), 3u) << c.name;
        if (c.exception == 0) {
            EXPECT_EQ(reply[1], c.pdu[0]) << c.name;
        } else {
            EXPECT_EQ(reply[1], c.pdu[0] | 0x80) << c.name;
            EXPECT_EQ(reply[2], c.exception) << c.name;
        }
    }
}

// A refused write changes nothing: a float cut in half, a NaN among good
// channels, a value the register cannot take.
TEST_F(ModbusRegistersTest, RefusedWritesChangeNothing) {
    const uint16_t good[] = {0x3FA0, 0x0000, 0x7FC0, 0x0000}; // 1.25 V, then NaN
    EXPECT_EQ(modbus_write_registers(client->get(), 2, 4, good), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    EXPECT_EQ(modbus_write_register(client->get(), 10, 2), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    const auto s = state();
    EXPECT_EQ(s["dac"][0]["set"], 0.0);
    EXPECT_EQ(s["enabled"], false);
}

// Register 10 turns the outputs on with 1 and off with 0, alone or at the
// end of a write of the volts before it; the set volts stay while off.
TEST_F(ModbusRegistersTest, TheEnableRegisterTurnsTheOutputsOnAndOff) {
    const auto enabled = [&] {
        uint16_t value = 99;
        EXPECT_EQ(modbus_read_registers(client->get(), 10, 1, &value), 1);
        return value;
    };
    ASSERT_EQ(modbus_write_register(client->get(), 10, 1), 1);
    EXPECT_EQ(enabled(), 1);
    ASSERT_EQ(modbus_write_register(client->get(), 10, 0), 1);
    EXPECT_EQ(enabled(), 0);
    EXPECT_EQ(state()["enabled"], false);
    const uint16_t voltsThenOn[] = {0x3FA0, 0x0000, 0, 0, 0, 0, 0, 0, 1}; // 1.25 V, enabled
    ASSERT_EQ(modbus_write_registers(client->get(), 2, 9, voltsThenOn), 9);
    EXPECT_EQ(state()["dac"][0]["output"], 1.25);
    const uint16_t voltsThenOff[] = {0x4000, 0x0000, 0, 0, 0, 0, 0, 0, 0}; // 2 V, disabled
    ASSERT_EQ(modbus_write_registers(client->get(), 2, 9, voltsThenOff), 9);
    const auto s = state();
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["dac"][0]["set"], 2.0);
    EXPECT_EQ(s["dac"][0]["output"], 0.0);
}

TEST_F(ModbusRegistersTest, FloatsAreHighWordFirst) {
    const uint16_t volts[] = {0x3FA0, 0x0000, 0xC000, 0x0000}; // 1.25 V, -2 V
    ASSERT_EQ(modbus_write_registers(client->get(), 2, 4, volts), 4);
    EXPECT_EQ(state()["dac"][0]["set"], 1.25);
    EXPECT_EQ(state()["dac"][1]["set"], -2.0);
    uint16_t back[4] = {};
    ASSERT_EQ(modbus_read_registers(client->get(), 2, 4, back), 4);
    EXPECT_EQ(back[0], 0x3FA0);
    EXPECT_EQ(back[2], 0xC000);
    // Channel 0's range is -10..10 V.
    uint16_t range[4] = {};
    ASSERT_EQ(modbus_read_input_registers(client->get(), 2, 4, range), 4);
    EXPECT_EQ(modbus_get_float_abcd(range), -10.0f);
    EXPECT_EQ(modbus_get_float_abcd(range + 2), 10.0f);
}

TEST_F(ModbusRegistersTest, LinesThroughCoilsAndRegisters) {
    // Lines 0-7 outputs, then the latch through coils and the latch word.
    ASSERT_EQ(modbus_write_register(client->get(), 0, 0xFF00), 1);
    const uint8_t on[] = {1, 0, 1};
    ASSERT_EQ(modbus_write_bits(client->get(), 0, 3, on), 3);
    EXPECT_EQ(state()["latch"], 0b101);
    EXPECT_EQ(state()["direction"], 0xFF00);
    uint8_t levels[16] = {};
    ASSERT_EQ(modbus_read_input_bits(client->get(), 0, 16, levels), 16);
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], 1);
    ASSERT_EQ(modbus_write_register(client->get(), 1, 0x0042), 1);
    uint16_t words[2] = {};
    ASSERT_EQ(modbus_read_input_registers(client->get(), 0, 2, words), 2);
    EXPECT_EQ(words[0], 0x0042);
    EXPECT_EQ(words[1], 0xFF00);
    ASSERT_EQ(modbus_write_bit(client->get(), 6, 0), 1);
    uint8_t coils[8] = {};
    ASSERT_EQ(modbus_read_bits(client->get(), 0, 8, coils), 8);
    EXPECT_EQ(coils[1], 1);
    EXPECT_EQ(coils[6], 0);
}

TEST_F(ModbusRegistersTest, IdentityAndUnitId) {
    uint16_t text[18] = {};
    ASSERT_EQ(modbus_read_input_registers(client->get(), 20, 18, text), 18);
    EXPECT_EQ(text[0], ('O' << 8) | 'L');
    EXPECT_EQ(text[8], ('O' << 8) | 'L');
    EXPECT_EQ(text[16], olvane::kProjectFirmware >> 16);
    EXPECT_EQ(text[17], olvane::kProjectFirmware & 0xFFFF);
    // Any unit id is served and echoed.
    for (const uint8_t unit : {0, 1, 77, 255}) {
        const auto reply = client->raw({0x01, 0, 0, 0, 16}, unit);
        ASSERT_FALSE(reply.empty()) << int(unit);
        EXPECT_EQ(reply[0], unit);
    }
    const auto id = client->raw({0x2B, 0x0E, 1, 0});
    const std::string text2(id.begin(), id.end());
    EXPECT_NE(text2.find("Olvane"), std::string::npos);
    EXPECT_NE(text2.find("OLV-DIO16-DA4"), std::string::npos);
    EXPECT_NE(text2.find(olvane::kProjectVersion), std::string::npos) << text2;
}

} // namespace

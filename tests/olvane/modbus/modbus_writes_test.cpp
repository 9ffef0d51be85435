// Writes through the Modbus face that the device takes as one: a write over
// several channels is saved whole or not at all, a word write leaves the
// pulses of the lines whose bits it keeps, the kernel's refusal is a device
// failure, and volts past float32 read as its largest finite value.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "ModbusClient.h"
#include "Polling.h"
#include "StateFile.h"
#include "SysfsTree.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <functional>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;
using protocol::Op;

namespace {

constexpr const char *kDac = "iio:device0";

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (const uint32_t v : values)
        protocol::putU32(out, v);
    return out;
}

std::vector<uint8_t> output(int32_t channel, double volts) {
    std::vector<uint8_t> out;
    protocol::putI32(out, channel);
    protocol::putF64(out, volts);
    return out;
}

uint32_t statusOf(const std::optional<protocol::Frame> &reply) {
    return reply ? reply->header.status : 0xFFFFFFFFu;
}

// A fake IIO DAC of four 3.3 V channels, each writable by anyone.
void makeDac(SysfsTree &tree) {
    tree.set(kDac, "name", "test-dac");
    for (int ch = 0; ch < 4; ++ch) {
        const std::string c = "out_voltage" + std::to_string(ch);
        tree.set(kDac, c + "_raw", "0");
        tree.set(kDac, c + "_scale", "0.805664062");
        tree.set(kDac, c + "_raw_available", "[0 1 4095]");
        tree.set(kDac, c + "_powerdown", "0");
    }
}

std::vector<std::string> dacArgs(const SysfsTree &tree, std::vector<std::string> more) {
    std::vector<std::string> args{"--iio-device", "test-dac",    "--iio-channels", "0,1,2,3",
                                  "--sysfs-root", tree.root(),   "--inputs",       "static",
                                  "--modbus",     "127.0.0.1:0", "--modbus-role",  "operator"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The two words of a float, high word first.
std::array<uint16_t, 2> floatWords(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)};
}

} // namespace

// One write over channels 0 and 1 whose channel 1 the kernel refuses: channel
// 0 is put back, the state file never holds its refused value, a kill right
// after the reply restarts at the old value, and the log and audit say one
// rolled-back write. Our own port's write of every channel holds the same way.
TEST(ModbusWrites, ARefusedWriteOverSeveralChannelsNeverReachesTheStateFile) {
    struct Row {
        const char *what;
        std::function<bool(EmulatorProcess &)> refusedWrite;
    };
    const Row rows[] = {
        {"FC 16 over channels 0 and 1",
         [](EmulatorProcess &device) {
             ModbusClient master(device.modbusPort());
             const auto four = floatWords(2.5f), three = floatWords(3.0f);
             const uint16_t values[] = {four[0], four[1], three[0], three[1]};
             return modbus_write_registers(master.get(), 2, 4, values) == -1 && errno == EMBXSFAIL;
         }},
        {"FC 16 over the latch and channels 0 and 1",
         [](EmulatorProcess &device) {
             ModbusClient master(device.modbusPort());
             const auto four = floatWords(2.5f), three = floatWords(3.0f);
             const uint16_t values[] = {0x00FF, four[0], four[1], three[0], three[1]};
             return modbus_write_registers(master.get(), 1, 5, values) == -1 && errno == EMBXSFAIL;
         }},
        {"our port's DAC_OUTPUT_V of every channel",
         [](EmulatorProcess &device) {
             FrameClient ours(device.device().port);
             return ours.hello() &&
                    statusOf(ours.call(Op::DacOutputV, output(-1, 2.5))) == code::GenFailure;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SysfsTree tree;
        makeDac(tree);
        TempDir temp;
        const std::string folder = temp.path() + "/state";
        ::mkdir(folder.c_str(), 0755);
        const auto args = dacArgs(tree, {"--state-dir", folder, "--dac-start", "0=last"});
        std::string serial;
        {
            EmulatorProcess first(args);
            serial = first.device().serial;
            FrameClient ours(first.device().port);
            ASSERT_TRUE(ours.hello());
            ASSERT_EQ(statusOf(ours.call(Op::DacOutputV, output(0, 1.0))), 0u);
        }
        const auto saved = [&] { return device::loadState(folder, serial); };
        ASSERT_TRUE(saved() && saved()->volts[0] == 1.0);
        {
            // A device just started saves its first change at once, so a
            // halfway state would reach the file before anything could mend it.
            EmulatorProcess device(args, std::nullopt, true);
            ASSERT_EQ(device.stateJson(serial)["dac"][0]["set"], 1.0);
            tree.refuseWrites(kDac, "out_voltage1_raw");
            ASSERT_TRUE(row.refusedWrite(device));
            const auto now = saved();
            ASSERT_TRUE(now);
            EXPECT_EQ(now->volts[0], 1.0) << "read right after the reply";
            EXPECT_EQ(now->latch, 0u) << "read right after the reply";
            EXPECT_EQ(device.stateJson(serial)["latch"], 0u);
            EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "1241") << "channel 0 put back";
            ASSERT_EQ(::kill(device.pid(), SIGKILL), 0);
            ASSERT_TRUE(device.waitExit(10s));
            EXPECT_EQ(saved()->volts[0], 1.0) << "after the kill";
            if (std::string(row.what) == "FC 16 over channels 0 and 1") {
                const auto lines = device.logLines();
                ASSERT_FALSE(lines.empty());
                const auto &last = lines.back();
                EXPECT_EQ(last["op"], "batch") << last.dump();
                EXPECT_EQ(last["requests"].size(), 2u) << last.dump();
                EXPECT_EQ(last["rolled_back"], true) << last.dump();
                EXPECT_EQ(last["status"], code::GenFailure) << last.dump();
                const std::string audit = device.stopAndReadErrors();
                EXPECT_NE(audit.find("write rolled back peer=127.0.0.1 "
                                     "ops=dac_output_v,dac_output_v status=31"),
                          std::string::npos)
                    << audit;
            }
        }
        tree.remove(kDac, "out_voltage1_raw");
        tree.set(kDac, "out_voltage1_raw", "0");
        EmulatorProcess again(args);
        EXPECT_EQ(again.stateJson(serial)["dac"][0]["set"], 1.0);
    }
}

// A word write through holding register 0 or 1 asks only for the bits it
// changes: line 0's pulse, whose bit the write keeps, ends at its time, and
// the state file keeps line 0's resting level.
TEST(ModbusWrites, AWordWriteKeepsThePulseOfALineItLeaves) {
    struct Row {
        const char *what;
        std::function<bool(modbus_t *)> write;
        uint32_t latchAfter;
    };
    const Row rows[] = {
        {"FC 6 of the same direction word",
         [](modbus_t *m) { return modbus_write_register(m, 0, 0xFFFE) == 1; }, 0},
        {"register 1 read, bit 5 set, written back",
         [](modbus_t *m) {
             uint16_t latch = 0;
             return modbus_read_registers(m, 1, 1, &latch) == 1 && (latch & 1) == 1 &&
                    modbus_write_register(m, 1, static_cast<uint16_t>(latch | 0x20)) == 1;
         },
         0x20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir temp;
        const std::string folder = temp.path() + "/state";
        ::mkdir(folder.c_str(), 0755);
        EmulatorProcess device({"--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role",
                                "operator", "--state-dir", folder, "--start", "0=last"});
        const std::string serial = device.device().serial;
        FrameClient ours(device.device().port);
        ASSERT_TRUE(ours.hello());
        ASSERT_EQ(statusOf(ours.call(Op::DioConfigure, words({0, 0xFFFE}))), 0u);
        ASSERT_EQ(statusOf(ours.call(Op::DioPulse, words({1, 1, 500}))), 0u);
        ModbusClient master(device.modbusPort());
        ASSERT_TRUE(row.write(master.get()));
        ASSERT_TRUE(
            waitUntil([&] { return device.stateJson(serial)["latch"] == row.latchAfter; }, 5s))
            << "line 0 went back low at the pulse's end";
        ASSERT_TRUE(waitUntil([&] {
            const auto saved = device::loadState(folder, serial);
            return saved && saved->latch == row.latchAfter;
        }));
    }
}

// The kernel refusing a DAC write (EACCES) is the device failing: exception
// 04, not the 01 a master gets for a write its role may not make.
TEST(ModbusWrites, AWriteTheKernelRefusesIsADeviceFailure) {
    // The device runs in a user namespace of its own, where it is nobody to
    // the tree's files, so a read-only attribute refuses it as the kernel would.
    if (::system("unshare --user true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespace to run the device unprivileged in";
    SysfsTree tree;
    makeDac(tree);
    TempDir temp;
    ::chmod(temp.path().c_str(), 0777);
    ::chmod(tree.root().c_str(), 0755);
    for (int ch = 0; ch < 4; ++ch) {
        const std::string raw = "out_voltage" + std::to_string(ch) + "_raw";
        const std::string powerdown = "out_voltage" + std::to_string(ch) + "_powerdown";
        ::chmod((tree.root() + "/devices/platform/dac/" + kDac + "/" + raw).c_str(), 0666);
        ::chmod((tree.root() + "/devices/platform/dac/" + kDac + "/" + powerdown).c_str(), 0666);
    }
    const std::string wrapper = temp.path() + "/unprivileged-device";
    std::ofstream(wrapper) << "#!/bin/sh\nexec unshare --user " << OLVANE_DEVICE_PATH
                           << " \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("OLVANE_DEVICE", wrapper.c_str(), 1);
    EmulatorProcess device(dacArgs(tree, {"--log", temp.path() + "/requests.log"}));
    ::unsetenv("OLVANE_DEVICE");
    ::chmod((tree.root() + "/devices/platform/dac/" + kDac + "/out_voltage0_raw").c_str(), 0444);
    ModbusClient master(device.modbusPort());
    const auto volts = floatWords(1.0f);
    const uint16_t values[] = {volts[0], volts[1]};
    EXPECT_EQ(modbus_write_registers(master.get(), 2, 2, values), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    FrameClient ours(device.device().port);
    ASSERT_TRUE(ours.hello());
    EXPECT_EQ(statusOf(ours.call(Op::DacOutputV, output(0, 1.0))), code::AccessDenied)
        << "our own port answers what it always did";
}

// Volts past float32's range read as its largest finite value of that sign.
TEST(ModbusWrites, VoltsPastFloat32ReadAsItsLargestFiniteValue) {
    EmulatorProcess device({"--inputs", "static", "--modbus", "127.0.0.1:0"});
    const std::string serial = device.device().serial;
    FrameClient ours(device.device().port);
    ASSERT_TRUE(ours.hello());
    ASSERT_EQ(statusOf(ours.call(Op::DacOutputV, output(0, 1e300))), 0u);
    ASSERT_EQ(statusOf(ours.call(Op::DacOutputV, output(1, -1e300))), 0u);
    ASSERT_EQ(device.control("range " + serial + " 2 -1e300 1e300").rfind("ok", 0), 0u);
    ModbusClient master(device.modbusPort());
    uint16_t set[4] = {};
    ASSERT_EQ(modbus_read_registers(master.get(), 2, 4, set), 4);
    EXPECT_EQ(modbus_get_float_abcd(set), FLT_MAX);
    EXPECT_EQ(modbus_get_float_abcd(set + 2), -FLT_MAX);
    uint16_t range[4] = {};
    ASSERT_EQ(modbus_read_input_registers(master.get(), 10, 4, range), 4);
    EXPECT_EQ(modbus_get_float_abcd(range), -FLT_MAX);
    EXPECT_EQ(modbus_get_float_abcd(range + 2), FLT_MAX);
}

// Who holds the Modbus face's slots when they are all taken, with libmodbus
// masters on several loopback addresses (every 127.0.0.0/8 address is on
// lo): one host holding every slot, quiet or halfway through a frame, gives
// its longest-idle connection up to a master of another host, which is served
// at once; the holder's own newcomers push nobody out; Modbus masters leave
// the state save the descriptors it needs, and one host's connections to our
// own port leave a master of another host its Modbus slot.
#include "EmulatorProcess.h"
#include "ModbusClient.h"
#include "Polling.h"
#include "StateFile.h"
#include "TempDir.h"
#include "protocol/Frame.h"
#include "protocol/Operations.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kHog = "127.0.0.2";
constexpr const char *kMaster = "127.0.0.3";
constexpr int kSlots = 8;

std::unique_ptr<EmulatorProcess> startDevice(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--inputs", "static", "--modbus", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<EmulatorProcess>(args, std::nullopt, true);
}

bool reads(ModbusClient &master) {
    uint16_t word = 0;
    return master.connected() && modbus_read_input_registers(master.get(), 0, 1, &word) == 1;
}

// A master of `source` that the device took: one read answered.
std::unique_ptr<ModbusClient> servedFrom(uint16_t port, const char *source) {
    auto master = std::make_unique<ModbusClient>(port, ModbusClient::From{source});
    return reads(*master) ? std::move(master) : nullptr;
}

// `count` connections of `source` that the device took, then each left quiet
// or with the first half of a request sent (never finished).
std::vector<std::unique_ptr<ModbusClient>> hogSlots(uint16_t port, const char *source, int count,
                                                    bool halfFrames) {
    std::vector<std::unique_ptr<ModbusClient>> held;
    EXPECT_TRUE(waitUntil([&] {
        if (auto master = servedFrom(port, source))
            held.push_back(std::move(master));
        return held.size() == static_cast<size_t>(count);
    }));
    if (halfFrames) {
        const uint8_t half[] = {0, 9, 0, 0, 0, 6, 1, 0x04};
        for (const auto &m : held)
            EXPECT_EQ(::send(modbus_get_socket(m->get()), half, sizeof half, MSG_NOSIGNAL),
                      static_cast<ssize_t>(sizeof half));
    }
    return held;
}

// True when the device has closed one of the sockets; what they hold is left.
bool anyClosed(const std::vector<int> &sockets) {
    for (const int fd : sockets) {
        char byte = 0;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0)
            return true;
    }
    return false;
}

TEST(ModbusSlots, AHostHoldingEverySlotGivesWayToAnotherHostsMaster) {
    for (const bool halfFrames : {false, true}) {
        SCOPED_TRACE(halfFrames ? "half frames" : "quiet");
        auto device = startDevice();
        const uint16_t port = device->modbusPort();
        auto hog = hogSlots(port, kHog, kSlots, halfFrames);
        ASSERT_EQ(hog.size(), static_cast<size_t>(kSlots));

        ModbusClient master(port, ModbusClient::From{kMaster});
        modbus_set_response_timeout(master.get(), 1, 0);
        ASSERT_TRUE(reads(master)) << "a master of a host holding nothing is served within 1 s";
        // The hog's next connection takes nothing from the master.
        ModbusClient more(port, ModbusClient::From{kHog});
        modbus_set_response_timeout(more.get(), 1, 0);
        EXPECT_FALSE(reads(more));
        EXPECT_TRUE(reads(master));
        const std::string audit = device->stopAndReadErrors();
        EXPECT_NE(audit.find(std::string("modbus session ended peer=") + kHog +
                             " reason=evicted for a master from " + kMaster),
                  std::string::npos)
            << audit;
    }
}

// A host reopening its half-frame connections as the deadline closes them
// (here at once, every round) never keeps a master of another host out.
TEST(ModbusSlots, HalfFramesReopenedNeverLockAMasterOut) {
    auto device = startDevice();
    const uint16_t port = device->modbusPort();
    for (int round = 0; round < 10; ++round) {
        auto hog = hogSlots(port, kHog, kSlots, true);
        ASSERT_EQ(hog.size(), static_cast<size_t>(kSlots)) << "round " << round;
        ModbusClient master(port, ModbusClient::From{kMaster});
        modbus_set_response_timeout(master.get(), 1, 0);
        ASSERT_TRUE(reads(master)) << "round " << round;
    }
}

// Masters of as many hosts as slots keep theirs: a ninth host is refused
// rather than pushing one of them out.
TEST(ModbusSlots, OneMasterPerHostIsNeverPushedOut) {
    auto device = startDevice({"--modbus-sessions", "2"});
    const uint16_t port = device->modbusPort();
    auto first = servedFrom(port, "127.0.0.4");
    auto second = servedFrom(port, "127.0.0.5");
    ASSERT_TRUE(first && second);
    ModbusClient third(port, ModbusClient::From{"127.0.0.6"});
    modbus_set_response_timeout(third.get(), 1, 0);
    EXPECT_FALSE(reads(third));
    EXPECT_TRUE(reads(*first));
    EXPECT_TRUE(reads(*second));
}

// With RLIMIT_NOFILE 128 and room for a thousand masters, a flood of Modbus
// connections stops at the server's connection cap: the state save still
// has its descriptors, and the write a master made reaches the file.
TEST(ModbusSlots, MastersLeaveTheStateSaveItsDescriptors) {
    TempDir dir;
    const std::string stateDir = dir.path() + "/state";
    EmulatorProcess device({"--inputs", "static", "--modbus", "127.0.0.1:0", "--modbus-role",
                            "operator", "--modbus-sessions", "1000", "--state-dir", stateDir},
                           DescriptorLimit{128, 128}, true);
    const uint16_t port = device.modbusPort();
    ModbusClient writer(port);
    ASSERT_TRUE(reads(writer));
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i)
        if (const int fd = connectLoopbackFrom(kHog, port); fd >= 0)
            flood.push_back(fd);
    // Once the device has turned the rest away, one of them is closed.
    EXPECT_TRUE(waitUntil([&] { return anyClosed(flood); })) << "every connection kept";
    ASSERT_EQ(modbus_write_register(writer.get(), 0, 0xFFFE), 1); // line 0 an output
    EXPECT_TRUE(waitUntil([&] {
        const auto kept = device::loadState(stateDir, device.device().serial);
        return kept && kept->direction == 0xFFFE;
    })) << "the state save ran out of descriptors";
    for (const int fd : flood)
        ::close(fd);
    const std::string audit = device.stopAndReadErrors();
    EXPECT_EQ(audit.find("Too many open files"), std::string::npos) << audit;
}

// Both faces draw on one descriptor budget. With RLIMIT_NOFILE 128 one host
// opens sessions on our own port until the device turns it away; a master of
// another host is still served on the Modbus face.
TEST(ModbusSlots, OurPortsSessionsOfOneHostLeaveAMasterOfAnotherItsSlot) {
    EmulatorProcess device({"--inputs", "static", "--modbus", "127.0.0.1:0", "--sessions", "1000"},
                           DescriptorLimit{128, 128}, true);
    std::vector<uint8_t> hello;
    protocol::encodeFrame(static_cast<uint8_t>(protocol::Op::Hello), 1, 0, {}, hello);
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i) {
        const int fd = connectLoopbackFrom(kHog, device.device().port);
        if (fd < 0)
            continue;
        flood.push_back(fd);
        EXPECT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size()));
    }
    // Sessions stay; the connections past the cap are closed at once.
    EXPECT_TRUE(waitUntil([&] { return anyClosed(flood); })) << "every connection kept";
    ModbusClient master(device.modbusPort(), ModbusClient::From{kMaster});
    modbus_set_response_timeout(master.get(), 1, 0);
    EXPECT_TRUE(reads(master)) << "our own port's connections took the Modbus face's slots";
    for (const int fd : flood)
        ::close(fd);
}

} // namespace

// The network scan against real emulators. Scans run only inside the test's own
// network namespace, where loopback is the only interface.
#include "EmulatorProcess.h"
#include "FakePeers.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace olvane::test;

namespace {

constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 64;

// The buffer handed to the scan, with guard bytes on both sides.
struct GuardedBuffer {
    explicit GuardedBuffer(uint32_t length)
        : length(length), bytes(kGuardBytes + length + kGuardBytes, kGuard) {}
    char *data() { return bytes.data() + kGuardBytes; }
    bool guardsIntact() const {
        return std::all_of(bytes.begin(), bytes.begin() + kGuardBytes,
                           [](char c) { return c == kGuard; }) &&
               std::all_of(bytes.end() - kGuardBytes, bytes.end(),
                           [](char c) { return c == kGuard; });
    }
    bool untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == kGuard; });
    }
    std::string text(uint32_t count) { return std::string(data(), count); }

    uint32_t length;
    std::vector<char> bytes;
};

std::multiset<std::string> hostsOf(const EmulatorProcess &emulator) {
    std::multiset<std::string> hosts;
    for (const EmulatedDevice &device : emulator.devices())
        hosts.insert(device.host);
    return hosts;
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { OLVANE_REQUIRE_SANDBOX(); }
};

TEST_F(ScanTest, NoDeviceIsAnEmptySuccess) {
    const Scan scan = scanOn(unusedUdpPort(), 16);
    EXPECT_EQ(scan.result, kSuccess);
    EXPECT_EQ(scan.required, 0u);
    EXPECT_EQ(scan.text, "");
}

TEST_F(ScanTest, OneDevice) {
    EmulatorProcess emulator;
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.result, kSuccess);
    EXPECT_EQ(scan.text, emulator.device().host + "\n");
    EXPECT_EQ(scan.required, scan.text.size());
}

TEST_F(ScanTest, DeviceOnTheDefaultPortIsListedWithoutPort) {
    // The default port is free inside our own network namespace.
    EmulatorProcess emulator({"--port", "47800"});
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.text, "127.0.0.1\n");
    Handle handle("127.0.0.1");
    EXPECT_NE(handle.get(), 0u) << GetLastError();
}

TEST_F(ScanTest, DeviceWithDiscoveryOffIsNotListed) {
    EmulatorProcess emulator({"--devices", "2"});
    ASSERT_EQ(emulator.control("discovery " + emulator.device(0).serial + " off"), "ok");
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.text, emulator.device(1).host + "\n");
}

// A thousand devices: each listed exactly once; a list longer than the buffer
// sets the required length and leaves the buffer as it was; an exact fit gets
// no NUL, one more byte of room does.
TEST_F(ScanTest, AThousandDevicesAndBuffersOfEverySize) {
    EmulatorProcess emulator({"--devices", "1000"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);

    GuardedBuffer small(1024);
    uint32_t required = 0;
    ASSERT_EQ(ScanForDevicesA(small.length, small.data(), &required), kSuccess);
    EXPECT_GT(required, 1024u);
    EXPECT_TRUE(small.untouched()) << "nothing written when the list does not fit";

    GuardedBuffer exact(required);
    uint32_t again = 0;
    ASSERT_EQ(ScanForDevicesA(exact.length, exact.data(), &again), kSuccess);
    ASSERT_EQ(again, required) << "every device answers every scan";
    EXPECT_TRUE(exact.guardsIntact()) << "an exact fit writes no NUL after the list";
    EXPECT_EQ(linesOf(exact.text(again)), hostsOf(emulator));

    GuardedBuffer roomy(required + 1);
    ASSERT_EQ(ScanForDevicesA(roomy.length, roomy.data(), &again), kSuccess);
    ASSERT_EQ(again, required);
    EXPECT_TRUE(roomy.guardsIntact());
    EXPECT_EQ(roomy.data()[required], '\0');
    EXPECT_EQ(linesOf(roomy.text(again)), hostsOf(emulator));

    uint32_t sizeOnly = 0;
    ASSERT_EQ(ScanForDevicesA(0, nullptr, &sizeOnly), kSuccess);
    EXPECT_EQ(sizeOnly, required) << "a null buffer of length 0 asks for the size";
}

TEST_F(ScanTest, ForeignAndMalformedRepliesAreIgnored) {
    EmulatorProcess emulator;
    DiscoveryRelay relay(emulator.discoveryPort());
    const Scan scan = scanOn(relay.port());
    EXPECT_EQ(scan.result, kSuccess);
    EXPECT_EQ(scan.text, emulator.device().host + "\n");
}

} // namespace

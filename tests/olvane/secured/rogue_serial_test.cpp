// A rogue answering discovery with a keyed device's serial, from a second
// loopback address: a plain emulator given the same serial. The scan must
// list both and mark them, and a client holding a key for the real device
// must never send the rogue plain text. Scans run in the test's own network
// namespace and probe the two loopback addresses only.
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace olvane;
using namespace olvane::test;

namespace {

const std::string kSecret(64, 'a');
constexpr const char *kSerial = "OLV-000001";
constexpr const char *kRogueAddress = "127.0.0.2";

struct Claim {
    uint32_t result = ~0u;
    std::string serial;
    uint32_t keysRequired = ~0u;
    uint32_t hosts = ~0u;
};

Claim claimOf(const std::string &host) {
    Claim claim;
    char serial[64] = {};
    claim.result =
        GetAnnouncementA(host.c_str(), serial, sizeof serial, &claim.keysRequired, &claim.hosts);
    claim.serial = serial;
    return claim;
}

class RogueSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        OLVANE_REQUIRE_SANDBOX();
        const std::string deviceKeys =
            dir_.write("device.keys", "op operator " + kSecret + "\n", 0600);
        real_ = std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--keys", deviceKeys, "--inputs", "static"});
        // The same serial (the first one), the same discovery port, no keys.
        rogue_ = std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--listen", kRogueAddress, "--discovery-port",
                                     std::to_string(real_->discoveryPort()), "--inputs", "static"});
        ASSERT_EQ(real_->device().serial, kSerial);
        ASSERT_EQ(rogue_->device().serial, kSerial);
        ::setenv("OLVANE_KEYS", (dir_.path() + "/client.keys").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("OLVANE_KEYS"); }

    void fileKeyUnder(const std::string &host) {
        dir_.write("client.keys", host + " op " + kSecret + "\n", 0600);
    }
    Scan scan() const { return scanOn(real_->discoveryPort()); }

    TempDir dir_;
    ScopedEnvironment targets_{"OLVANE_SCAN_TARGETS", "127.0.0.1 127.0.0.2"};
    std::unique_ptr<EmulatorProcess> real_;
    std::unique_ptr<EmulatorProcess> rogue_;
};

// Every scan lists both hosts, however their replies race, and each says
// that two hosts claim its serial.
TEST_F(RogueSerialTest, BothHostsAreListedAndMarked) {
    const std::multiset<std::string> both{real_->device().host, rogue_->device().host};
    for (int round = 0; round < 5; ++round) {
        const Scan listed = scan();
        ASSERT_EQ(listed.result, code::Success);
        EXPECT_EQ(linesOf(listed.text), both) << "scan " << round;
    }
    const Claim real = claimOf(real_->device().host);
    EXPECT_EQ(real.result, code::Success);
    EXPECT_EQ(real.serial, kSerial);
    EXPECT_EQ(real.keysRequired, 1u);
    EXPECT_EQ(real.hosts, 2u);
    const Claim rogue = claimOf(rogue_->device().host);
    EXPECT_EQ(rogue.serial, kSerial);
    EXPECT_EQ(rogue.keysRequired, 0u);
    EXPECT_EQ(rogue.hosts, 2u);
}

// A claimant a later scan no longer hears (a rogue gone, a device moved to
// another address or port) stops counting, so a long-running client does
// not warn of a rogue for ever.
TEST_F(RogueSerialTest, AClaimantTheLatestScanNoLongerHearsIsNotCounted) {
    ASSERT_EQ(scan().result, code::Success);
    EXPECT_EQ(claimOf(real_->device().host).hosts, 2u);
    const std::string rogueHost = rogue_->device().host;
    rogue_.reset();
    const Scan listed = scan();
    ASSERT_EQ(listed.result, code::Success);
    EXPECT_EQ(linesOf(listed.text), std::multiset<std::string>{real_->device().host});
    const Claim real = claimOf(real_->device().host);
    EXPECT_EQ(real.serial, kSerial);
    EXPECT_EQ(real.hosts, 1u);
    // What the gone host said is still known, and so is the device heard since.
    const Claim gone = claimOf(rogueHost);
    EXPECT_EQ(gone.serial, kSerial);
    EXPECT_EQ(gone.hosts, 2u);
}

// A key filed for the real device, under any name a key line may use, is
// the key for every host claiming its serial: the connect to the rogue is TLS
// with it and fails with 5, and the rogue serves no plain request. The real
// device still opens with the same key.
TEST_F(RogueSerialTest, AKeyForTheDeviceNeverSendsTheRoguePlainText) {
    ASSERT_EQ(scan().result, code::Success);
    const std::string rogueHost = rogue_->device().host;
    for (const std::string &filedUnder :
         {std::string("127.0.0.1"), real_->device().host, std::string(kSerial)}) {
        SCOPED_TRACE("key filed under " + filedUnder);
        fileKeyUnder(filedUnder);
        EXPECT_EQ(ConnectA(rogueHost.c_str(), 0), 0u);
        EXPECT_EQ(GetLastError(), code::AccessDenied);
        EXPECT_TRUE(rogue_->logLines().empty()) << "the rogue was sent a plain request";
        EXPECT_EQ(rogue_->stateJson(kSerial)["sessions"], 0);
        Handle real(real_->device().host);
        EXPECT_NE(real.get(), 0u) << GetLastError();
    }
}

TEST_F(RogueSerialTest, AHostNoScanHeardHasNoAnnouncement) {
    const Claim unheard = claimOf("127.0.0.3:47801");
    EXPECT_EQ(unheard.result, code::Success);
    EXPECT_EQ(unheard.serial, "");
    EXPECT_EQ(unheard.hosts, 0u);
    char small[4] = {};
    uint32_t keys = 0;
    uint32_t hosts = 0;
    for (const char *bad : {"pumpbox", "[::1]:47800", "", "127.0.0.1:0"})
        EXPECT_EQ(GetAnnouncementA(bad, small, sizeof small, &keys, &hosts), code::InvalidParameter)
            << bad;
    EXPECT_EQ(GetAnnouncementA(nullptr, small, sizeof small, &keys, &hosts),
              code::InvalidParameter);
    ASSERT_EQ(scan().result, code::Success);
    EXPECT_EQ(GetAnnouncementA(real_->device().host.c_str(), small, sizeof small, &keys, &hosts),
              code::InsufficientBuffer);
}

} // namespace

// The tool and serials claimed by more than one host: a keyed device on
// 127.0.0.1 and a plain rogue on 127.0.0.2 announcing the same serial, in the
// test's own network namespace, scanned on those two addresses only.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 10s;
const std::string kSecret(64, 'b');
constexpr const char *kSerial = "OLV-000001";

class SerialHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        OLVANE_REQUIRE_SANDBOX();
        real_ = std::make_unique<EmulatorProcess>(std::vector<std::string>{
            "--keys", dir_.write("device.keys", "op operator " + kSecret + "\n", 0600)});
    }
    // A plain emulator on 127.0.0.2 announcing the real device's serial.
    void startRogue() {
        rogue_ = std::make_unique<EmulatorProcess>(std::vector<std::string>{
            "--listen", "127.0.0.2", "--discovery-port", std::to_string(real_->discoveryPort())});
        ASSERT_EQ(real_->device().serial, rogue_->device().serial);
    }

    ProcessResult tool(std::vector<std::string> args, const std::string &clientKeys = "") const {
        args.insert(args.begin(), OLVANE_TOOL_PATH);
        return runProcess(args, kLimit,
                          {"OLVANE_SCAN_TARGETS=127.0.0.1,127.0.0.2",
                           "OLVANE_DISCOVERY_PORT=" + std::to_string(real_->discoveryPort()),
                           "OLVANE_KEYS=" + dir_.write("client.keys", clientKeys, 0600)});
    }

    TempDir dir_;
    std::unique_ptr<EmulatorProcess> real_;
    std::unique_ptr<EmulatorProcess> rogue_;
};

// Both hosts are listed, in text and JSON, each marked as one of two
// claiming the serial; the key filed under the real device's address opens
// the real one and is refused by the rogue (which gets no plain request).
TEST_F(SerialHostsTest, ScanLongListsAndMarksBothClaimants) {
    startRogue();
    const std::string real = real_->device().host;
    const std::string rogue = rogue_->device().host;
    const std::string mark = " (serial claimed by 2 hosts)\n";
    const ProcessResult listed = tool({"scan", "--long"}, "127.0.0.1 op " + kSecret + "\n");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out,
              real + " OLV-000001 OLV-DIO16-DA4" + mark + rogue + " - - keys required" + mark);
    EXPECT_TRUE(rogue_->logLines().empty()) << "the rogue was sent a plain request";

    const ProcessResult run = tool({"scan", "--long", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, nlohmann::json> byHost;
    const auto listing = nlohmann::json::parse(run.out);
    for (const auto &d : listing["devices"])
        byHost[d["host"].get<std::string>()] = d;
    ASSERT_EQ(byHost.size(), 2u) << run.out;
    for (const std::string &host : {real, rogue}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(byHost[host]["serial_claimed_by"], 2);
        EXPECT_EQ(byHost[host]["announced_serial"], "OLV-000001");
    }
    // Without a key the rogue answers in plain text, as any plain device would.
    EXPECT_EQ(byHost[rogue]["serial"], "OLV-000001");
    EXPECT_TRUE(byHost[real]["keys_required"].get<bool>());
}

// A key filed by serial opens the device from a fresh process with no scan
// before the connect (the library asks the host for its serial first), and
// a serial works where the tool takes a HOST.
TEST_F(SerialHostsTest, AKeyFiledBySerialOpensTheDeviceInAFreshProcess) {
    const std::string serialKey = std::string(kSerial) + " op " + kSecret + "\n";
    for (const std::string &host : {real_->device().host, std::string(kSerial)}) {
        SCOPED_TRACE(host);
        const ProcessResult run = tool({"dio", host, "read"}, serialKey);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("0x")) << run.out;
    }
    const ProcessResult missing = tool({"dio", "OLV-000002", "read"}, serialKey);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "olvane: no device answered a scan with serial OLV-000002\n");
    EXPECT_EQ(missing.out, "");
    const ProcessResult json = tool({"dio", "OLV-000002", "read", "--json"}, serialKey);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.err),
              nlohmann::json::parse(R"({"error":{"code":1203,"name":"ERROR_NO_NET_OR_BAD_PATH",
                  "message":"no device answered a scan with serial OLV-000002"}})"));
}

// With a second host claiming the serial, the serial names no device, and
// the key filed by serial is offered to the rogue over TLS, never a plain
// request: the write fails with 5 and the rogue served nothing.
TEST_F(SerialHostsTest, ASerialClaimedByASecondHostIsRefused) {
    startRogue();
    const std::string serialKey = std::string(kSerial) + " op " + kSecret + "\n";
    const ProcessResult named = tool({"dio", kSerial, "read"}, serialKey);
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_NE(named.err.find("serial OLV-000001 is claimed by 2 hosts (" + real_->device().host +
                             ", " + rogue_->device().host + ")"),
              std::string::npos)
        << named.err;
    const ProcessResult write = tool({"dio", rogue_->device().host, "write", "1"}, serialKey);
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("ERROR_ACCESS_DENIED"), std::string::npos) << write.err;
    EXPECT_TRUE(rogue_->logLines().empty()) << "the rogue was sent a plain request";
}

} // namespace

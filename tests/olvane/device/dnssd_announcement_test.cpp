// What olvane-device would announce by DNS-SD, without a daemon: when
// --dns-sd is on, and the list its faces build (names, ports, TXT records).
// The announcements themselves are tested across namespaces (tests/olvane/netns).
#include "DeviceAnnouncements.h"
#include "Options.h"
#include "ParsedOptions.h"
#include "TempDir.h"
#include "modbus/ModbusServer.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace olvane::device;
using olvane::test::parse;
using olvane::test::TempDir;

namespace {

TEST(DnsSdOptionsTest, OnByDefaultOnABoardOnlyAndAsTold) {
    TempDir dir;
    const std::string off = dir.write("off.toml", "dns-sd = \"no\"\n");
    const std::vector<std::string> board = {"--gpio-chip", "gpiochip0", "--gpio-lines", "17"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), board.begin(), board.end());
        return more;
    };
    const struct {
        std::vector<std::string> args;
        bool announced;
    } cases[] = {
        {{}, false},
        {{"--dns-sd", "yes"}, true},
        {{"--dns-sd", "no"}, false},
        {board, true},
        {with({"--dns-sd", "no"}), false},
        {with({"--config", off}), false},
        {with({"--config", off, "--dns-sd", "yes"}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        int exitCode = -1;
        const auto options = parse(c.args, exitCode);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->dnsSd, c.announced);
    }
    int exitCode = -1;
    EXPECT_FALSE(parse({"--dns-sd", "maybe"}, exitCode));
    EXPECT_EQ(exitCode, 2);
}

TEST(DnsSdAnnouncementsTest, EachDeviceUnderItsSerialWithTheModbusFaceBesideTheFirst) {
    asio::io_context io;
    const auto any = asio::ip::make_address("0.0.0.0");
    SessionPolicy policy;
    std::vector<std::unique_ptr<DeviceHub>> hubs;
    for (const auto &[serial, port] : std::vector<std::pair<std::string, uint16_t>>{
             {"OLV-000007", 47800}, {"OLV-000008", 47801}})
        hubs.push_back(std::make_unique<DeviceHub>(
            Device(serial, port, defaultRanges(), InputMode::Static, 4, Device::Clock::now()),
            policy.audit, nullptr, asio::ip::tcp::acceptor(io)));
    ModbusOptions modbusOptions;
    modbusOptions.endpoint = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
    const ModbusServer modbus(io, modbusOptions, *hubs.front()->door, policy, [] { return false; });

    const dnssd::Announcements list = deviceAnnouncements(hubs, any, true, &modbus);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "olvane OLV-000007");
    EXPECT_EQ(list[1].name, "olvane OLV-000008");
    ASSERT_EQ(list[0].services.size(), 2u);
    ASSERT_EQ(list[1].services.size(), 1u);
    const dnssd::Service &port = list[1].services[0];
    EXPECT_EQ(port.type, "_olvane._tcp");
    EXPECT_EQ(port.address, any);
    EXPECT_EQ(port.port, 47801);
    EXPECT_EQ(port.txt, (std::vector<std::string>{"serial=OLV-000008", "model=OLV-DIO16-DA4",
                                                  std::string("fw=") + olvane::kProjectVersion,
                                                  "keys=yes", "proto=1"}));
    const dnssd::Service &face = list[0].services[1];
    EXPECT_EQ(face.type, "_modbus._tcp");
    EXPECT_EQ(face.address, asio::ip::make_address("127.0.0.1"));
    EXPECT_EQ(face.port, modbus.port());
    EXPECT_EQ(face.txt, std::vector<std::string>{"serial=OLV-000007"});

    EXPECT_EQ(deviceAnnouncements(hubs, any, false, nullptr)[0].services[0].txt[3], "keys=no");
}

TEST(DnsSdAnnouncementsTest, AnHttpsPageGivesItsPathAndFingerprint) {
    const std::string fingerprint(64, 'a');
    const dnssd::Service page = dnssd::httpsPage(asio::ip::make_address("::"), 8443, fingerprint);
    EXPECT_EQ(page.type, "_https._tcp");
    EXPECT_EQ(page.port, 8443);
    EXPECT_EQ(page.txt, (std::vector<std::string>{"path=/", "sha256=" + fingerprint}));
}

} // namespace

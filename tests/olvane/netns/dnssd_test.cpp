// DNS-SD across a real link: two hosts in network namespaces joined by a veth
// pair, each with its own system bus and avahi-daemon (MdnsHost), devices on
// one, avahi-browse and `olvane scan --dns-sd` on the other. The
// 10.213.9.0/24 addresses and every mDNS datagram stay inside these
// namespaces. Needs root, ip netns, dbus-daemon, avahi-daemon and
// avahi-browse; skips without.
#include "MdnsHost.h"
#include "Polling.h"
#include "TempDir.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// mDNS probes a name for about a second before it announces it, and
// avahi-browse -t takes about a second to say all it heard.
constexpr auto kAnnounceLimit = 30s;

// The daemons' own announcements (the host's workstation service and its
// hardware) stay off, so the tests see only what the devices announce.
constexpr const char *kAvahiConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

const std::set<std::string> txtOf(const std::string &serial) {
    return {"serial=" + serial, "model=OLV-DIO16-DA4", std::string("fw=") + olvane::kProjectVersion,
            "keys=no", "proto=1"};
}

const Browsed *named(const std::vector<Browsed> &list, const std::string &name) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Browsed &b) { return b.name == name; });
    return found == list.end() ? nullptr : &*found;
}

bool onPath(const std::string &program) {
    return runProcess({"sh", "-c", "command -v " + program}, kCommandLimit).exitCode == 0;
}

class DnsSdTest : public NetnsTest {
protected:
    void SetUp() override {
        Host device = {"olvsda", "10.213.9.1"};
        Host scanner = {"olvsdb", "10.213.9.2"};
        std::string why;
        if (!addJoinedPair(device, scanner, "10.213.9.255", why))
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
        for (const char *program :
             {"dbus-daemon", "dbus-send", "avahi-daemon", "avahi-browse", "nsenter", "unshare"})
            if (!onPath(program))
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        // Each host mounts a tmpfs on these; the machine need not run either daemon.
        for (const char *folder : {"/run/dbus", "/run/avahi-daemon"})
            if (::mkdir(folder, 0755) == 0)
                directories_.push_back(folder);
        const std::string config = dir_.write("avahi-daemon.conf", kAvahiConfig);
        device_ = std::make_unique<MdnsHost>(device, "olvsd-device", config);
        scanner_ = std::make_unique<MdnsHost>(scanner, "olvsd-scanner", config);
    }

    void TearDown() override {
        outputs_.clear();
        device_.reset();
        scanner_.reset();
        NetnsTest::TearDown();
    }

    static void startDaemons(MdnsHost &host) {
        std::string why;
        ASSERT_TRUE(host.startBus(why)) << why;
        ASSERT_TRUE(host.startAvahi(why)) << why;
    }

    // An emulator on every address of host; its output once it is ready.
    Output &startDevice(MdnsHost &host, const std::vector<std::string> &extra) {
        std::vector<std::string> command = {OLVANE_DEVICE_PATH, "--listen", "0.0.0.0"};
        command.insert(command.end(), extra.begin(), extra.end());
        Output &out = *outputs_.emplace_back(std::make_unique<Output>(host.start(command)));
        EXPECT_TRUE(out.waitFor("ready", kReadyLimit)) << out.text();
        return out;
    }

    // Both hosts' daemons, and a device announcing OLV-0000<number> on the
    // first, once the second sees it.
    Output &seenDevice(const std::string &number, const std::vector<std::string> &extra = {}) {
        startDaemons(*device_);
        startDaemons(*scanner_);
        std::vector<std::string> options = {"--first-serial", number, "--dns-sd", "yes"};
        options.insert(options.end(), extra.begin(), extra.end());
        Output &out = startDevice(*device_, options);
        std::vector<Browsed> listed;
        EXPECT_TRUE(seen(*scanner_, "_olvane._tcp", "olvane OLV-0000" + number, listed));
        return out;
    }

    // Browses type on host until what it lists meets want, or the limit passes.
    static bool browseUntil(MdnsHost &host, const std::string &type,
                            const std::function<bool(const std::vector<Browsed> &)> &want,
                            std::vector<Browsed> &listed) {
        return waitUntil(
            [&] {
                listed = host.browse(type);
                return want(listed);
            },
            kAnnounceLimit);
    }

    static bool seen(MdnsHost &host, const std::string &type, const std::string &name,
                     std::vector<Browsed> &listed) {
        return browseUntil(
            host, type, [&](const auto &list) { return named(list, name) != nullptr; }, listed);
    }

    static bool gone(MdnsHost &host, const std::string &type, const std::string &name) {
        std::vector<Browsed> listed;
        return browseUntil(
            host, type, [&](const auto &list) { return named(list, name) == nullptr; }, listed);
    }

    TempDir dir_;
    std::unique_ptr<MdnsHost> device_;
    std::unique_ptr<MdnsHost> scanner_;
    std::vector<std::unique_ptr<Output>> outputs_;
};

TEST_F(DnsSdTest, AvahiBrowseAndTheScanFindTheDeviceWithItsTxtRecord) {
    startDaemons(*device_);
    startDaemons(*scanner_);
    startDevice(*device_, {"--first-serial", "41", "--dns-sd", "yes"});
    // An emulator announces nothing unless asked to.
    startDevice(*device_, {"--first-serial", "42", "--port", "47810", "--discovery-port", "0"});
    // Found by DNS-SD alone: no discovery on the usual port.
    startDevice(*device_, {"--first-serial", "43", "--port", "47820", "--discovery-port", "0",
                           "--dns-sd", "yes"});

    std::vector<Browsed> listed;
    ASSERT_TRUE(browseUntil(
        *scanner_, "_olvane._tcp",
        [](const auto &list) {
            return named(list, "olvane OLV-000041") && named(list, "olvane OLV-000043");
        },
        listed));
    const Browsed *first = named(listed, "olvane OLV-000041");
    EXPECT_EQ(first->address, "10.213.9.1");
    EXPECT_EQ(first->port, 47800);
    EXPECT_EQ(first->txt, txtOf("OLV-000041"));
    EXPECT_EQ(named(listed, "olvane OLV-000043")->port, 47820);
    EXPECT_EQ(named(listed, "olvane OLV-000042"), nullptr);

    const ProcessResult text = scanner_->run({OLVANE_TOOL_PATH, "scan", "--dns-sd"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "10.213.9.1 (udp, dns-sd)\n10.213.9.1:47820 (dns-sd)\n");

    const ProcessResult json = scanner_->run({OLVANE_TOOL_PATH, "scan", "--dns-sd", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto txt = [](const std::string &serial) {
        return nlohmann::json{{"serial", serial},
                              {"model", "OLV-DIO16-DA4"},
                              {"fw", olvane::kProjectVersion},
                              {"keys", "no"},
                              {"proto", "1"}};
    };
    const nlohmann::json expected = {
        {"devices",
         {{{"host", "10.213.9.1"},
           {"found_by", {"udp", "dns-sd"}},
           {"dns_sd",
            {{"name", "olvane OLV-000041"}, {"host", "10.213.9.1"}, {"txt", txt("OLV-000041")}}}},
          {{"host", "10.213.9.1:47820"},
           {"found_by", {"dns-sd"}},
           {"dns_sd",
            {{"name", "olvane OLV-000043"},
             {"host", "10.213.9.1:47820"},
             {"txt", txt("OLV-000043")}}}}}}};
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false), expected) << json.out;

    const ProcessResult udp = scanner_->run({OLVANE_TOOL_PATH, "scan", "--json"});
    EXPECT_EQ(nlohmann::json::parse(udp.out, nullptr, false),
              nlohmann::json::parse(R"({"devices":[{"host":"10.213.9.1","found_by":["udp"]}]})"))
        << udp.out;
}

TEST_F(DnsSdTest, TheModbusServiceComesAndGoesWithItsFace) {
    Output &withModbus = seenDevice("51", {"--modbus", "0.0.0.0:1502"});
    std::vector<Browsed> listed;
    ASSERT_TRUE(seen(*scanner_, "_modbus._tcp", "olvane OLV-000051", listed));
    const Browsed *modbus = named(listed, "olvane OLV-000051");
    EXPECT_EQ(modbus->address, "10.213.9.1");
    EXPECT_EQ(modbus->port, 1502);
    EXPECT_EQ(modbus->txt, std::set<std::string>{"serial=OLV-000051"});

    // Stopped, the device leaves the network with both services.
    withModbus.stop();
    EXPECT_TRUE(gone(*scanner_, "_modbus._tcp", "olvane OLV-000051"));
    EXPECT_TRUE(gone(*scanner_, "_olvane._tcp", "olvane OLV-000051"));

    startDevice(*device_, {"--first-serial", "51", "--dns-sd", "yes"});
    ASSERT_TRUE(seen(*scanner_, "_olvane._tcp", "olvane OLV-000051", listed));
    EXPECT_EQ(named(scanner_->browse("_modbus._tcp"), "olvane OLV-000051"), nullptr);
    // No HTTPS page yet, so none is announced.
    EXPECT_TRUE(scanner_->browse("_https._tcp").empty());
}

TEST_F(DnsSdTest, ATakenNameIsRenamedAndSaidOnce) {
    Output &first = seenDevice("61");
    std::vector<Browsed> listed;

    // The same serial on the second host: its name is taken there.
    Output &second = startDevice(*scanner_, {"--first-serial", "61", "--dns-sd", "yes"});
    ASSERT_TRUE(seen(*device_, "_olvane._tcp", "olvane OLV-000061 #2", listed));
    EXPECT_EQ(named(listed, "olvane OLV-000061 #2")->address, "10.213.9.2");
    EXPECT_EQ(named(listed, "olvane OLV-000061")->address, "10.213.9.1");

    second.stop();
    first.stop();
    EXPECT_EQ(second.count("the name 'olvane OLV-000061' is taken on the network; announcing as "
                           "'olvane OLV-000061 #2'"),
              1u)
        << second.text();
    EXPECT_EQ(second.count("is taken"), 1u) << second.text();
    EXPECT_EQ(first.count("is taken"), 0u) << first.text();
}

TEST_F(DnsSdTest, AnnouncementsComeBackWhenAvahiDaemonRestarts) {
    Output &device = seenDevice("71");
    std::vector<Browsed> listed;

    device_->stopAvahi();
    EXPECT_TRUE(device.waitFor("avahi-daemon went away", kReadyLimit)) << device.text();
    ASSERT_TRUE(gone(*scanner_, "_olvane._tcp", "olvane OLV-000071"));

    std::string why;
    ASSERT_TRUE(device_->startAvahi(why)) << why;
    ASSERT_TRUE(seen(*scanner_, "_olvane._tcp", "olvane OLV-000071", listed));
    EXPECT_EQ(named(listed, "olvane OLV-000071")->txt, txtOf("OLV-000071"));
    EXPECT_TRUE(device.waitFor("dns-sd: announced 'olvane OLV-000071'", kReadyLimit));
    EXPECT_EQ(device.count("dns-sd: announced 'olvane OLV-000071'"), 2u) << device.text();
    // A new client for the daemon that came back, and the old one freed, and
    // the device still stops as it should.
    EXPECT_EQ(device.stop(), 0) << device.text();
}

TEST_F(DnsSdTest, WithoutADaemonTheDeviceServesAndAnnouncesOnceOneRuns) {
    startDaemons(*scanner_);
    // The first process on the device host: no bus and no avahi-daemon there.
    Output &device = startDevice(*device_, {"--first-serial", "81", "--dns-sd", "yes"});
    EXPECT_TRUE(device.waitFor("announces itself once", kReadyLimit)) << device.text();

    const ProcessResult read =
        scanner_->run({OLVANE_TOOL_PATH, "dio", "10.213.9.1", "dir"}, kCommandLimit);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "0xFFFF\n");

    // The tool on that host says why it lists only what the UDP scan found.
    const ProcessResult scan = device_->run({OLVANE_TOOL_PATH, "scan", "--dns-sd"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.err.find("olvane: DNS-SD: avahi-daemon cannot be asked"), std::string::npos)
        << scan.err;

    startDaemons(*device_);
    std::vector<Browsed> listed;
    ASSERT_TRUE(seen(*scanner_, "_olvane._tcp", "olvane OLV-000081", listed));
    EXPECT_EQ(named(listed, "olvane OLV-000081")->txt, txtOf("OLV-000081"));
    EXPECT_TRUE(device.waitFor("dns-sd: announced 'olvane OLV-000081'", kReadyLimit));
    // Its tries while there was no daemon said nothing more.
    EXPECT_EQ(device.count("announces itself once"), 1u) << device.text();
}

// libavahi-client waits for each reply from the daemon, up to 25 s: a daemon
// that answers nothing holds up neither the device's sessions, nor its stop,
// nor the scan.
TEST_F(DnsSdTest, AHungDaemonHoldsUpNeitherTheDeviceNorTheScan) {
    startDaemons(*device_);
    startDaemons(*scanner_);
    device_->freezeAvahi(true);
    Output &device = startDevice(*device_, {"--first-serial", "91", "--dns-sd", "yes"});
    const ProcessResult read =
        scanner_->run({OLVANE_TOOL_PATH, "dio", "10.213.9.1", "dir"}, kCommandLimit);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "0xFFFF\n");

    scanner_->freezeAvahi(true);
    // Killed at kCommandLimit, well before the daemon's replies would time out.
    const ProcessResult scan = scanner_->run({OLVANE_TOOL_PATH, "scan", "--dns-sd"}, kCommandLimit);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, "10.213.9.1 (udp)\n");
    EXPECT_NE(scan.err.find("avahi-daemon did not answer in time"), std::string::npos) << scan.err;

    // Stopping, the device leaves avahi's thread behind in its wait: it ends
    // well before the daemon's reply would time out.
    const int status = device.stop(kCommandLimit);
    EXPECT_TRUE(WIFEXITED(status)) << device.text();
    EXPECT_EQ(exitCodeOf(status), 0) << device.text();

    scanner_->freezeAvahi(false);
    device_->freezeAvahi(false);
    Output &again = startDevice(*device_, {"--first-serial", "91", "--dns-sd", "yes"});
    std::vector<Browsed> listed;
    EXPECT_TRUE(seen(*scanner_, "_olvane._tcp", "olvane OLV-000091", listed));
    EXPECT_TRUE(again.waitFor("dns-sd: announced 'olvane OLV-000091'", kReadyLimit));
}

} // namespace

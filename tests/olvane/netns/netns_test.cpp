// A scan across a real network: three hosts in network namespaces joined by a
// bridge (in a namespace of its own), emulators on two of them, the olvane tool
// scanning from the third finds both by broadcast. The 10.213.7.0/24 addresses
// exist only inside these namespaces. A second pair of hosts on 10.213.8.0/24
// shows where the scan targets reach. Needs root and `ip netns`; skips without.
#include "NetnsTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

class NetnsScanTest : public NetnsTest {
protected:
    void SetUp() override {
        removeLeftovers();
        const std::string suffix = std::to_string(::getpid());
        bridge_ = "olvbr" + suffix;
        hosts_ = {{"olva" + suffix, "10.213.7.1"},
                  {"olvb" + suffix, "10.213.7.2"},
                  {"olvc" + suffix, "10.213.7.3"}};
        std::string why;
        if (!addNamespace(bridge_, why))
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
        run({"-n", bridge_, "link", "add", "br0", "type", "bridge"});
        run({"-n", bridge_, "link", "set", "br0", "up"});
        for (size_t i = 0; i < hosts_.size(); ++i) {
            const Host &host = hosts_[i];
            const std::string port = "p" + std::to_string(i);
            ASSERT_TRUE(addNamespace(host.name, why)) << why;
            run({"-n", bridge_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", host.name});
            run({"-n", bridge_, "link", "set", port, "master", "br0", "up"});
            bringUp(host, "10.213.7.255");
        }
    }

    std::string bridge_;
    std::vector<Host> hosts_;
};

TEST_F(NetnsScanTest, ScanFindsDevicesOnTwoOtherHosts) {
    ASSERT_FALSE(startEmulator(hosts_[0], {"--port", "47800"}).empty());
    // A scan lists each serial once: the second host's devices get serials of their own.
    ASSERT_FALSE(
        startEmulator(hosts_[1], {"--port", "47900", "--devices", "2", "--first-serial", "2"})
            .empty());

    const ProcessResult scan = runProcess(
        {"ip", "netns", "exec", hosts_[2].name, OLVANE_TOOL_PATH, "scan"}, kCommandLimit);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, "10.213.7.1\n10.213.7.2:47900\n10.213.7.2:47901\n");

    const ProcessResult read = runProcess(
        {"ip", "netns", "exec", hosts_[2].name, OLVANE_TOOL_PATH, "dio", "10.213.7.2:47901", "dir"},
        kCommandLimit);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "0xFFFF\n");
}

// Two hosts joined by a veth pair: the scanner and, beside it, a device host.
// The scanner's name server sits at an address nobody has, so a name lookup
// there waits for the resolver's time-out.
class ScanTargetsTest : public NetnsTest {
protected:
    static constexpr const char *kDeviceAddress = "10.213.8.2";
    static constexpr const char *kSilentNameServer = "10.213.8.99";

    void SetUp() override {
        scanner_ = {"libscana", "10.213.8.1"};
        device_ = {"libscanb", kDeviceAddress};
        std::string why;
        if (!addJoinedPair(scanner_, device_, "10.213.8.255", why))
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
        // `ip netns exec` puts /etc/netns/NAME/resolv.conf in place of the machine's.
        const std::string directory = "/etc/netns/" + scanner_.name;
        if (::mkdir("/etc/netns", 0755) == 0)
            directories_.push_back("/etc/netns");
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0) << directory;
        directories_.push_back(directory);
        const std::string resolvConf = directory + "/resolv.conf";
        FILE *file = std::fopen(resolvConf.c_str(), "w");
        ASSERT_NE(file, nullptr);
        files_.push_back(resolvConf);
        std::fprintf(file, "nameserver %s\noptions timeout:%d attempts:1\n", kSilentNameServer,
                     static_cast<int>(kResolverTimeout.count()));
        std::fclose(file);
        ASSERT_FALSE(startEmulator(device_, {}).empty());
    }

    // `olvane scan` on the scanner host; targets nullptr leaves the variable unset.
    ProcessResult scan(const char *targets) {
        std::vector<std::string> environment = {
            "XDG_CONFIG_HOME=/nonexistent/olvane-tests",
            "OLVANE_SYSTEM_SCAN_TARGETS=/nonexistent/olvane-tests/scan-targets"};
        if (targets)
            environment.push_back(std::string("OLVANE_SCAN_TARGETS=") + targets);
        return runProcess({"ip", "netns", "exec", scanner_.name, OLVANE_TOOL_PATH, "scan"},
                          kCommandLimit, environment);
    }

    static constexpr auto kResolverTimeout = std::chrono::seconds(5);
    Host scanner_;
    Host device_;
};

TEST_F(ScanTargetsTest, TheDeviceNextDoorIsFoundWhereverTheTargetsReachIt) {
    const std::string found = std::string(kDeviceAddress) + "\n";
    struct Case {
        const char *targets; // nullptr: the default set
        std::string listed;
    };
    const Case cases[] = {
        {nullptr, found},
        {"127.0.0.1", ""},
        {kDeviceAddress, found},
        {"10.213.8.255", found},
        {"127.0.0.1, 10.213.8.255", found},
        {"10.213.8.3", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.targets ? c.targets : "(default)");
        const ProcessResult result = scan(c.targets);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.listed);
    }
}

// The name server never answers: the scan still probes the other targets and
// ends with its window, long before the resolver would give up on the name.
TEST_F(ScanTargetsTest, ANameThatNeverResolvesCostsNothingBeyondTheWindow) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = scan("libscan-silent.test 10.213.8.255");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kDeviceAddress) + "\n");
    EXPECT_LT(took, kResolverTimeout) << "the scan waited for the name server";
}

// A run killed before its TearDown leaves its namespaces and what runs in
// them; the next run removes both.
class LeftoversTest : public NetnsTest {};

TEST_F(LeftoversTest, AKilledRunsNamespaceGoesWithWhatRunsInIt) {
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string name = "olvsda" + std::to_string(gone);
    std::string why;
    if (!addNamespace(name, why))
        GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
    ChildProcess left({"ip", "netns", "exec", name, OLVANE_DEVICE_PATH, "--listen", "127.0.0.1"});
    std::optional<std::string> line;
    while ((line = left.readLine(kReadyLimit)) && *line != "ready") {
    }
    ASSERT_TRUE(line) << "the device in " << name << " never got ready";

    removeLeftovers();
    const auto status = left.waitExit(kCommandLimit);
    ASSERT_TRUE(status) << "the device in the removed namespace still runs";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(ip({"netns", "list"}).out.find(name), std::string::npos);
}

} // namespace

// A scan across a real network: three hosts in network namespaces joined by a
// bridge (in a namespace of its own), emulators on two of them, the olvane tool
// scanning from the third finds both by broadcast. The 10.213.7.0/24 addresses
// exist only inside these namespaces. Needs root and `ip netns`; skips without.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kCommandLimit = 10s;
constexpr auto kReadyLimit = 20s;

struct Host {
    std::string name; // namespace
    std::string address;
};

class NetnsScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        removeLeftovers();
        const std::string suffix = std::to_string(::getpid());
        bridge_ = "olvbr" + suffix;
        hosts_ = {{"olva" + suffix, "10.213.7.1"},
                  {"olvb" + suffix, "10.213.7.2"},
                  {"olvc" + suffix, "10.213.7.3"}};
        const ProcessResult probe = ip({"netns", "add", bridge_});
        if (probe.exitCode != 0)
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): "
                         << probe.err;
        created_.push_back(bridge_);
        run({"-n", bridge_, "link", "add", "br0", "type", "bridge"});
        run({"-n", bridge_, "link", "set", "br0", "up"});
        for (size_t i = 0; i < hosts_.size(); ++i) {
            const Host &host = hosts_[i];
            const std::string port = "p" + std::to_string(i);
            run({"netns", "add", host.name});
            created_.push_back(host.name);
            run({"-n", bridge_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", host.name});
            run({"-n", bridge_, "link", "set", port, "master", "br0", "up"});
            run({"-n", host.name, "addr", "add", host.address + "/24", "broadcast", "10.213.7.255",
                 "dev", "eth0"});
            run({"-n", host.name, "link", "set", "eth0", "up"});
            run({"-n", host.name, "link", "set", "lo", "up"});
        }
    }

    // Runs even when SetUp or the test failed half-way.
    void TearDown() override {
        emulators_.clear();
        for (const std::string &name : created_)
            ip({"netns", "del", name});
    }

    // Namespaces of an earlier run that was killed before its TearDown: named
    // after a process that no longer exists.
    static void removeLeftovers() {
        const std::regex ours("^olv(br|a|b|c)([0-9]+)\\b.*");
        std::istringstream list(ip({"netns", "list"}).out);
        for (std::string line; std::getline(list, line);) {
            std::smatch match;
            if (std::regex_match(line, match, ours) &&
                ::kill(static_cast<pid_t>(std::stol(match[2])), 0) != 0 && errno == ESRCH)
                ip({"netns", "del", line.substr(0, line.find(' '))});
        }
    }

    static ProcessResult ip(const std::vector<std::string> &args) {
        std::vector<std::string> command = {"ip"};
        command.insert(command.end(), args.begin(), args.end());
        return runProcess(command, kCommandLimit);
    }

    static void run(const std::vector<std::string> &args) {
        const ProcessResult result = ip(args);
        ASSERT_EQ(result.exitCode, 0) << ::testing::PrintToString(args) << ": " << result.err;
    }

    // Starts an emulator in the host's namespace, listening on every address;
    // returns its control port once it is ready.
    std::string startEmulator(const Host &host, const std::vector<std::string> &extra) {
        std::vector<std::string> command = {
            "ip",       "netns",   "exec",      host.name, OLVANE_DEVICE_PATH,
            "--listen", "0.0.0.0", "--control", "0"};
        command.insert(command.end(), extra.begin(), extra.end());
        auto &emulator = emulators_.emplace_back(std::make_unique<ChildProcess>(command));
        std::string control;
        while (auto line = emulator->readLine(kReadyLimit)) {
            if (line->rfind("control ", 0) == 0)
                control = line->substr(8);
            if (*line == "ready")
                return control;
        }
        ADD_FAILURE() << "the emulator in " << host.name << " never got ready";
        return {};
    }

    std::string bridge_;
    std::vector<Host> hosts_;
    std::vector<std::string> created_;
    std::vector<std::unique_ptr<ChildProcess>> emulators_;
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
    EXPECT_EQ(read.out, "0x0000FFFF\n");
}

} // namespace

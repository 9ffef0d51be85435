// Who may connect, seen from another host: a keyed olvane-device in one
// namespace on its veth address, the olvane tool (the real library) in a
// second one whose source address each case picks. 10.213.10.0/24 exists only
// inside these namespaces. Needs root and `ip netns`; skips without.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "NetnsTest.h"
#include "Polling.h"
#include "SysfsTree.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kDeviceAddress = "10.213.10.1";
constexpr const char *kClientAddress = "10.213.10.2";
// Inside the allow list too, but not the address the key `near` is bound to.
constexpr const char *kOtherAddress = "10.213.10.3";
// Outside the allow list.
constexpr const char *kStrangerAddress = "10.213.10.200";
constexpr const char *kAllow = "10.213.10.0/25";
// A second address on the device's host, where a plain rogue copies its serial.
constexpr const char *kRogueAddress = "10.213.10.4";
constexpr const char *kSerial = "OLV-000001";

// Test secrets, never real ones.
const std::string kOperatorSecret(64, 'a');
const std::string kNearSecret(64, 'b');

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class AccessFromAnotherHostTest : public NetnsTest {
protected:
    void SetUp() override {
        deviceHost_ = {"olvdev", kDeviceAddress};
        clientHost_ = {"olvcli", kClientAddress};
        std::string why;
        if (!addJoinedPair(deviceHost_, clientHost_, "10.213.10.255", why))
            GTEST_SKIP() << "cannot create network namespaces (needs root and ip netns): " << why;
        for (const char *address : {kOtherAddress, kStrangerAddress})
            run({"-n", clientHost_.name, "addr", "add", std::string(address) + "/24", "dev",
                 "eth0"});
        // The device's control port listens on loopback in its namespace.
        inDevice_ = std::make_unique<InNamespace>(deviceHost_.name);
    }
    void TearDown() override {
        device_.reset();
        inDevice_.reset();
        NetnsTest::TearDown();
    }

    // A path in the test's folder, removed after the test.
    std::string file(const std::string &name) const { return dir_.path() + "/" + name; }
    // Writes a file there (a secret's file by default) and returns its path.
    std::string writeFile(const std::string &name, const std::string &text,
                          mode_t mode = 0600) const {
        return dir_.write(name, text, mode);
    }

    // The source address of what the client sends from now on.
    void speakFrom(const std::string &address) {
        run({"-n", clientHost_.name, "route", "replace", "10.213.10.0/24", "dev", "eth0", "src",
             address});
    }

    // The olvane tool on the client host, with the client key file of this
    // test; its scans probe scanTargets only.
    ProcessResult tool(std::vector<std::string> args,
                       const std::string &scanTargets = "10.213.10.255") const {
        std::vector<std::string> command = {"ip", "netns", "exec", clientHost_.name,
                                            OLVANE_TOOL_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return runProcess(command, kCommandLimit,
                          {"OLVANE_KEYS=" + clientKeys_,
                           "XDG_CONFIG_HOME=/nonexistent/olvane-tests",
                           "OLVANE_SCAN_TARGETS=" + scanTargets});
    }

    nlohmann::json state() const { return device_->stateJson(kSerial); }

    Host deviceHost_;
    Host clientHost_;
    TempDir dir_;
    const std::string deviceKeys_ = file("device.keys");
    const std::string clientKeys_ = file("client.keys");
    std::unique_ptr<InNamespace> inDevice_;
    std::unique_ptr<EmulatorProcess> device_;
};

} // namespace

// allow closes connections from other addresses at accept, counted in the
// audit log; a key's from= admits only its own address, and from any other
// the connect fails with 5 and no session opens.
TEST_F(AccessFromAnotherHostTest, AllowAndFromDecideByTheClientsAddress) {
    writeFile("device.keys", "op operator " + kOperatorSecret + "\nnear operator " + kNearSecret +
                                 " from=" + kClientAddress + "/32\n");
    device_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--listen", kDeviceAddress, "--keys", deviceKeys_, "--allow",
                                 kAllow, "--inputs", "static"},
        std::nullopt, true);
    const std::string host = device_->device().host;
    struct Row {
        const char *what;
        const char *source;
        const char *key;
        const std::string &secret;
        const char *latch;    // what the row's client writes
        bool drives;          // its write lands
        const char *toolSays; // in the tool's error, when it fails
        std::string audit;    // the device's line about it
    };
    const Row rows[] = {
        {"an allowed address", kClientAddress, "op", kOperatorSecret, "0x0001", true, "",
         "session started peer=10.213.10.2 key=op role=operator"},
        {"an address outside allow", kStrangerAddress, "op", kOperatorSecret, "0x0002", false, "",
         "connection refused peer=10.213.10.200 reason=not allowed (1 refused at accept so far)"},
        {"from= matching the address", kClientAddress, "near", kNearSecret, "0x0003", true, "",
         "session started peer=10.213.10.2 key=near role=operator"},
        {"from= not matching the address", kOtherAddress, "near", kNearSecret, "0x0004", false,
         "error 5 (ERROR_ACCESS_DENIED) from ConnectA",
         "session refused peer=10.213.10.3 reason=not allowed from this address (key near)"},
    };
    uint32_t latch = state()["latch"];
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        speakFrom(row.source);
        writeFile("client.keys", host + " " + row.key + " " + row.secret + "\n");
        const ProcessResult r = tool({"dio", host, "config", row.latch, "0xFFF0"});
        if (row.drives) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            latch = std::stoul(row.latch, nullptr, 16);
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(contains(r.err, row.toolSays)) << r.err;
        }
        EXPECT_EQ(state()["latch"], latch);
        EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == 0; }));
    }
    const std::string audit = device_->stopAndReadErrors();
    for (const Row &row : rows)
        EXPECT_TRUE(contains(audit, "olvane-device: " + row.audit + "\n")) << audit;
    for (const char *never : {kOtherAddress, kStrangerAddress})
        EXPECT_FALSE(contains(audit, std::string("session started peer=") + never)) << audit;
}

// A key's from= narrowed by SIGHUP to leave out the address of a client with
// an open session: the session ends at once and its next write does not
// land; from the address the line now names, the key connects.
TEST_F(AccessFromAnotherHostTest, NarrowingFromEndsTheOpenSessionOfAnAddressLeftOut) {
    const auto keyLine = [](const char *from) {
        return "near operator " + kNearSecret + " from=" + from + "/32\n";
    };
    writeFile("device.keys", keyLine(kClientAddress));
    device_ = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--listen", kDeviceAddress,
                                                                         "--keys", deviceKeys_,
                                                                         "--inputs", "static"},
                                                std::nullopt, true);
    const std::string host = device_->device().host;
    writeFile("client.keys", host + " near " + kNearSecret + "\n");
    ::setenv("OLVANE_KEYS", clientKeys_.c_str(), 1);
    speakFrom(kClientAddress);
    uint32_t handle = 0;
    {
        // The socket stays on the client host when the thread leaves it.
        InNamespace client(clientHost_.name);
        handle = ConnectA(host.c_str(), 0);
    }
    ASSERT_NE(handle, 0u) << GetLastError();
    uint32_t word = 0x0001;
    uint32_t length = sizeof word;
    EXPECT_EQ(DIO_WriteAll(handle, &length, &word), 0u);

    writeFile("device.keys", keyLine(kOtherAddress));
    ASSERT_EQ(::kill(device_->pid(), SIGHUP), 0);
    EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == 0; }));
    word = 0x0002;
    EXPECT_NE(DIO_WriteAll(handle, &length, &word), 0u);
    EXPECT_EQ(state()["latch"], 0x0001);
    Disconnect(handle);
    ::unsetenv("OLVANE_KEYS");

    const ProcessResult refused = tool({"dio", host, "write", "0x0003"});
    EXPECT_NE(refused.exitCode, 0);
    speakFrom(kOtherAddress);
    const ProcessResult admitted = tool({"dio", host, "write", "0x0004"});
    EXPECT_EQ(admitted.exitCode, 0) << admitted.err;
    EXPECT_EQ(state()["latch"], 0x0004);
    const std::string audit = device_->stopAndReadErrors();
    EXPECT_TRUE(contains(audit, "session ended peer=10.213.10.2 key=near reason=key changed\n"))
        << audit;
}

// The Modbus face's allow list seen from another host: mbpoll from an
// allowed address drives a coil; from an address outside it the connection
// is closed at accept, nothing changes, and the audit counts it.
TEST_F(AccessFromAnotherHostTest, ModbusAllowListDecidesByTheMastersAddress) {
    if (runProcess({"sh", "-c", "command -v mbpoll"}, kCommandLimit).exitCode != 0)
        GTEST_SKIP() << "mbpoll is not installed";
    device_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--listen", kDeviceAddress, "--inputs", "static", "--modbus",
                                 std::string(kDeviceAddress) + ":1502", "--modbus-role", "operator",
                                 "--modbus-allow", kAllow},
        std::nullopt, true);
    const auto writeCoil = [&](const char *coil) {
        return runProcess({"ip", "netns", "exec", clientHost_.name, "mbpoll", "-m", "tcp", "-p",
                           "1502", "-t", "0", "-r", coil, "-1", "-o", "2", kDeviceAddress, "1"},
                          kCommandLimit);
    };
    speakFrom(kClientAddress);
    const ProcessResult allowed = writeCoil("1");
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out << allowed.err;
    EXPECT_EQ(state()["latch"], 0x0001);
    speakFrom(kStrangerAddress);
    const ProcessResult stranger = writeCoil("2");
    EXPECT_NE(stranger.exitCode, 0) << stranger.out;
    EXPECT_EQ(state()["latch"], 0x0001);
    const std::string audit = device_->stopAndReadErrors();
    EXPECT_TRUE(contains(audit, "modbus connection refused peer=10.213.10.200 reason=not allowed "
                                "(1 refused at accept so far)"))
        << audit;
}

// A key filed only by the device's serial (`olvane key add SERIAL`), used by
// fresh processes that never scanned: the connect asks the host its serial
// first, so the device's address opens with the key, and so does the serial
// (one scan). A plain rogue on a second address announcing the same serial
// is offered the key over TLS and never a plain request: by its address the
// connect fails with 5, and the serial names two hosts and no device.
TEST_F(AccessFromAnotherHostTest, AKeyFiledBySerialFollowsTheSerialInAFreshProcess) {
    writeFile("device.keys", "op operator " + kOperatorSecret + "\n");
    // The default ports, so that the tool is given bare addresses.
    const auto onAddress = [](const char *address) {
        return std::vector<std::string>{"--listen",         address, "--port",   "47800",
                                        "--discovery-port", "47801", "--inputs", "static"};
    };
    std::vector<std::string> keyed = onAddress(kDeviceAddress);
    keyed.insert(keyed.end(), {"--keys", deviceKeys_});
    device_ = std::make_unique<EmulatorProcess>(keyed, std::nullopt, true);
    const std::string pasted = writeFile("pasted", kOperatorSecret + "\n");
    const ProcessResult added = runProcess(
        {"sh", "-c", std::string(OLVANE_TOOL_PATH) + " key add " + kSerial + " op - < " + pasted},
        kCommandLimit, {"OLVANE_KEYS=" + clientKeys_});
    ASSERT_EQ(added.exitCode, 0) << added.err;

    const std::string both = std::string(kDeviceAddress) + "," + kRogueAddress;
    struct Row {
        const char *what;
        bool rogueRuns;
        const char *host;
        std::string scanTargets;
        int exitCode;
        std::string toolSays; // in its error, when it fails
    };
    const Row rows[] = {
        {"the device's address", false, kDeviceAddress, kDeviceAddress, 0, ""},
        {"the serial", false, kSerial, kDeviceAddress, 0, ""},
        {"the device's address beside a rogue", true, kDeviceAddress, both, 0, ""},
        {"the rogue's address", true, kRogueAddress, both, 1,
         "error 5 (ERROR_ACCESS_DENIED) from ConnectA"},
        {"the serial claimed by the rogue too", true, kSerial, both, 1,
         std::string("serial ") + kSerial + " is claimed by 2 hosts (" + kDeviceAddress + ", " +
             kRogueAddress + ")"},
    };
    std::unique_ptr<EmulatorProcess> rogue;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.rogueRuns && !rogue) {
            run({"-n", deviceHost_.name, "addr", "add", std::string(kRogueAddress) + "/24", "dev",
                 "eth0"});
            std::vector<std::string> plain = onAddress(kRogueAddress);
            plain.insert(plain.end(), {"--first-serial", "1"});
            rogue = std::make_unique<EmulatorProcess>(plain);
            ASSERT_EQ(rogue->device().serial, kSerial);
        }
        const ProcessResult r = tool({"dio", row.host, "read"}, row.scanTargets);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        if (row.exitCode == 0)
            EXPECT_TRUE(r.out.starts_with("0x")) << r.out;
        else
            EXPECT_TRUE(contains(r.err, row.toolSays)) << r.err;
    }
    ASSERT_TRUE(rogue);
    EXPECT_TRUE(rogue->logLines().empty()) << "the rogue was sent a plain request";
    const std::string audit = device_->stopAndReadErrors();
    EXPECT_TRUE(contains(audit, "session started peer=10.213.10.2 key=op role=operator")) << audit;
    EXPECT_FALSE(contains(audit, "reason=plain text")) << audit;
}

// docs/hardware.md's walk as written, on a fake IIO tree in place of the
// MCP4725 and without a GPIO chip: keys from `olvane key new`, the example
// config, the foreground command. A second host without a key cannot drive
// the board; the host holding the key does.
TEST_F(AccessFromAnotherHostTest, TheHardwareWalkEndsWithADeviceOnlyAKeyDrives) {
    SysfsTree tree;
    constexpr const char *kDac = "iio:device0";
    tree.set(kDac, "name", "mcp4725");
    tree.set(kDac, "out_voltage0_raw", "1000");
    tree.set(kDac, "out_voltage0_scale", "0.805664062");
    tree.set(kDac, "out_voltage0_powerdown", "0");

    // Step 2: the example config, its GPIO lines left out (no chip here) and
    // sysfs at the fake tree.
    std::ifstream example(OLVANE_EXAMPLE_CONFIG);
    ASSERT_TRUE(example) << OLVANE_EXAMPLE_CONFIG;
    std::string config;
    for (std::string line; std::getline(example, line);) {
        if (line.rfind("gpio-", 0) == 0)
            continue;
        config += line.rfind("sysfs-root", 0) == 0 ? "sysfs-root = \"" + tree.root() + "\"" : line;
        config += "\n";
    }
    const std::string configPath = writeFile("device.toml", config, 0644);
    // Step 2's try in the foreground, on loopback: it starts without keys.
    EXPECT_NO_THROW(EmulatorProcess({"--config", configPath, "--listen", "127.0.0.1"}));

    // Step 3: a key, its first line into the device's key file (mode 600).
    const ProcessResult made =
        runProcess({OLVANE_TOOL_PATH, "key", "new", "laptop", "--role", "operator"}, kCommandLimit);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::istringstream lines(made.out);
    std::string deviceLine, clientLine;
    ASSERT_TRUE(std::getline(lines, deviceLine) && std::getline(lines, clientLine));
    writeFile("device.keys", deviceLine + "\n");

    // The foreground command with --keys. The ports are the config's, named
    // again so that EmulatorProcess picks no others; the control port and
    // the request log are the test's.
    device_ = std::make_unique<EmulatorProcess>(
        std::vector<std::string>{"--config", configPath, "--keys", deviceKeys_, "--port", "47800",
                                 "--discovery-port", "47801", "--log", file("requests.jsonl")},
        std::nullopt, true);
    const std::string serial = device_->device().serial;
    const nlohmann::json before = device_->stateJson(serial);
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "0");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "1");

    // Step 5 from a second host that holds no key.
    const std::vector<std::vector<std::string>> steps = {
        {"dio", kDeviceAddress, "dir"},
        {"dio", kDeviceAddress, "set", "--output", "0=1"},
        {"dio", kDeviceAddress, "read"},
        {"dac", kDeviceAddress, "range", "0"},
        {"dac", kDeviceAddress, "out", "0", "1.65"},
        {"dac", kDeviceAddress, "enable"},
        {"dac", kDeviceAddress, "get", "0"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step));
        const ProcessResult r = tool(step);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(contains(r.err, "error 5 (ERROR_ACCESS_DENIED) from ConnectA")) << r.err;
    }
    const nlohmann::json after = device_->stateJson(serial);
    EXPECT_TRUE(waitUntil([&] { return device_->stateJson(serial)["sessions"] == 0; }));
    for (const char *field : {"latch", "direction", "dac", "enabled"})
        EXPECT_EQ(after[field], before[field]) << field;
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "0");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "1");
    // The request log holds only the plain HELLOs, each refused.
    for (const nlohmann::json &request : device_->logLines()) {
        EXPECT_EQ(request["op"], "hello") << request.dump();
        EXPECT_EQ(request["status"], 5) << request.dump();
    }

    // Step 3 on the client: `olvane key add HOST laptop -`, the secret pasted.
    const std::string secret = clientLine.substr(clientLine.rfind(' ') + 1);
    const std::string pasted = writeFile("pasted", secret + "\n");
    const ProcessResult added = runProcess(
        {"sh", "-c",
         std::string(OLVANE_TOOL_PATH) + " key add " + kDeviceAddress + " laptop - < " + pasted},
        kCommandLimit, {"OLVANE_KEYS=" + clientKeys_});
    ASSERT_EQ(added.exitCode, 0) << added.err;

    const ProcessResult scan = tool({"scan", "--long"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(contains(scan.out, std::string(kDeviceAddress) + " " + serial + " ")) << scan.out;
    const struct {
        std::vector<std::string> step;
        const char *prints;
    } keyed[] = {
        {{"dio", kDeviceAddress, "dir"}, "0xFFFF\n"},
        {{"dio", kDeviceAddress, "set", "--output", "0=1"}, ""},
        {{"dac", kDeviceAddress, "range", "0"}, "0 3.29919\n"},
        {{"dac", kDeviceAddress, "out", "0", "1.65"}, ""},
        {{"dac", kDeviceAddress, "enable"}, ""},
        {{"dac", kDeviceAddress, "get", "0"}, "0 1.65\nenabled\n"},
    };
    for (const auto &row : keyed) {
        SCOPED_TRACE(::testing::PrintToString(row.step));
        const ProcessResult r = tool(row.step);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, row.prints);
    }
    EXPECT_EQ(tree.get(kDac, "out_voltage0_raw"), "2048");
    EXPECT_EQ(tree.get(kDac, "out_voltage0_powerdown"), "0");

    const std::string audit = device_->stopAndReadErrors();
    EXPECT_TRUE(contains(audit, "session refused peer=10.213.10.2 reason=plain text")) << audit;
    EXPECT_TRUE(contains(audit, "session started peer=10.213.10.2 key=laptop role=operator"))
        << audit;
    EXPECT_FALSE(contains(audit, secret)) << "a secret in the log";
}

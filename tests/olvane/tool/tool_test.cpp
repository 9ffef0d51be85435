// The olvane tool run as a program against the emulator, as a user would.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 10s;

ProcessResult tool(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, kLimit, environment);
}

class ToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator = new EmulatorProcess({"--inputs", "static"}); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    static std::string host() { return emulator->device().host; }

    static EmulatorProcess *emulator;
};

EmulatorProcess *ToolTest::emulator = nullptr;

// Each step runs the tool once; together they walk every command.
TEST_F(ToolTest, EveryCommand) {
    ASSERT_EQ(emulator->control("inputs * 0"), "ok");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"dio", host(), "dir"}, "0x0000FFFF\n"},
        {{"dio", host(), "config", "0x00FF", "0xFF00"}, ""},
        {{"dio", host(), "dir"}, "0x0000FF00\n"},
        {{"dio", host(), "read"}, "0x000000FF\n"},
        {{"dio", host(), "write", "15"}, ""},
        {{"dio", host(), "read"}, "0x0000000F\n"},
        {{"dac", host(), "range", "0"}, "-10 10\n"},
        {{"dac", host(), "range", "1"}, "0 5\n"},
        {{"dac", host(), "out", "2", "7.5"}, ""},
        {{"dac", host(), "enable"}, ""},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.args[2]);
        const ProcessResult run = tool(step.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, step.out);
    }
    const nlohmann::json state = emulator->stateJson(emulator->device().serial);
    EXPECT_EQ(state["dac"][2]["output"], 7.5);
    EXPECT_TRUE(state["enabled"].get<bool>());
}

TEST_F(ToolTest, PingTimesRoundTrips) {
    const ProcessResult run = tool({"ping", host(), "3", "--interval", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(linesOf(run.out).size(), 4u) << run.out;
    EXPECT_NE(run.out.find("seq=3 time="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 round trips: min "), std::string::npos) << run.out;
}

TEST_F(ToolTest, ScanListsTheDevice) {
    OLVANE_REQUIRE_SANDBOX();
    const ProcessResult run =
        tool({"scan"}, {"OLVANE_DISCOVERY_PORT=" + std::to_string(emulator->discoveryPort())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, host() + "\n");
}

TEST_F(ToolTest, ErrorsPrintCodeAndName) {
    ASSERT_EQ(emulator->control("fail * dio_read_all 31 1"), "ok");
    const std::string refused = "127.0.0.1:" + std::to_string(unusedTcpPort());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"dio", host(), "read"}, "error 31 (ERROR_GEN_FAILURE) from DIO_ReadAll"},
        {{"dio", refused, "read"}, "error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA"},
        {{"dio", "", "dir"}, "error 1203 (ERROR_NO_NET_OR_BAD_PATH) from ConnectA"},
        {{"dac", host(), "range", "9"}, "error 87 (ERROR_INVALID_PARAMETER) from DAC_GetRange"},
        {{"dac", host(), "out", "0", "nan"}, "error 87 (ERROR_INVALID_PARAMETER) from DAC_OutputV"},
    };
    for (const auto &c : cases) {
        const ProcessResult run = tool(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Every argument is checked before anything is sent: a wrong command line
// exits 2 with a message and never reaches a device (the emulator's request
// log stays as it was), whether or not the host answers.
TEST_F(ToolTest, WrongCommandLinesExitTwoBeforeConnecting) {
    const std::string nobody = "127.0.0.1:" + std::to_string(unusedTcpPort());
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "olvane needs a command: scan, dio, dac, ping or key"},
        {{"frobnicate"}, "unknown command 'frobnicate'; olvane takes scan, dio, dac, ping or key"},
        {{"dio", host()}, "olvane dio needs a command: dir, read, write or config"},
        {{"dio", host(), "raed"}, "unknown command 'raed'; olvane dio takes dir, read"},
        {{"dac", host(), "off"}, "unknown command 'off'; olvane dac takes range, out or enable"},
        {{"dio", host(), "read", "now"}, "not expected: now"},
        {{"scan", "--fast"}, "not expected: --fast"},
        {{"--fast"}, "not expected: --fast"},
        {{"dio", host(), "write", "zz"}, "'zz' is not a number"},
        {{"dio", nobody, "write", "zz"}, "'zz' is not a number"},
        {{"dio", host(), "write", "010"}, "'010' has a leading zero"},
        {{"dio", host(), "write", "0x"}, "'0x' is not a number"},
        {{"dio", host(), "write", "-1"}, "'-1' is outside 0..4294967295"},
        {{"dio", host(), "write", "0x100000000"}, "is outside 0..4294967295"},
        {{"dio", host(), "write", "99999999999999999999999"}, "is outside"},
        {{"dio", host(), "write", "1 "}, "is not a number"},
        {{"dio", host(), "config", "1"}, "DIR"},
        {{"dio", host(), "config", "1", "0o7"}, "'0o7' is not a number"},
        {{"dac", host(), "range", "x"}, "'x' is not a number"},
        {{"dac", host(), "range", "01"}, "leading zero"},
        {{"dac", host(), "out", "1"}, "VOLTS"},
        {{"dac", host(), "out", "1", "volts"}, "volts"},
        {{"ping", host(), "0"}, "'0' is outside 1..100000"},
        {{"ping", host(), "2", "--interval", "fast"}, "'fast' is not a number"},
    };
    const size_t logged = emulator->logLines().size();
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult run = tool(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(emulator->logLines().size(), logged) << "a wrong command line reached the device";
}

// Numbers are decimal or hex with 0x, never octal.
TEST_F(ToolTest, WordsAreDecimalOrHex) {
    const struct {
        const char *typed;
        const char *latch;
    } cases[] = {{"10", "0x0000000A\n"},
                 {"0x10", "0x00000010\n"},
                 {"0XfF", "0x000000FF\n"},
                 {"0", "0x00000000\n"}};
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0"}).exitCode, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(tool({"dio", host(), "write", c.typed}).exitCode, 0);
        EXPECT_EQ(tool({"dio", host(), "read"}).out, c.latch);
    }
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFFF"}).exitCode, 0);
}

// The emulator's own command line: 0 for help, 2 for a wrong one, 1 when it
// cannot open what it was asked to.
TEST(DeviceCommandLine, ExitCodes) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char *err;
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"--devices", "0"}, 2, "--devices"},
        {{"--frobnicate"}, 2, "frobnicate"},
        {{"--range", "9:0:1"}, 2, "channel must be 0..3"},
        {{"--range", "0:1:-1"}, 2, "LOW < HIGH"},
        {{"--inputs", "noise"}, 2, "noise"},
        {{"--listen", "not-an-address", "--port", "0", "--discovery-port", "0"},
         1,
         "--listen wants an IP address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv = {OLVANE_DEVICE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult run = runProcess(argv, kLimit);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// A network namespace with no interface up: nothing can be reached.
TEST_F(ToolTest, NoNetworkAtAll) {
    const std::vector<std::string> cases[] = {{"scan"}, {"dio", "127.0.0.1", "read"}};
    for (const auto &args : cases) {
        std::vector<std::string> command = {"unshare", "--net", OLVANE_TOOL_PATH};
        command.insert(command.end(), args.begin(), args.end());
        const ProcessResult run = runProcess(command, kLimit);
        if (run.err.find("unshare:") != std::string::npos)
            GTEST_SKIP() << "cannot make a network namespace: " << run.err;
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("error 1222 (ERROR_NO_NETWORK)"), std::string::npos) << run.err;
    }
}

} // namespace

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

TEST_F(ToolTest, BadCommandLinesAreRefused) {
    const std::vector<std::string> cases[] = {
        {},
        {"dio", host()},
        {"dio", host(), "write", "banana"},
        {"dio", host(), "write", "0x100000000"},
        {"dio", host(), "config", "1"},
        {"dac", host(), "out", "1"},
        {"ping", host(), "0"},
        {"frobnicate"},
    };
    for (const auto &args : cases) {
        const ProcessResult run = tool(args);
        EXPECT_NE(run.exitCode, 0) << ::testing::PrintToString(args);
        EXPECT_NE(run.exitCode, -1) << "ends by itself";
        EXPECT_FALSE(run.err.empty()) << ::testing::PrintToString(args);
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

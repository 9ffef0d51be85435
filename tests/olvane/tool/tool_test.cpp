// The olvane tool run as a program against the emulator, as a user would.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "TempDir.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <thread>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// Runs the command-line tool as a child process against emulated devices and checks its exit code,
// standard output and standard error, and where output says too little, the state the emulator
// reports. The tests on the shared fixture talk to one emulator, so directions, latch, input
// levels and armed failures carry over from one test to the next. A test that depends on them
// therefore sets them first through the control port or a tool run, and some put the directions
// back at the end. Tests that need other device options start an emulator of their own. The
// ten-second limit bounds a child that would otherwise hang the run.
constexpr auto kLimit = 10s;

// Puts the tool's path in front as argv[0], so callers pass just what a user would type. The list
// is taken by value, which lets the tables below hand in their rows without having them changed.
// An empty list is valid and runs the tool with no command.
ProcessResult tool(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, kLimit, environment);
}

// One emulator serves the whole suite, held by a static pointer because the suite hooks are static
// and run outside any test object.
class ToolTest : public ::testing::Test {
protected:
    // The tests compare exact levels after setting them through the control port, so they rely on
    // inputs that stay where they were put.
    static void SetUpTestSuite() { emulator = new EmulatorProcess({"--inputs", "static"}); }
    static void TearDownTestSuite() {
        delete emulator;
        // The hooks may run again in the same process when the tests are repeated, and null keeps
        // the pointer from dangling in between.
        emulator = nullptr;
    }
    // Dereferences the emulator, so it may be called from a test body but not from a static
    // initializer, where the pointer is still null.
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
        {{"dio", host(), "dir"}, "0xFFFF\n"},
        {{"dio", host(), "config", "0x00FF", "0xFF00"}, ""},
        {{"dio", host(), "dir"}, "0xFF00\n"},
        {{"dio", host(), "read"}, "0x00FF\n"},
        {{"dio", host(), "write", "15"}, ""},
        {{"dio", host(), "read"}, "0x000F\n"},
        {{"dac", host(), "range", "0"}, "-10 10\n"},
        {{"dac", host(), "range", "1"}, "0 5\n"},
        {{"dac", host(), "out", "2", "7.5"}, ""},
        {{"dac", host(), "enable"}, ""},
    };
    for (const auto &step : steps) {
        // The third word is the command, so a row needs at least three words.
        SCOPED_TRACE(step.args[2]);
        const ProcessResult run = tool(step.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, step.out);
    }
    // Setting an output and enabling print nothing, so their effect is read from the emulator. 7.5
    // V fits channel 2's range of 0..10 V and is exact in binary, which is why a plain equality
    // check holds.
    const nlohmann::json state = emulator->stateJson(emulator->device().serial);
    EXPECT_EQ(state["dac"][2]["output"], 7.5);
    EXPECT_TRUE(state["enabled"].get<bool>());
}

TEST_F(ToolTest, PingTimesRoundTrips) {
    const ProcessResult run = tool({"ping", host(), "3", "--interval", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Three reply lines plus the summary line.
    EXPECT_EQ(linesOf(run.out).size(), 4u) << run.out;
    // Finding seq=3 among three replies also shows that the numbering starts at 1.
    EXPECT_NE(run.out.find("seq=3 time="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 round trips: min "), std::string::npos) << run.out;
}

TEST_F(ToolTest, ScanListsTheDevice) {
    OLVANE_REQUIRE_SANDBOX();
    // The emulator's discovery port is picked at run time and has to be handed to the tool. The
    // output is compared whole, so a second device answering the scan would fail the test.
    const ProcessResult run =
        tool({"scan"}, {"OLVANE_DISCOVERY_PORT=" + std::to_string(emulator->discoveryPort())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, host() + "\n");
}

TEST_F(ToolTest, ErrorsPrintCodeAndName) {
    // The first row meets this failure, as it is the one that reads from the emulator; the other
    // rows name different hosts. The 31 armed here is the code the tool must print. It has to be
    // used up here, because later tests on the same emulator expect their reads to succeed.
    ASSERT_EQ(emulator->control("fail * dio_read_all 31 1"), "ok");
    // A port nobody listens on, chosen at run time, so that the connect is refused rather than
    // answered by some unrelated service.
    const std::string refused = "127.0.0.1:" + std::to_string(unusedTcpPort());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"dio", host(), "read"}, "error 31 (ERROR_GEN_FAILURE) from DIO_ReadAll"},
        {{"dio", refused, "read"}, "error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA"},
        {{"dio", "", "dir"}, "error 1203 (ERROR_NO_NET_OR_BAD_PATH) from ConnectA"},
        {{"dio", refused, "get", "1"}, "from ConnectA: nothing listens on that port"},
    };
    for (const auto &c : cases) {
        const ProcessResult run = tool(c.args);
        // Exit code 1 is for a command that was understood but failed; a wrong command line gives
        // 2.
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
        {{},
         "olvane needs a command: scan, info, dio, dac, watchdog, watch, ping, key or "
         "http-fingerprint"},
        {{"frobnicate"},
         "unknown command 'frobnicate'; olvane takes scan, info, dio, dac, watchdog, watch, ping, "
         "key or "
         "http-fingerprint"},
        {{"dio", host()},
         "olvane dio needs a command: dir, read, write, config, get, set, input, watch, pulse or "
         "wait"},
        {{"dio", host(), "raed"}, "unknown command 'raed'; olvane dio takes dir, read"},
        {{"dac", host(), "off"},
         "unknown command 'off'; olvane dac takes range, out, get, enable or disable"},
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
        {{"dac", host(), "range", "1x"}, "'1x' is not a number"},
        {{"dac", host(), "range", "a b"}, "'a b' is not a number"},
        {{"dac", host(), "range", "01"}, "leading zero"},
        {{"dac", host(), "out", "1"}, "VOLTS"},
        {{"dac", host(), "out", "1", "volts"}, "volts"},
        {{"dac", host(), "range", "9"}, "'9' is outside 0..3"},
        {{"dac", host(), "range", "-1"}, "'-1' is outside 0..3"},
        {{"dac", host(), "out", "4", "1"}, "'4' is outside -1..3"},
        {{"dac", host(), "out", "0", "nan"}, "must be a finite number"},
        {{"dac", host(), "out", "0", "inf"}, "'inf' must be a finite number of volts"},
        {{"dac", host(), "out", "0", "-inf"}, "VOLTS"}, // taken for an option
        {{"dac", host(), "out", "0", "1e999"}, "must be a finite number"},
        {{"dac", host(), "out", "0", "0x1p1"}, "'0x1p1' must be a finite number"},
        {{"dac", host(), "out", "0", "1_0.5"}, "'1_0.5' must be a finite number"},
        {{"dac", host(), "out", "0", "\u0661.\u0665"}, "must be a finite number"},
        {{"dac", host(), "out", "0", "+1"}, "must be a finite number"},
        {{"dac", host(), "out", "0", "01.5"}, "leading zero"},
        {{"dio", host(), "get"}, "LINE is required"},
        {{"dio", host(), "get", "16"}, "'16' is outside 0..15"},
        {{"dio", host(), "set", "3"}, "'3' is not LINE=0 or LINE=1"},
        {{"dio", host(), "set", "3=2"}, "'3=2' is not LINE=0 or LINE=1"},
        {{"dio", host(), "set", "3=1", "3=0"}, "line 3 is named twice"},
        {{"dio", host(), "set", "3=1", "4=0", "3=1"}, "line 3 is named twice"},
        {{"dio", host(), "set", "--output", "3=1", "3=0"}, "line 3 is named twice"},
        {{"dio", host(), "set", "--output"}, "SETTING is required"},
        {{"dio", host(), "input"}, "LINE is required"},
        {{"dio", host(), "input", "16"}, "'16' is outside 0..15"},
        {{"dac", host(), "get", "4"}, "'4' is outside -1..3"},
        {{"dio", host(), "watch", "--count", "0"}, "'0' is outside 1..1000000000"},
        {{"dio", host(), "watch", "--duration", "nan"}, "--duration"},
        {{"dio", host(), "watch", "--count", "x"}, "'x' is not a number"},
        {{"dio", host(), "watch", "--duration", "-1"}, "--duration"},
        {{"info"}, "HOST is required"},
        {{"scan", "--longer"}, "not expected: --longer"},
        {{"ping", host(), "0"}, "'0' is outside 1..100000"},
        {{"ping", host(), "2", "--interval", "fast"}, "'fast' is not a number"},
        {{"dac", host(), "out", "0", "1.5V"}, "'1.5V' must be a finite number of volts"},
        {{"dio", host(), "watch", "--count"}, "--count needs a value"},
        {{"dio", host(), "get", "1", "2x"}, "'2x' is not a number"},
        {{"dio", host(), "read", "now"}, "see olvane dio HOST read --help"},
        {{"dio", host(), "pulse", "0=1"}, "--ms is required"},
        {{"dio", host(), "pulse", "--ms", "5"}, "SETTING is required"},
        {{"dio", host(), "pulse", "0=1", "--ms", "0"}, "'0' is outside 1..60000"},
        {{"dio", host(), "pulse", "0=1", "--ms", "60001"}, "'60001' is outside 1..60000"},
        {{"dio", host(), "pulse", "0=1", "--ms", "010"}, "leading zero"},
        {{"dio", host(), "pulse", "0=2", "--ms", "5"}, "'0=2' is not LINE=0 or LINE=1"},
        {{"dio", host(), "pulse", "3=1", "3=0", "--ms", "5"}, "line 3 is named twice"},
        {{"watchdog"}, "HOST is required"},
        {{"watchdog", host(), "reset"},
         "unknown command 'reset'; olvane watchdog HOST takes clear or nothing"},
        {{"watchdog", host(), "clear", "now"}, "not expected: now"},
    };
    const size_t logged = emulator->logLines().size();
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult run = tool(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.starts_with("olvane: ")) << run.err;
        EXPECT_EQ(run.err.find("Run with --help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(emulator->logLines().size(), logged) << "a wrong command line reached the device";
}

// Numbers are decimal or hex with 0x, never octal.
TEST_F(ToolTest, WordsAreDecimalOrHex) {
    const struct {
        const char *typed;
        const char *latch;
    } cases[] = {{"10", "0x000A\n"}, {"0x10", "0x0010\n"}, {"0XfF", "0x00FF\n"}, {"0", "0x0000\n"}};
    // Latch 0 and directions 0 make all sixteen lines outputs, so a read returns exactly the word
    // last written. With input lines left, the values would be mixed with input levels.
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0"}).exitCode, 0);
    // Writes and then reads back in a second process, so the value compared comes from the device.
    // For example 0XfF is 15 * 16 + 15 = 255 and reads as 0x00FF, while 10 is decimal and reads as
    // 0x000A.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(tool({"dio", host(), "write", c.typed}).exitCode, 0);
        EXPECT_EQ(tool({"dio", host(), "read"}).out, c.latch);
    }
    // Turns the lines back into inputs for the tests that share this emulator.
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFFF"}).exitCode, 0);
}

// The emulator's own command line: 0 for help, 2 for a wrong one (an address
// that is none included), 1 when it cannot open what it was asked to.
TEST(DeviceCommandLine, ExitCodes) {
    // The --range rows give channel, low and high: 9:0:1 names a channel above 3, and 0:1:-1 has
    // its low end above its high end.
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
         2,
         "--listen wants an IP address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv = {OLVANE_DEVICE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // If a wrong option were accepted, the emulator would start serving instead of exiting,
        // and the limit is what ends the wait.
        const ProcessResult run = runProcess(argv, kLimit);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty string is found in any text, so the --help row checks nothing about standard
        // error.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// The device says where it listens: every socket, and for a wildcard listen
// the interfaces' addresses (in the sandbox only loopback is up).
TEST(DeviceStartLines, SayWhereItListens) {
    OLVANE_REQUIRE_SANDBOX();
    const struct {
        const char *listen;
        bool interfaces;
    } rows[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.listen);
        EmulatorProcess device({"--listen", row.listen, "--devices", "2"});
        const std::vector<std::string> &lines = device.startLines();
        std::vector<std::string> expected;
        for (const auto &d : device.devices())
            expected.push_back("device " + d.serial + " 127.0.0.1:" + std::to_string(d.port));
        for (const auto &d : device.devices())
            expected.push_back(std::string("listening on ") + row.listen + ":" +
                               std::to_string(d.port) + " (tcp, " + d.serial + ")");
        expected.push_back(std::string("listening on ") + row.listen + ":" +
                           std::to_string(device.discoveryPort()) + " (udp, discovery)");
        ASSERT_GE(lines.size(), expected.size() + 1);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()),
                  expected);
        EXPECT_TRUE(lines[expected.size()].starts_with("listening on 127.0.0.1:"));
        EXPECT_TRUE(lines[expected.size()].ends_with(" (tcp, control)"));
        const bool loopbackListed =
            std::find(lines.begin(), lines.end(), "interface lo 127.0.0.1") != lines.end();
        EXPECT_EQ(loopbackListed, row.interfaces) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.back(), "ready");
    }
    // The Modbus face's socket is one of them.
    EmulatorProcess modbus({"--modbus", "127.0.0.1:0"});
    const std::string line =
        "listening on 127.0.0.1:" + std::to_string(modbus.modbusPort()) + " (tcp, modbus)";
    const auto &lines = modbus.startLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << ::testing::PrintToString(lines);
}

// A network namespace with no interface up: nothing can be reached.
TEST_F(ToolTest, NoNetworkAtAll) {
    const std::vector<std::string> cases[] = {{"scan"}, {"dio", "127.0.0.1", "read"}};
    for (const auto &args : cases) {
        std::vector<std::string> command = {"unshare", "--net", OLVANE_TOOL_PATH};
        command.insert(command.end(), args.begin(), args.end());
        const ProcessResult run = runProcess(command, kLimit);
        // unshare puts its own name before its errors, so this text means the namespace could not
        // be made, often for lack of privilege, and the tool never ran.
        if (run.err.find("unshare:") != std::string::npos)
            GTEST_SKIP() << "cannot make a network namespace: " << run.err;
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("error 1222 (ERROR_NO_NETWORK)"), std::string::npos) << run.err;
    }
}

// The commands for single lines, identity and --json, as a table of
// argv -> exit code, standard output (parsed when JSON) and standard error.
TEST_F(ToolTest, LinesInfoAndJson) {
    ASSERT_EQ(emulator->control("inputs * 0x0100"), "ok");
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFF0"}).exitCode, 0); // lines 0-3 outputs
    const std::string serial = emulator->device().serial;
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // text, or the JSON document when it starts with {
        const char *err; // a part of stderr; "" for an empty one
    } steps[] = {
        {{"dio", host(), "set", "1=1", "3=1"}, 0, "", ""},
        {{"dio", host(), "set", "3=0", "--json"}, 0, R"({"lines":[{"line":3,"level":0}]})", ""},
        {{"dio", host(), "get", "1", "3", "8"}, 0, "1 1\n3 0\n8 1\n", ""},
        {{"dio", host(), "get", "8", "--json"}, 0, R"({"lines":[{"line":8,"level":1}]})", ""},
        {{"dio", host(), "set", "8=1"}, 1, "", "line 8 is an input; nothing was set"},
        {{"dio", host(), "read", "--json"}, 0, R"({"levels":258})", ""},
        {{"dio", host(), "dir", "--json"}, 0, R"({"directions":65520})", ""},
        {{"dac", host(), "range", "1", "--json"}, 0, R"({"channel":1,"low":0.0,"high":5.0})", ""},
        {{"dac", host(), "out", "1", "9"}, 0, "", "channel 1 takes 0..5 V: 9 V is set as 5 V"},
        {{"dac", host(), "out", "1", "2", "--json"},
         0,
         R"({"outputs":[{"channel":1,"volts":2.0,"clamped":false}]})",
         ""},
        {{"info", host(), "--json"},
         0,
         R"({"serial":")" + serial + R"(","model":"OLV-DIO16-DA4","firmware":")" +
             olvane::kProjectVersion +
             R"(","session_limit":4,
                "sessions_in_use":1,"directions":65520,"levels":258,"ranges":[
                {"channel":0,"low":-10.0,"high":10.0},{"channel":1,"low":0.0,"high":5.0},
                {"channel":2,"low":0.0,"high":10.0},{"channel":3,"low":-5.0,"high":5.0}],
                "names":{"lines":[],"channels":[]}})",
         ""},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.args));
        const ProcessResult run = tool(step.args);
        EXPECT_EQ(run.exitCode, step.exitCode) << run.err;
        if (step.out.starts_with("{"))
            EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(step.out)) << run.out;
        else
            EXPECT_EQ(run.out, step.out);
        if (*step.err == '\0')
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(step.err), std::string::npos) << run.err;
    }
    const nlohmann::json state = emulator->stateJson(serial);
    EXPECT_EQ(state["latch"], 0x2) << "set wrote only the lines it named";
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFFF"}).exitCode, 0);
}

// A watch prints each change the control port makes, as JSON a line, and
// ends at --count.
TEST_F(ToolTest, WatchPrintsEachChange) {
    // A watch reports differences, so the first change has to start from known levels.
    ASSERT_EQ(emulator->control("inputs * 0"), "ok");
    std::vector<std::string> argv = {OLVANE_TOOL_PATH, "dio", host(),  "watch", "4", "5",
                                     "--count",        "3",   "--json"};
    // Started directly rather than through tool(), which returns only after the run has ended; the
    // inputs have to change while this one is running.
    ChildProcess watcher(argv);
    // Each change is made once the watch has one wait on the device.
    const auto waits = [&] {
        // Counts the wait requests the emulator has logged so far. Log lines without an op count
        // as an empty one and are passed over.
        size_t n = 0;
        for (const auto &line : emulator->logLines())
            n += line.value("op", "") == "dio_wait_change";
        return n;
    };
    const char *changes[] = {"inputs * 0x0001", "inputs * 0x0031", "inputs * 0x0011"};
    for (const char *change : changes) {
        const size_t before = waits();
        // Gives up after five seconds and makes the change anyway, so a watcher that never waits
        // shows up in the events compared below rather than as an endless loop.
        const auto giveUp = std::chrono::steady_clock::now() + 5s;
        while (waits() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(emulator->control(change), "ok");
    }
    std::string out;
    std::string err;
    // The pipes are drained before the exit is awaited, because a child blocked on a full pipe
    // would never exit.
    watcher.readToEnd(out, err, kLimit);
    const auto status = watcher.waitExit(kLimit);
    // No status means the watcher was still running at the limit, and there would be nothing to
    // dereference.
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 0);
    std::vector<std::pair<int, int>> seen;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto change = nlohmann::json::parse(line);
        EXPECT_TRUE(change["time"].is_string()) << line;
        // Date and time take 19 characters, the point and six digits 7 more, and the zone mark the
        // last one.
        EXPECT_EQ(change["time"].get<std::string>().size(), 27u) << "ISO 8601 with microseconds";
        seen.emplace_back(change["line"].get<int>(), change["level"].get<int>());
    }
    // Order matters here: the two lines raised by one change are expected in rising line order.
    const std::vector<std::pair<int, int>> expected = {{4, 1}, {5, 1}, {5, 0}};
    EXPECT_EQ(seen, expected) << "line 0 is not watched";

    // Ctrl-C ends a watch without a count cleanly: exit 0, session closed.
    ChildProcess endless({OLVANE_TOOL_PATH, "dio", host(), "watch"});
    // Holds the signal back until a new wait is logged, so that it reaches a watch in progress and
    // not a tool still starting up.
    const size_t before = waits();
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (waits() == before && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::kill(endless.pid(), SIGINT), 0);
    const auto ended = endless.waitExit(kLimit);
    ASSERT_TRUE(ended);
    // By default SIGINT kills a process, so a normal exit with 0 shows that the tool handled it.
    EXPECT_EQ(exitCodeOf(*ended), 0);
    // Read after the process has ended; a session left behind by either watcher would still be
    // counted.
    EXPECT_EQ(emulator->stateJson(emulator->device().serial)["sessions"], 0);
}

// A watch with a duration waits out its last fraction of a millisecond as a
// wait of 1 ms: a wait of 0 answers at once and would be asked again and again.
TEST_F(ToolTest, AShortWatchNeverAsksForAWaitOfNothing) {
    ASSERT_EQ(emulator->control("inputs * 0"), "ok");
    const size_t mark = emulator->logLines().size();
    const ProcessResult run = tool({"dio", host(), "watch", "--duration", "0.0025"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint32_t> waits;
    const auto log = emulator->logLines();
    for (size_t i = mark; i < log.size(); ++i)
        if (log[i].value("op", "") == "dio_wait_change")
            waits.push_back(log[i].at("args").at("timeout_ms").get<uint32_t>());
    ASSERT_FALSE(waits.empty());
    for (const uint32_t ms : waits)
        EXPECT_GT(ms, 0u) << ::testing::PrintToString(waits);
}

// A device whose firmware predates watching is told apart from a failure.
TEST(ToolOldDevice, WatchAndSetSayTheFirmwareIsTooOld) {
    EmulatorProcess old({"--inputs", "static", "--legacy"});
    const std::string host = old.device().host;
    ASSERT_EQ(tool({"dio", host, "config", "0", "0xFFF0"}).exitCode, 0);
    const std::vector<std::string> cases[] = {{"dio", host, "watch", "--count", "1"},
                                              {"dio", host, "set", "1=1"}};
    for (const auto &args : cases) {
        const ProcessResult run = tool(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("error 1 (ERROR_INVALID_FUNCTION)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("needs firmware 1.1.0"), std::string::npos) << run.err;
    }
}

// scan --long names each device; one with every session in use is listed
// all the same, marked busy.
TEST(ToolScan, LongListsIdentitiesAndMarksBusyDevices) {
    OLVANE_REQUIRE_SANDBOX();
    // With a single session per device, one open handle is enough to make a device busy. Serials
    // count up from 7, so the second device is OLV-000008.
    EmulatorProcess devices({"--devices", "2", "--sessions", "1", "--first-serial", "7"});
    // Has to stay open until the scan is over, hence a named object that lives to the end of the
    // test.
    Handle holder(devices.device(0).host);
    // Without an open session the device would not be busy and the check below would mean nothing.
    ASSERT_NE(holder.get(), 0u);
    const ProcessResult run =
        tool({"scan", "--long", "--json"},
             {"OLVANE_SCAN_TARGETS=127.0.0.1",
              "OLVANE_DISCOVERY_PORT=" + std::to_string(devices.discoveryPort())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    // Keyed by host so that the checks do not depend on the order in which the devices answered.
    std::map<std::string, nlohmann::json> byHost;
    for (const auto &d : document["devices"])
        byHost[d["host"].get<std::string>()] = d;
    ASSERT_EQ(byHost.size(), 2u) << run.out;
    const auto &busy = byHost[devices.device(0).host];
    EXPECT_TRUE(busy["busy"].get<bool>());
    // Looking up a second entry does not disturb the reference to the first, since a std::map
    // keeps its elements in place.
    const auto &free = byHost[devices.device(1).host];
    EXPECT_FALSE(free["busy"].get<bool>());
    EXPECT_EQ(free["serial"], "OLV-000008");
    EXPECT_EQ(free["model"], "OLV-DIO16-DA4");
}

// A device that requires keys is marked so when no key of ours opens it, and
// named like any other when one does.
TEST(ToolScan, LongMarksDevicesThatRequireAKey) {
    OLVANE_REQUIRE_SANDBOX();
    // Declared before the emulator and so destroyed after it, which keeps the key file in place
    // for as long as the emulator runs.
    const TempDir dir;
    const std::string secret(64, 'c');
    // The device's file gives name, role and secret, the client's file host, name and secret. The
    // name and secret must agree in both, so the second row reuses them.
    EmulatorProcess keyed({"--keys",
                           dir.write("device.keys", "scan operator " + secret + "\n", 0600),
                           "--first-serial", "9"});
    const std::string host = keyed.device().host;
    const struct {
        const char *name;
        std::string clientKeys;
        bool keysRequired;
        std::string printed;
    } rows[] = {
        {"no key", "", true, host + " - - keys required\n"},
        {"the device's key", host + " scan " + secret + "\n", false,
         host + " OLV-000009 OLV-DIO16-DA4\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> environment = {
            "OLVANE_SCAN_TARGETS=127.0.0.1",
            "OLVANE_DISCOVERY_PORT=" + std::to_string(keyed.discoveryPort()),
            "OLVANE_KEYS=" + dir.write("client.keys", row.clientKeys, 0600)};
        // The text and JSON forms are run with the same environment, so both must reach the same
        // verdict about the key.
        const ProcessResult listed = tool({"scan", "--long"}, environment);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.out, row.printed);
        const ProcessResult run = tool({"scan", "--long", "--json"}, environment);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Copied out of the parsed document, which is gone at the end of this statement.
        const auto devices = nlohmann::json::parse(run.out)["devices"];
        // Must stop the test on failure, as the next line indexes the first element.
        ASSERT_EQ(devices.size(), 1u) << run.out;
        EXPECT_EQ(devices[0]["keys_required"].get<bool>(), row.keysRequired);
    }
}

// --json anywhere on the command line; with it a failure is one JSON
// document on stderr, and nothing is printed on stdout.
TEST_F(ToolTest, JsonAnywhereAndFailuresAsJson) {
    ASSERT_EQ(emulator->control("inputs * 0x0102"), "ok");
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFFF"}).exitCode, 0);
    const std::string refused = "127.0.0.1:" + std::to_string(unusedTcpPort());
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // the JSON document on stdout, "" for none
        std::string err; // the JSON document on stderr, "" for none
    } rows[] = {
        {{"--json", "dio", host(), "read"}, 0, R"({"levels":258})", ""},
        {{"dio", "--json", host(), "dir"}, 0, R"({"directions":65535})", ""},
        {{"dio", host(), "--json", "get", "8"}, 0, R"({"lines":[{"line":8,"level":1}]})", ""},
        {{"--json", "dio", refused, "read"},
         1,
         "",
         R"({"error":{"code":1225,"name":"ERROR_CONNECTION_REFUSED","call":"ConnectA",
             "message":"nothing listens on that port: is olvane-device running there, on that port?"}})"},
        {{"--json", "dio", host(), "write", "zz"},
         2,
         "",
         R"j({"error":{"code":87,"name":"ERROR_INVALID_PARAMETER",
             "message":"WORD: 'zz' is not a number (decimal, or hex with 0x)",
             "usage":true,"help":"olvane dio HOST write --help"}})j"},
        // Bits past the 16 lines: the device keeps the lines' bits, and the
        // tool reports what it kept.
        {{"--json", "dio", host(), "write", "0x10005"}, 0, R"({"latch":5})", ""},
        {{"--json", "dio", host(), "config", "0x10000", "0xFFFFFFFF"},
         0,
         R"({"latch":0,"directions":65535})",
         ""},
        {{"--json", "frobnicate"},
         2,
         "",
         R"({"error":{"code":87,"name":"ERROR_INVALID_PARAMETER",
             "message":"unknown command 'frobnicate'; olvane takes scan, info, dio, dac, watchdog, watch, ping, key or http-fingerprint",
             "usage":true,"help":"olvane --help"}})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ProcessResult run = tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        const auto parsed = [](const std::string &text) {
            return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
        };
        EXPECT_EQ(parsed(run.out), parsed(row.out)) << run.out;
        EXPECT_EQ(parsed(run.err), parsed(row.err)) << run.err;
    }
    // A device's failure keeps its code, name and call.
    ASSERT_EQ(emulator->control("fail * dio_read_all 31 1"), "ok");
    const ProcessResult failed = tool({"dio", host(), "read", "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    const auto error = nlohmann::json::parse(failed.err)["error"];
    EXPECT_EQ(error["code"], 31);
    EXPECT_EQ(error["name"], "ERROR_GEN_FAILURE");
    EXPECT_EQ(error["call"], "DIO_ReadAll");
    EXPECT_EQ(error["message"], "the device failed to carry out the request");
}

// Every failure with --json carries its code and the code's name beside the
// message: the device's, the tool's own refusals, a wrong command line and a
// key file the tool will not use.
TEST_F(ToolTest, EveryJsonFailureCarriesItsCodeAndName) {
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFF0"}).exitCode, 0); // lines 0-3 outputs
    const TempDir dir;
    const std::string openKeys = "OLVANE_KEYS=" + dir.write("client.keys", "", 0644);
    const std::string refused = "127.0.0.1:" + std::to_string(unusedTcpPort());
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exitCode;
        uint32_t code;
        const char *message; // a part of the message
    } rows[] = {
        {{"dio", host(), "set", "8=1", "--json"}, {}, 1, 87, "line 8 is an input; nothing was set"},
        {{"dio", host(), "pulse", "8=1", "--ms", "5", "--json"}, {}, 1, 87, "nothing was pulsed"},
        {{"dio", refused, "read", "--json"}, {}, 1, 1225, "nothing listens on that port"},
        {{"dio", host(), "write", "zz", "--json"}, {}, 2, 87, "is not a number"},
        {{"--json", "frobnicate"}, {}, 2, 87, "unknown command 'frobnicate'"},
        {{"key", "add", "10.0.0.9", "pc", std::string(64, 'a'), "--json"},
         {openKeys},
         1,
         5,
         "has mode 644"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ProcessResult run = tool(row.args, row.environment);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_EQ(run.out, "");
        const auto error = nlohmann::json::parse(run.err)["error"];
        EXPECT_EQ(error["code"], row.code) << run.err;
        EXPECT_EQ(error["name"], std::string(olvane::errorCodeName(row.code))) << run.err;
        EXPECT_NE(error["message"].get<std::string>().find(row.message), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(emulator->stateJson(emulator->device().serial)["latch"], 0) << "nothing was set";
    ASSERT_EQ(tool({"dio", host(), "config", "0", "0xFFFF"}).exitCode, 0);
}

// Help shows what the user types, HOST included, and no parser words.
TEST(ToolHelp, UsageLinesShowWhatIsTyped) {
    // The host h stands for no device: help is printed without connecting, so these rows need no
    // emulator.
    const struct {
        std::vector<std::string> argv;
        const char *usage;
    } rows[] = {
        {{OLVANE_TOOL_PATH, "--help"}, "Usage: olvane [OPTIONS] COMMAND\n"},
        {{OLVANE_TOOL_PATH, "dio", "h", "read", "--help"},
         "Usage: olvane dio HOST read [OPTIONS]\n"},
        {{OLVANE_TOOL_PATH, "dac", "h", "out", "--help"},
         "Usage: olvane dac HOST out [OPTIONS] CH VOLTS\n"},
        {{OLVANE_TOOL_PATH, "dio", "--help"}, "Usage: olvane dio [OPTIONS] HOST COMMAND\n"},
        {{OLVANE_TOOL_PATH, "key", "add", "--help"}, "Usage: olvane key add"},
        {{OLVANE_MQTT_PATH, "--help"}, "Usage: olvane-mqtt [OPTIONS]\n"},
        {{OLVANE_DEVICE_PATH, "--help"}, "Usage: olvane-device [OPTIONS]\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.argv));
        const ProcessResult run = runProcess(row.argv, kLimit);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The usage line may stand anywhere in the output. The key add row gives just its
        // beginning and leaves the arguments open.
        EXPECT_NE(run.out.find(row.usage), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("SUBCOMMAND"), std::string::npos) << run.out;
        // A value that has a default is never missing.
        for (const std::string &line : linesOf(run.out))
            EXPECT_FALSE(line.find('=') != std::string::npos &&
                         line.find("REQUIRED") != std::string::npos)
                << line;
    }
}

// A scan nobody answers says so, and is still no failure.
TEST(ToolScan, NothingFoundIsSaid) {
    OLVANE_REQUIRE_SANDBOX();
    // Limits the scan to one loopback address and a UDP port nobody has open, so that no answer
    // can come.
    const std::vector<std::string> environment = {"OLVANE_SCAN_TARGETS=127.0.0.1",
                                                  "OLVANE_DISCOVERY_PORT=" +
                                                      std::to_string(unusedUdpPort())};
    const ProcessResult text = tool({"scan"}, environment);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "");
    // The notice goes to standard error, so a script reading standard output just sees an empty
    // list.
    EXPECT_EQ(text.err, "olvane: no devices found\n");
    const ProcessResult json = tool({"--json", "scan"}, environment);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // With --json an empty result is still a full document with an empty list, and the notice
    // becomes a JSON warning, not an error.
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"({"devices":[]})"));
    EXPECT_EQ(nlohmann::json::parse(json.err)["warning"]["message"], "no devices found");
}

} // namespace

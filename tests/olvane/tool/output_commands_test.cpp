// The tool's one-step direction commands and the DAC read-back against a
// real device process: lines made outputs at their levels and inputs again,
// one request each, and the set volts and enable state as text and JSON.
#include "ChildProcess.h"
#include "EmulatorProcess.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, 10s);
}

TEST(ToolOutputs, InOneStepAndTheDacReadBack) {
    EmulatorProcess emu({"--inputs", "static"});
    const std::string host = emu.device().host;
    const struct {
        std::vector<std::string> args;
        std::string out;
    } steps[] = {
        {{"dio", host, "set", "--output", "8=1", "9=0"}, ""},
        {{"dio", host, "dir"}, "0xFCFF\n"},
        {{"dio", host, "read"}, "0x0100\n"},
        {{"dio", host, "set", "9=1", "--output", "--json"},
         R"({"lines":[{"line":9,"direction":"output","level":1}]})"},
        {{"dio", host, "read"}, "0x0300\n"},
        {{"dio", host, "input", "8", "9"}, ""},
        {{"dio", host, "input", "8", "--json"}, R"({"lines":[{"line":8,"direction":"input"}]})"},
        {{"dio", host, "dir"}, "0xFFFF\n"},
        {{"dac", host, "get"}, "0 0\n1 0\n2 0\n3 0\ndisabled\n"},
        {{"dac", host, "out", "3", "-2.5"}, ""},
        {{"dac", host, "out", "1", "9"}, ""}, // set as 5 V, said on stderr
        {{"dac", host, "enable"}, ""},
        {{"dac", host, "get"}, "0 0\n1 5\n2 0\n3 -2.5\nenabled\n"},
        {{"dac", host, "get", "3"}, "3 -2.5\nenabled\n"},
        {{"dac", host, "get", "3", "--json"},
         R"({"outputs":[{"channel":3,"volts":-2.5}],"enabled":true})"},
        {{"dac", host, "disable"}, ""},
        {{"dac", host, "get", "3"}, "3 -2.5\ndisabled\n"},
        {{"dac", host, "disable", "--json"}, R"({"enabled":false})"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.args));
        const ProcessResult run = tool(step.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (step.out.starts_with("{"))
            EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(step.out)) << run.out;
        else
            EXPECT_EQ(run.out, step.out);
    }
}

void runSteps(const std::vector<std::pair<std::vector<std::string>, std::string>> &steps) {
    for (const auto &[args, out] : steps) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult run = tool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (out.starts_with("{"))
            EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(out)) << run.out;
        else
            EXPECT_EQ(run.out, out);
    }
}

// A name the device gives stands wherever a line or channel number does.
TEST(ToolNames, EveryCommandTakesTheDevicesNamesAndInfoListsThem) {
    EmulatorProcess emu(
        {"--inputs", "static", "--name", "3=pump", "--name", "4=valve", "--dac-name", "1=heater"});
    const std::string host = emu.device().host;
    runSteps({
        {{"dio", host, "set", "--output", "pump=1", "valve=0"}, ""},
        {{"dio", host, "get", "pump", "4"}, "3 1\n4 0\n"},
        {{"dio", host, "pulse", "valve=1", "--ms", "60000"}, ""},
        {{"dio", host, "input", "valve"}, ""},
        {{"dio", host, "dir"}, "0xFFF7\n"},
        {{"dac", host, "out", "heater", "1.5"}, ""},
        {{"dac", host, "range", "heater"}, "0 5\n"},
        {{"dac", host, "get", "heater"}, "1 1.5\ndisabled\n"},
    });
    const ProcessResult info = tool({"info", host, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(
        nlohmann::json::parse(info.out)["names"],
        nlohmann::json::parse(R"({"lines":[{"line":3,"name":"pump"},{"line":4,"name":"valve"}],
                                        "channels":[{"channel":1,"name":"heater"}]})"));
    const ProcessResult text = tool({"info", host});
    EXPECT_NE(text.out.find("name line 3 pump\nname line 4 valve\nname dac 1  heater\n"),
              std::string::npos)
        << text.out;

    const struct {
        std::vector<std::string> args;
        const char *says;
    } wrong[] = {
        {{"dio", host, "set", "pmp=1"},
         "'pmp' is neither a number nor a name the device gives (it "
         "names pump, valve)"},
        {{"dac", host, "out", "pump", "1"}, "'pump' is neither a number nor a name"},
        {{"dio", host, "get", "heater"}, "'heater' is neither a number nor a name"},
        {{"dio", host, "get", "16"}, "'16' is outside 0..15"},
    };
    for (const auto &w : wrong) {
        SCOPED_TRACE(::testing::PrintToString(w.args));
        const ProcessResult run = tool(w.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(w.says), std::string::npos) << run.err;
    }
}

TEST(ToolNames, AnOlderDeviceHasNoNamesAndNoDisable) {
    EmulatorProcess emu({"--inputs", "static", "--legacy"});
    const std::string host = emu.device().host;
    const ProcessResult info = tool({"info", host, "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const ProcessResult named = tool({"dio", host, "get", "pump"});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_NE(named.err.find("could not be read"), std::string::npos) << named.err;
    const ProcessResult off = tool({"dac", host, "disable"});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_NE(off.err.find("DAC_Disable"), std::string::npos) << off.err;
}

} // namespace

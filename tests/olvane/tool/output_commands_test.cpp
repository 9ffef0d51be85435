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

} // namespace

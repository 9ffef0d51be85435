// The tool's pulse and watchdog commands against real device processes: a
// pulse the device ends by itself once the tool is gone, --wait seeing its
// end, the watchdog's fields as text and JSON, a trip refusing a pulse, and
// the clear.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "Polling.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 10s;

ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, kLimit);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

uint32_t latchOf(const EmulatorProcess &emu) {
    return emu.stateJson(emu.device().serial)["latch"].get<uint32_t>();
}

nlohmann::json watchdogOf(const EmulatorProcess &emu) {
    return emu.stateJson(emu.device().serial)["watchdog"];
}

TEST(ToolPulse, TheDeviceEndsAPulseTheToolLeftAndWaitSeesTheEnd) {
    EmulatorProcess emu({"--inputs", "static"});
    const std::string host = emu.device().host;
    ASSERT_EQ(tool({"dio", host, "config", "0x0004", "0xFFF0"}).exitCode, 0); // line 2 high

    // The tool returns at the start, and is gone long before the end.
    const ProcessResult started = tool({"dio", host, "pulse", "0=1", "2=0", "--ms", "1500"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(started.out, "");
    EXPECT_EQ(latchOf(emu), 0x0001u) << "the pulse's levels while it lasts";
    EXPECT_TRUE(waitUntil([&] { return latchOf(emu) == 0x0004u; })) << "back as before";

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char *out; // a part of stdout
        const char *err; // a part of stderr; "" for an empty one
    } rows[] = {
        {{"dio", host, "pulse", "1=1", "--ms", "200", "--wait"}, 0, "ms: 1=0\n", ""},
        {{"dio", host, "pulse", "0=1", "--ms", "5"}, 0, "", ""},
        {{"dio", host, "pulse", "8=1", "--ms", "5"},
         1,
         "",
         "line 8 is an input; nothing was pulsed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ProcessResult run = tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_TRUE(contains(run.out, row.out)) << run.out;
        if (*row.err == '\0')
            EXPECT_EQ(run.err, "");
        else
            EXPECT_TRUE(contains(run.err, row.err)) << run.err;
    }

    // The 5 ms pulse over first: a pulse on a pulsing line goes back to the
    // level before the first one, which --wait would not see as the end.
    ASSERT_TRUE(waitUntil([&] { return latchOf(emu) == 0x0004u; }));
    const ProcessResult waited =
        tool({"dio", host, "pulse", "0=1", "1=1", "--ms", "100", "--wait", "--json"});
    ASSERT_EQ(waited.exitCode, 0) << waited.err;
    const auto document = nlohmann::json::parse(waited.out);
    EXPECT_EQ(document["lines"], nlohmann::json::parse(R"([{"line":0,"level":1},
                                                           {"line":1,"level":1}])"));
    EXPECT_EQ(document["ms"], 100);
    EXPECT_GE(document["ended_after_ms"].get<int>(), 100);
    EXPECT_LT(document["ended_after_ms"].get<int>(), 1100);
    EXPECT_EQ(document["levels_after"], nlohmann::json::parse(R"([{"line":0,"level":0},
                                                                  {"line":1,"level":0}])"));
    EXPECT_EQ(latchOf(emu), 0x0004u);
}

// What `olvane dio HOST pulse 0=1 --ms MS --wait` said when a second client
// ran `dio HOST set WRITE` once line 0 (an output, low before) was high;
// nothing when the pulse or the write could not be made.
struct TakenPulse {
    int exitCode = -1;
    std::string out, err;
};

std::optional<TakenPulse> pulseTakenBy(const std::string &ms, const std::string &write) {
    EmulatorProcess emu({"--inputs", "static"});
    const std::string host = emu.device().host;
    if (tool({"dio", host, "config", "0", "0xFFFE"}).exitCode != 0)
        return std::nullopt;
    ChildProcess waiting({OLVANE_TOOL_PATH, "dio", host, "pulse", "0=1", "--ms", ms, "--wait"}, {},
                         true);
    if (!waitUntil([&] { return latchOf(emu) == 1; }) ||
        tool({"dio", host, "set", write}).exitCode != 0)
        return std::nullopt;
    TakenPulse taken;
    waiting.readToEnd(taken.out, taken.err, kLimit);
    const auto status = waiting.waitExit(kLimit);
    if (!status)
        return std::nullopt;
    taken.exitCode = exitCodeOf(*status);
    return taken;
}

// A pulse whose lines another client takes meanwhile is not seen to end:
// --wait says what it saw and fails. Written high: the write ends the
// pulse's restore, the line stays high.
TEST(ToolPulse, WaitSaysWhatItSawWhenTheLinesDoNotComeBack) {
    const auto taken = pulseTakenBy("400", "0=1");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->exitCode, 1);
    EXPECT_EQ(taken->out, "");
    EXPECT_TRUE(contains(taken->err, "the pulse had not ended 1400 ms after it started: the lines "
                                     "show 0=1, before it 0=0"))
        << taken->err;
}

// Written back to the level before the pulse: the lines come back, but
// before the pulse's time, which no end of the device's does. --wait fails.
TEST(ToolPulse, WaitFailsWhenAWriteTakesTheLinesBackEarly) {
    const auto taken = pulseTakenBy("2000", "0=0");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->exitCode, 1);
    EXPECT_EQ(taken->out, "");
    EXPECT_TRUE(
        contains(taken->err, "before the pulse's 2000 ms: a write or a watchdog trip took them"))
        << taken->err;
}

TEST(ToolWatchdog, FieldsTripRefusalAndClear) {
    EmulatorProcess emu({"--inputs", "static", "--watchdog-ms", "1000", "--safe", "0=high"});
    const std::string host = emu.device().host;
    ASSERT_EQ(tool({"dio", host, "config", "0", "0xFFFE"}).exitCode, 0);
    const ProcessResult fed = tool({"watchdog", host, "--json"});
    ASSERT_EQ(fed.exitCode, 0) << fed.err;
    auto status = nlohmann::json::parse(fed.out);
    EXPECT_LT(status["since_feed_ms"].get<uint32_t>(), 1000u);
    status.erase("since_feed_ms");
    EXPECT_EQ(status, nlohmann::json::parse(
                          R"({"timeout_ms":1000,"armed":true,"tripped":false,"trips":0})"));

    // Nobody feeds it now: the control port is no operator.
    ASSERT_TRUE(waitUntil([&] { return watchdogOf(emu)["tripped"].get<bool>(); }));
    EXPECT_EQ(latchOf(emu), 1u) << "the safe value";
    const ProcessResult text = tool({"watchdog", host});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("timeout_ms    1000\narmed         no\ntripped       yes\n"
                                     "trips         1\nsince_feed_ms "))
        << text.out;

    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // the JSON document when it starts with {, else text
        const char *err; // a part of stderr; "" for an empty one
    } rows[] = {
        {{"dio", host, "pulse", "0=0", "--ms", "5"},
         1,
         "",
         "error 21 (ERROR_NOT_READY) from DIO_Pulse: the device's watchdog has tripped: outputs "
         "refuse changes until an operator clears it (olvane watchdog HOST clear)"},
        {{"dio", host, "set", "0=0"}, 1, "", "error 21 (ERROR_NOT_READY) from DIO_WriteMasked"},
        {{"watchdog", host, "clear"},
         0,
         "cleared: outputs accept changes again (trips so far: 1)\n",
         ""},
        {{"watchdog", host, "clear", "--json"}, 0, R"({"was_tripped":false,"trips":1})", ""},
        {{"dio", host, "set", "0=0"}, 0, "", ""}, // accepted again
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const ProcessResult run = tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        if (row.out.starts_with("{"))
            EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(row.out)) << run.out;
        else
            EXPECT_EQ(run.out, row.out);
        if (*row.err == '\0')
            EXPECT_EQ(run.err, "");
        else
            EXPECT_TRUE(contains(run.err, row.err)) << run.err;
    }
}

TEST(ToolWatchdog, OffOnADeviceWithoutOne) {
    EmulatorProcess emu({"--inputs", "static"});
    const ProcessResult run = tool({"watchdog", emu.device().host, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto status = nlohmann::json::parse(run.out);
    EXPECT_EQ(status["timeout_ms"], 0);
    EXPECT_EQ(status["tripped"], false);
    const ProcessResult text = tool({"watchdog", emu.device().host});
    EXPECT_TRUE(text.out.starts_with("timeout_ms    0 (off)\n")) << text.out;
}

} // namespace

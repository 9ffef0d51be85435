// The start-state and watchdog options as olvane-device parses them, from
// the command line and from its config file, and the states they ask for.
#include "FailsafeStates.h"
#include "Options.h"
#include "ParsedOptions.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace olvane::device;
using olvane::test::parse;
using olvane::test::TempDir;

namespace {

TEST(FailsafeOptionsTest, TakesEachOption) {
    int exitCode = -1;
    const auto o = parse({"--start",
                          "0=high",
                          "--start",
                          "3=low",
                          "--start",
                          "4=last",
                          "--dac-start",
                          "1=2.5",
                          "--dac-start",
                          "2=last",
                          "--dac-enable-start",
                          "yes",
                          "--state-dir",
                          "/var/lib/olvane",
                          "--watchdog-ms",
                          "500",
                          "--safe",
                          "0=low",
                          "--safe",
                          "1=high",
                          "--dac-safe",
                          "1=-1.25",
                          "--dac-safe",
                          "2=hold"},
                         exitCode);
    ASSERT_TRUE(o);
    const FailsafeOptions &f = o->failsafe;
    EXPECT_EQ(f.start[0], LineStart::High);
    EXPECT_EQ(f.start[1], LineStart::Input);
    EXPECT_EQ(f.start[3], LineStart::Low);
    EXPECT_EQ(f.start[4], LineStart::Last);
    EXPECT_FALSE(f.dacStart[0].last);
    EXPECT_EQ(f.dacStart[1].volts, 2.5);
    EXPECT_TRUE(f.dacStart[2].last);
    EXPECT_EQ(f.dacEnableStart, EnableStart::Yes);
    EXPECT_EQ(f.stateDir, "/var/lib/olvane");
    EXPECT_EQ(f.watchdog.count(), 500);
    EXPECT_EQ(f.safe[0], LineSafe::Low);
    EXPECT_EQ(f.safe[1], LineSafe::High);
    EXPECT_EQ(f.safe[2], LineSafe::Hold);
    EXPECT_EQ(f.dacSafe[1], -1.25);
    EXPECT_FALSE(f.dacSafe[2]);
    EXPECT_TRUE(f.anyLast());
}

TEST(FailsafeOptionsTest, DefaultsAreTodaysDevice) {
    int exitCode = -1;
    const auto o = parse({}, exitCode);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->failsafe.anyLast());
    EXPECT_EQ(o->failsafe.watchdog.count(), 0);
    EXPECT_EQ(startState(o->failsafe, std::nullopt), SavedState{});
}

TEST(FailsafeOptionsTest, WrongEntriesExitTwoNamingTheOption) {
    const struct {
        std::vector<std::string> args;
        const char *names; // the option the message begins with
    } cases[] = {
        {{"--start", "3=last"}, "--state-dir"},
        {{"--dac-start", "0=last"}, "--state-dir"},
        {{"--dac-enable-start", "last"}, "--state-dir"},
        {{"--start", "16=low"}, "--start"},
        {{"--start", "-1=low"}, "--start"},
        {{"--start", "3"}, "--start"},
        {{"--start", "3=on"}, "--start"},
        {{"--start", "x=low"}, "--start"},
        {{"--start", "1=low", "--start", "1=high"}, "--start"},
        {{"--dac-start", "4=1"}, "--dac-start"},
        {{"--dac-start", "0=volts"}, "--dac-start"},
        {{"--dac-start", "0=inf"}, "--dac-start"},
        {{"--dac-start", "0="}, "--dac-start"},
        {{"--dac-enable-start", "maybe"}, "--dac-enable-start"},
        {{"--watchdog-ms", "5"}, "--watchdog-ms"},
        {{"--watchdog-ms", "-1"}, "--watchdog-ms"},
        {{"--watchdog-ms", "3600001"}, "--watchdog-ms"},
        {{"--safe", "0=last"}, "--safe"},
        {{"--safe", "0=input"}, "--safe"},
        {{"--dac-safe", "0=nan"}, "--dac-safe"},
        {{"--dac-safe", "0=last"}, "--dac-safe"},
    };
    for (const auto &c : cases) {
        int exitCode = -1;
        std::string error;
        const std::string name = c.args.front() + " " + c.args.back();
        EXPECT_FALSE(parse(c.args, exitCode, &error)) << name;
        EXPECT_EQ(exitCode, 2) << name;
        EXPECT_EQ(error.rfind(std::string(c.names) + ":", 0), 0u) << name << ": " << error;
    }
}

TEST(FailsafeOptionsTest, TheConfigFileTakesThemWithoutDashes) {
    TempDir dir;
    const std::string config = dir.write("device.toml", R"(start = ["2=high", "5=last"]
dac-start = ["0=1.5"]
dac-enable-start = "last"
state-dir = "/var/lib/olvane"
watchdog-ms = 2000
safe = ["2=low"]
dac-safe = ["0=0"]
)");
    int exitCode = -1;
    const auto o = parse({"--config", config}, exitCode);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->failsafe.start[2], LineStart::High);
    EXPECT_EQ(o->failsafe.start[5], LineStart::Last);
    EXPECT_EQ(o->failsafe.dacStart[0].volts, 1.5);
    EXPECT_EQ(o->failsafe.dacEnableStart, EnableStart::Last);
    EXPECT_EQ(o->failsafe.watchdog.count(), 2000);
    EXPECT_EQ(o->failsafe.safe[2], LineSafe::Low);
    EXPECT_EQ(o->failsafe.dacSafe[0], 0.0);

    const std::string noDir = dir.write("nodir.toml", "start = [\"1=last\"]\n");
    EXPECT_FALSE(parse({"--config", noDir}, exitCode));
    EXPECT_EQ(exitCode, 2);
}

TEST(FailsafeStatesTest, StartStateTakesEachModeAndFallsBackWithoutALastState) {
    FailsafeOptions o;
    o.start[0] = LineStart::High;
    o.start[1] = LineStart::Low;
    o.start[2] = LineStart::Last;
    o.start[3] = LineStart::Last;
    o.dacStart[0] = {false, 1.5};
    o.dacStart[1] = {true, 0};
    o.dacEnableStart = EnableStart::Last;
    SavedState last;
    last.direction = 0xFFFF & ~0b1000; // line 3 an output, line 2 an input
    last.latch = 0b1100;               // both high
    last.volts = {9, 2.25, 9, 9};
    last.enabled = true;

    const SavedState kept = startState(o, last);
    EXPECT_EQ(kept.direction, 0xFFFFu & ~0b1011u);
    EXPECT_EQ(kept.latch, 0b1101u) << "line 2's latch is kept though it is an input";
    EXPECT_EQ(kept.volts, (std::array<double, 4>{1.5, 2.25, 0, 0}));
    EXPECT_TRUE(kept.enabled);

    const SavedState fallback = startState(o, std::nullopt);
    EXPECT_EQ(fallback.direction, 0xFFFFu & ~0b0011u);
    EXPECT_EQ(fallback.latch, 0b0001u);
    EXPECT_EQ(fallback.volts, (std::array<double, 4>{1.5, 0, 0, 0}));
    EXPECT_FALSE(fallback.enabled);
}

TEST(FailsafeStatesTest, SafeStateSetsLatchesAndVoltsAndHoldsTheRest) {
    FailsafeOptions o;
    o.safe[0] = LineSafe::Low;
    o.safe[1] = LineSafe::High; // an input below: its latch takes it
    o.dacSafe[3] = -2.5;
    SavedState now;
    now.direction = 0xFFFE;
    now.latch = 0b101;
    now.volts = {1, 2, 3, 4};
    now.enabled = true;
    const SavedState safe = safeState(o, now);
    EXPECT_EQ(safe.direction, now.direction);
    EXPECT_EQ(safe.latch, 0b110u);
    EXPECT_EQ(safe.volts, (std::array<double, 4>{1, 2, 3, -2.5}));
    EXPECT_TRUE(safe.enabled);
}

} // namespace

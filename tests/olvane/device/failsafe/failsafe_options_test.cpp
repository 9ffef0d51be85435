// The start-state and watchdog options as olvane-device parses them, from
// the command line and from its config file, and the states they ask for;
// and how every one of its numbers is typed.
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
    EXPECT_EQ(o->failsafe.watchdogMode, WatchdogMode::Requests);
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
        {{"--watchdog-mode", "panel"}, "--watchdog-mode"},
        {{"--watchdog-mode", "sessions"}, "--watchdog-mode"},
        {{"--watchdog-ms", "1999", "--watchdog-mode", "sessions"}, "--watchdog-mode"},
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

// Every number olvane-device takes, on its command line or in its config
// file, is typed in the one decimal grammar: the good value is taken, and
// each other way of writing a number is refused naming the option.
TEST(DeviceOptionsTest, EveryNumberIsTypedInDecimal) {
    const struct {
        std::vector<std::string> before; // what the option needs beside it
        std::string option;
        std::string form; // the option's value, '#' standing for the number
        std::string good;
        bool volts;
    } rows[] = {
        {{}, "--devices", "#", "2", false},
        {{}, "--first-serial", "#", "5", false},
        {{}, "--port", "#", "5000", false},
        {{}, "--discovery-port", "#", "5000", false},
        {{}, "--sessions", "#", "5", false},
        {{}, "--control", "#", "5000", false},
        {{}, "--idle-s", "#", "5", false},
        {{}, "--modbus-sessions", "#", "5", false},
        {{}, "--modbus", "127.0.0.1:#", "502", false},
        {{}, "--watchdog-ms", "#", "500", false},
        {{"--gpio-chip", "gpiochip0"}, "--gpio-lines", "1,#", "2", false},
        {{"--iio-device", "iio:device0"}, "--iio-channels", "#", "1", false},
        {{}, "--iio-raw-max", "#", "4095", false},
        {{}, "--start", "#=high", "1", false},
        {{}, "--safe", "#=low", "1", false},
        {{}, "--dac-start", "0=#", "1.5", true},
        {{}, "--dac-safe", "0=#", "-2.5", true},
        {{}, "--range", "0:#:5", "-5", true},
    };
    const std::vector<std::string> badIntegers = {"0x10", " 5",  "5 ",  "+5",
                                                  "05",   "1_0", "5e0", "5.0"};
    const std::vector<std::string> badVolts = {"0x1", " 1", "1 ", "+1", "01.5", "1_0", "inf"};
    const auto with = [](const std::string &form, const std::string &number) {
        std::string text = form;
        return text.replace(text.find('#'), 1, number);
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.before;
        args.insert(args.end(), {row.option, with(row.form, row.good)});
        int exitCode = -1;
        std::string error;
        EXPECT_TRUE(parse(args, exitCode, &error)) << row.option << ": " << error;
        for (const auto &bad : row.volts ? badVolts : badIntegers) {
            args.back() = with(row.form, bad);
            const std::string name = row.option + " '" + args.back() + "'";
            EXPECT_FALSE(parse(args, exitCode, &error)) << name;
            EXPECT_EQ(exitCode, 2) << name;
            EXPECT_EQ(error.rfind(row.option + ":", 0), 0u) << name << ": " << error;
        }
    }
    // A config file's number is held to the same, TOML's other forms too.
    TempDir dir;
    for (const std::string value : {"0x100", "0o7", "0b1", "1_000", "+500", "5e2", "0500"}) {
        const std::string config = dir.write("numbers.toml", "watchdog-ms = " + value + "\n");
        int exitCode = -1;
        std::string error;
        EXPECT_FALSE(parse({"--config", config}, exitCode, &error)) << value;
        EXPECT_EQ(exitCode, 2) << value;
        EXPECT_NE(error.find("watchdog-ms"), std::string::npos) << value << ": " << error;
    }
}

TEST(FailsafeOptionsTest, TheConfigFileTakesThemWithoutDashes) {
    TempDir dir;
    const std::string config = dir.write("device.toml", R"(start = ["2=high", "5=last"]
dac-start = ["0=1.5"]
dac-enable-start = "last"
state-dir = "/var/lib/olvane"
watchdog-ms = 2000
watchdog-mode = "sessions"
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
    EXPECT_EQ(o->failsafe.watchdogMode, WatchdogMode::Sessions);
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

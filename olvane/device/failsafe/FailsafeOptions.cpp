#include "failsafe/FailsafeOptions.h"

#include "DecimalNumbers.h"
#include "PeerLiveness.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace olvane::device {

namespace {

const char *kGroup = "Start states and watchdog";

// "N=VALUE" with N below `count`: N, and VALUE in `value`.
size_t splitEntry(const std::string &option, const std::string &entry, size_t count,
                  std::string &value, uint32_t &seen) {
    const auto equals = entry.find('=');
    const std::string_view number = std::string_view(entry).substr(0, equals);
    size_t index = count;
    if (equals != std::string::npos && cli::isDecimalInteger(number) && number.size() <= 2)
        std::from_chars(number.data(), number.data() + number.size(), index);
    if (index >= count) {
        throw CLI::ValidationError(option, "expected N=VALUE with N from 0 to " +
                                               std::to_string(count - 1) + ", got '" + entry + "'");
    }
    if (seen & 1u << index)
        throw CLI::ValidationError(option, std::to_string(index) + " is given twice");
    seen |= 1u << index;
    value = entry.substr(equals + 1);
    return index;
}

double volts(const std::string &option, const std::string &text) {
    double value = 0;
    if (!cli::parseDecimalNumber(text, value))
        throw CLI::ValidationError(option, "not a finite number of volts in decimal (as -2.5 or "
                                           "1e-3, no leading zero): '" +
                                               text + "'");
    return value;
}

template <typename Mode, size_t N>
Mode named(const std::string &option, const std::string &text,
           const std::array<std::pair<const char *, Mode>, N> &names) {
    for (const auto &[name, mode] : names)
        if (text == name)
            return mode;
    std::string known;
    for (const auto &[name, mode] : names)
        known += (known.empty() ? "" : ", ") + std::string(name);
    throw CLI::ValidationError(option, "'" + text + "' is none of " + known);
}

// Calls `each(index, value)` for every N=VALUE entry of a repeatable option.
template <typename Each>
void addEntries(CLI::App &app, const std::string &option, size_t count, const std::string &help,
                Each each) {
    app.add_option_function<std::vector<std::string>>(
           option,
           [option, count, each](const std::vector<std::string> &entries) {
               uint32_t seen = 0;
               for (const auto &entry : entries) {
                   std::string value;
                   const size_t index = splitEntry(option, entry, count, value, seen);
                   each(index, value);
               }
           },
           help)
        ->group(kGroup);
}

} // namespace

bool FailsafeOptions::anyLast() const {
    return dacEnableStart == EnableStart::Last ||
           std::any_of(
               start.begin(), start.end(), [](LineStart s) { return s == LineStart::Last; }) ||
           std::any_of(
               dacStart.begin(), dacStart.end(), [](const DacStart &s) { return s.last; });
}

void addFailsafeOptions(CLI::App &app, FailsafeOptions &o) {
    constexpr std::array<std::pair<const char *, LineStart>, 4> starts{{{"input", LineStart::Input},
                                                                        {"low", LineStart::Low},
                                                                        {"high", LineStart::High},
                                                                        {"last", LineStart::Last}}};
    constexpr std::array<std::pair<const char *, LineSafe>, 3> safes{
        {{"low", LineSafe::Low}, {"high", LineSafe::High}, {"hold", LineSafe::Hold}}};
    constexpr std::array<std::pair<const char *, EnableSafe>, 2> enableSafes{
        {{"no", EnableSafe::No}, {"hold", EnableSafe::Hold}}};
    constexpr std::array<std::pair<const char *, EnableStart>, 3> enables{
        {{"no", EnableStart::No}, {"yes", EnableStart::Yes}, {"last", EnableStart::Last}}};
    addEntries(
        app, "--start", kLines,
        "LINE=input|low|high|last: how a line starts (repeatable; default input)",
        [&o, starts](size_t line, const std::string &mode) {
            o.start[line] = named("--start", mode, starts);
        });
    addEntries(
        app, "--dac-start", kChannelCount,
        "CH=VOLTS|last: the volts a DAC channel starts at (repeatable; default 0)",
        [&o](size_t channel, const std::string &value) {
            o.dacStart[channel] =
                value == "last" ? DacStart{true, 0} : DacStart{false, volts("--dac-start", value)};
        });
    app.add_option_function<std::string>(
           "--dac-enable-start",
           [&o, enables](const std::string &value) {
               o.dacEnableStart = named("--dac-enable-start", value, enables);
           },
           "no|yes|last: whether the DAC outputs start enabled (default no)")
        ->group(kGroup);
    app.add_option("--state-dir", o.stateDir,
                   "Folder the devices keep their last state in (needed by any 'last')")
        ->group(kGroup);
    app.add_option_function<long>(
           "--watchdog-ms",
           [&o](long ms) {
               if (ms != 0 && (ms < kMinWatchdog.count() || ms > kMaxWatchdog.count()))
                   throw CLI::ValidationError(
                       "--watchdog-ms", "0 (none) or " + std::to_string(kMinWatchdog.count()) +
                                            " to " + std::to_string(kMaxWatchdog.count()));
               o.watchdog = std::chrono::milliseconds(ms);
           },
           "Apply the safe values when no operator made a request for N ms (0: never)")
        ->check(cli::DecimalInteger)
        ->group(kGroup);
    constexpr std::array<std::pair<const char *, WatchdogMode>, 2> modes{
        {{"requests", WatchdogMode::Requests}, {"sessions", WatchdogMode::Sessions}}};
    app.add_option_function<std::string>(
           "--watchdog-mode",
           [&o, modes](const std::string &value) {
               o.watchdogMode = named("--watchdog-mode", value, modes);
           },
           "requests: trip N ms after the last operator request (a controlling program); "
           "sessions: N ms after the last operator session ended (a panel) (default requests)")
        ->group(kGroup);
    addEntries(
        app, "--safe", kLines,
        "LINE=low|high|hold: a line's level when the watchdog trips (repeatable; "
        "default hold)",
        [&o, safes](size_t line, const std::string &mode) {
            o.safe[line] = named("--safe", mode, safes);
        });
    addEntries(
        app, "--dac-safe", kChannelCount,
        "CH=VOLTS|hold: a DAC channel's volts when the watchdog trips (repeatable; "
        "default hold)",
        [&o](size_t channel, const std::string &value) {
            if (value == "hold")
                o.dacSafe[channel].reset();
            else
                o.dacSafe[channel] = volts("--dac-safe", value);
        });
    app.add_option_function<std::string>(
           "--dac-enable-safe",
           [&o, enableSafes](const std::string &value) {
               o.dacEnableSafe = named("--dac-enable-safe", value, enableSafes);
           },
           "no|hold: whether the DAC outputs stay enabled when the watchdog trips (no: "
           "disabled, 0 V; default hold)")
        ->group(kGroup);
}

void checkFailsafeOptions(const FailsafeOptions &o) {
    if (o.anyLast() && o.stateDir.empty())
        throw CLI::ValidationError("--state-dir",
                                   "a start state of 'last' needs --state-dir DIR, the folder "
                                   "the last state is kept in");
    if (o.watchdogMode == WatchdogMode::Sessions && o.watchdog < kMinSessionsWatchdog)
        throw CLI::ValidationError("--watchdog-mode",
                                   "sessions needs --watchdog-ms " +
                                       std::to_string(kMinSessionsWatchdog.count()) +
                                       " or more: TCP keep-alive cannot tell a cut link sooner");
}

} // namespace olvane::device

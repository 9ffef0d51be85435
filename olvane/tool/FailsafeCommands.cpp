#include "FailsafeCommands.h"

#include "CommandLine.h"
#include "Numbers.h"
#include "Olvane.h"
#include "Report.h"
#include "protocol/ErrorCodes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How long past the pulse's length --wait looks for its end: the device's
// restore, a wait's reply and a busy machine fit in it many times over.
constexpr std::chrono::milliseconds kEndMargin{1000};
// Each wait asks for at most this long.
constexpr std::chrono::milliseconds kWaitStep{1000};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "0=1 3=0": the levels of the pulsed lines in `levels`.
std::string levelsText(const std::vector<LineSetting> &settings, uint32_t levels) {
    std::string text;
    for (const LineSetting &s : settings)
        text += (text.empty() ? "" : " ") + std::to_string(s.line) + "=" +
                std::to_string((levels >> s.line) & 1u);
    return text;
}

nlohmann::json levelsJson(const std::vector<LineSetting> &settings, uint32_t levels) {
    nlohmann::json out = nlohmann::json::array();
    for (const LineSetting &s : settings)
        out.push_back({{"line", s.line}, {"level", (levels >> s.line) & 1u}});
    return out;
}

struct PulseEnd {
    bool ended = false;
    uint32_t levels = 0; // the last levels seen
    double afterMs = 0;  // from the pulse's reply to its end seen
    // Seen back before the pulse's time, which no end of the device's is: a
    // write or a trip took the lines (afterMs then says when).
    bool taken = false;
};

// Waits on the device's levels from `start` (the pulse's reply) until the
// length has passed and every masked line is at its bit of `before`, or
// until length + kEndMargin. Lines already at their level before count only
// once the length has passed, so a pulse that moved nothing is not taken
// for ended at once. Lines that moved and are back before `earliest` (the
// request's sending plus the length) were taken. 0, or the status of a
// failed wait.
uint32_t awaitEnd(uint32_t handle, uint32_t mask, uint32_t before, Clock::time_point start,
                  Clock::time_point earliest, std::chrono::milliseconds length, PulseEnd &end) {
    const auto due = start + length;
    const auto giveUp = due + kEndMargin;
    const bool moved = (end.levels & mask) != (before & mask);
    for (;;) {
        const bool back = (end.levels & mask) == (before & mask);
        const auto now = Clock::now();
        if (back && moved && now < earliest) {
            end.taken = true;
            end.afterMs = msSince(start);
            return 0;
        }
        if (back && now >= due) {
            end.ended = true;
            end.afterMs = msSince(start);
            return 0;
        }
        if (now >= giveUp)
            return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>((back ? due : giveUp) - now);
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        const auto waitMs = static_cast<uint32_t>(
            std::clamp(left, std::chrono::milliseconds(1), kWaitStep).count());
        if (const uint32_t result = DIO_WaitChange(handle, &length, &end.levels, waitMs);
            result != 0)
            return result;
    }
}

} // namespace

int pulseLines(uint32_t handle, const PulseOptions &options) {
    if (const int refused = checkOutputs(handle, options.settings, "pulsed"); refused != 0)
        return refused;
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t before = 0;
    if (const uint32_t result = DIO_ReadAll(handle, &length, &before); result != 0)
        return fail(result, "DIO_ReadAll");
    uint32_t mask = 0;
    uint32_t levels = 0;
    for (const LineSetting &s : options.settings) {
        mask |= 1u << s.line;
        levels |= s.level ? 1u << s.line : 0;
    }
    // The device times the pulse from a moment between these two.
    const auto sent = Clock::now();
    if (const uint32_t result = DIO_Pulse(handle, &length, &mask, &levels, options.ms); result != 0)
        return fail(result, "DIO_Pulse");
    const auto started = Clock::now();
    nlohmann::json out = {{"lines", levelsJson(options.settings, levels)}, {"ms", options.ms}};
    if (!options.wait) {
        if (options.json)
            printJson(out);
        return 0;
    }
    // What the lines show while the pulse lasts; a wait answers at once
    // when the device already differs.
    PulseEnd end;
    end.levels = (before & ~mask) | (levels & mask);
    const std::chrono::milliseconds pulseLength(options.ms);
    if (const uint32_t result =
            awaitEnd(handle, mask, before, started, sent + pulseLength, pulseLength, end);
        result != 0)
        return fail(result, "DIO_WaitChange");
    if (end.taken) {
        return failWith(olvane::code::GenFailure,
                        "the lines went back after " +
                            std::to_string(static_cast<long long>(end.afterMs)) +
                            " ms, before the pulse's " + std::to_string(options.ms) +
                            " ms: a write or a watchdog trip took them");
    }
    if (!end.ended)
        return failWith(
            olvane::code::Timeout,
            "the pulse had not ended " +
                std::to_string((std::chrono::milliseconds(options.ms) + kEndMargin).count()) +
                " ms after it started: the lines show " + levelsText(options.settings, end.levels) +
                ", before it " + levelsText(options.settings, before));
    const auto afterMs = static_cast<long long>(end.afterMs + 0.5);
    if (options.json) {
        out["ended_after_ms"] = afterMs;
        out["levels_after"] = levelsJson(options.settings, end.levels);
        printJson(out);
    } else {
        printLine("ended after " + std::to_string(afterMs) +
                  " ms: " + levelsText(options.settings, end.levels));
    }
    return 0;
}

namespace {

struct WatchdogStatus {
    uint32_t timeoutMs = 0, armed = 0, tripped = 0, trips = 0, sinceFeedMs = 0;
};

uint32_t readWatchdog(uint32_t handle, WatchdogStatus &s) {
    return WDT_GetStatus(handle, &s.timeoutMs, &s.armed, &s.tripped, &s.trips, &s.sinceFeedMs);
}

} // namespace

int showWatchdog(uint32_t handle, bool json) {
    WatchdogStatus s;
    if (const uint32_t result = readWatchdog(handle, s); result != 0)
        return fail(result, "WDT_GetStatus");
    if (json) {
        printJson({{"timeout_ms", s.timeoutMs},
                   {"armed", s.armed != 0},
                   {"tripped", s.tripped != 0},
                   {"trips", s.trips},
                   {"since_feed_ms", s.sinceFeedMs}});
        return 0;
    }
    const auto yesNo = [](uint32_t flag) { return flag != 0 ? "yes" : "no"; };
    printLine("timeout_ms    " + std::to_string(s.timeoutMs) + (s.timeoutMs == 0 ? " (off)" : ""));
    printLine(std::string("armed         ") + yesNo(s.armed));
    printLine(std::string("tripped       ") + yesNo(s.tripped));
    printLine("trips         " + std::to_string(s.trips));
    printLine("since_feed_ms " + std::to_string(s.sinceFeedMs));
    return 0;
}

int clearWatchdog(uint32_t handle, bool json) {
    // Read first, to say what the clear did; a tripped watchdog is not armed
    // again by this read.
    WatchdogStatus s;
    if (const uint32_t result = readWatchdog(handle, s); result != 0)
        return fail(result, "WDT_GetStatus");
    if (const uint32_t result = WDT_Clear(handle); result != 0)
        return fail(result, "WDT_Clear");
    const std::string count = "(trips so far: " + std::to_string(s.trips) + ")";
    if (json)
        printJson({{"was_tripped", s.tripped != 0}, {"trips", s.trips}});
    else
        printLine(s.tripped != 0 ? "cleared: outputs accept changes again " + count
                                 : "not tripped: nothing to clear " + count);
    return 0;
}

namespace {

struct FailsafeArguments {
    std::vector<std::string> settings;
    std::string ms;
    bool wait = false;
    std::string action;
};

} // namespace

void addPulseCommand(CommandLine &cli, CLI::App &dio) {
    auto &a = cli.keep<FailsafeArguments>();
    CLI::App *pulse =
        cli.leaf(&dio, "pulse",
                 "Set output lines, LINE=0 or LINE=1, for --ms milliseconds; the device puts "
                 "each back to its level from before, whether or not this command is still "
                 "there. Returns once the pulse has started");
    pulse->add_option("SETTING", a.settings, "LINE=0 or LINE=1, each line once")->required();
    pulse->add_option("--ms", a.ms, "The pulse's length in ms, 1-60000")->required();
    pulse->add_flag("--wait", a.wait,
                    "Return once the lines are back, and print when that was seen (at most 1 s "
                    "past the length)");
    pulse->callback([&] {
        PulseOptions options;
        options.settings = parseSettings(a.settings);
        options.ms = static_cast<uint32_t>(parseInteger(a.ms, "--ms", 1, 60000));
        options.wait = a.wait;
        cli.onDevice([&, options](uint32_t h) {
            PulseOptions o = options;
            o.json = cli.json;
            return pulseLines(h, o);
        });
    });
}

void addWatchdogCommand(CommandLine &cli) {
    auto &a = cli.keep<FailsafeArguments>();
    CLI::App *watchdog = cli.leaf(&cli.app(), "watchdog",
                                  "Print the device's host watchdog: timeout_ms, armed, tripped, "
                                  "trips, since_feed_ms; with clear, clear a trip");
    watchdog->add_option("HOST", cli.host, "Host text, e.g. 127.0.0.1:47800")->required();
    watchdog->add_option("ACTION", a.action,
                         "clear: outputs accept changes again; nothing moves, the count stays");
    watchdog->callback([&] {
        if (a.action.empty()) {
            cli.onDevice([&](uint32_t h) { return showWatchdog(h, cli.json); });
            return;
        }
        if (a.action != "clear")
            throw CLI::ValidationError("unknown command '" + a.action +
                                       "'; olvane watchdog HOST takes clear or nothing");
        cli.onDevice([&](uint32_t h) { return clearWatchdog(h, cli.json); });
    });
}

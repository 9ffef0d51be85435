#include "WatchCommands.h"

#include "CommandLine.h"
#include "LineCommands.h"
#include "Numbers.h"
#include "Olvane.h"
#include "Report.h"
#include "StopSignals.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class Edges { Any, Rising, Falling, Both };

struct StreamOptions {
    uint32_t lines = olvane::protocol::kLineMask;
    bool lineFilter = false; // LINE given: only those lines' changes
    Edges edges = Edges::Any;
    unsigned count = 0;
    double seconds = 0;
    bool json = false;
};

// One change as the stream told it.
struct State {
    uint64_t words[OLVANE_STATE_WORDS] = {};
    std::array<double, olvane::protocol::kChannelCount> volts{};
    uint64_t operator[](unsigned index) const { return words[index]; }
};

// The next change within waitMs: 0, ERROR_TIMEOUT, or another code.
uint32_t nextState(uint32_t handle, uint32_t waitMs, State &state) {
    uint32_t wordCount = OLVANE_STATE_WORDS;
    uint32_t voltCount = static_cast<uint32_t>(state.volts.size());
    return STATE_Next(handle, waitMs, state.words, &wordCount, state.volts.data(), &voltCount);
}

Clock::time_point endAfter(double seconds) {
    if (seconds <= 0)
        return Clock::time_point::max();
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

uint32_t waitFor(Clock::time_point end) {
    if (end == Clock::time_point::max())
        return kStopCheckMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<uint32_t>(std::clamp<long long>(left.count(), 0, kStopCheckMs));
}

std::string seconds(uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu",
                  static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

std::string voltsText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// What one frame says, as the lines of text or the JSON fields it prints;
// `before` is the state before it.
class Printer {
public:
    explicit Printer(const StreamOptions &options) : options_(options) {}

    // Prints what the options want of the change; the number of changes
    // printed, which --count counts.
    unsigned print(const State &s, const State &before) {
        const uint64_t changed = s[OLVANE_STATE_CHANGED];
        const std::string head =
            std::to_string(s[OLVANE_STATE_SEQUENCE]) + " " + seconds(s[OLVANE_STATE_TIME_US]);
        nlohmann::json doc = {{"sequence", s[OLVANE_STATE_SEQUENCE]},
                              {"time_us", s[OLVANE_STATE_TIME_US]}};
        // A gap is never hidden, whatever the filters.
        if (s[OLVANE_STATE_LOST] != 0) {
            if (options_.json)
                printJson({{"sequence", s[OLVANE_STATE_SEQUENCE]},
                           {"time_us", s[OLVANE_STATE_TIME_US]},
                           {"lost", s[OLVANE_STATE_LOST]}});
            else
                printLine(head + " lost " + std::to_string(s[OLVANE_STATE_LOST]) +
                          " changes; the state as it is now follows");
        }
        // The first is where the changes start from, not one of them.
        if (first_) {
            first_ = false;
            if (options_.edges == Edges::Any)
                printSnapshot(s, head, doc);
            return 0;
        }
        unsigned printed = 0;
        const uint32_t watched = options_.lines & static_cast<uint32_t>(s[OLVANE_STATE_LINES]);
        const auto levels = static_cast<uint32_t>(s[OLVANE_STATE_LEVELS]);
        const uint32_t moved =
            (levels ^ static_cast<uint32_t>(before[OLVANE_STATE_LEVELS])) & watched;
        if (options_.edges != Edges::Any) {
            for (unsigned line = 0; line < unsigned{olvane::protocol::kLineCount}; ++line) {
                if (!((moved >> line) & 1u))
                    continue;
                const unsigned level = (levels >> line) & 1u;
                if ((options_.edges == Edges::Rising && level == 0) ||
                    (options_.edges == Edges::Falling && level == 1))
                    continue;
                if (options_.json)
                    printJson({{"sequence", s[OLVANE_STATE_SEQUENCE]},
                               {"time_us", s[OLVANE_STATE_TIME_US]},
                               {"line", line},
                               {"edge", level ? "rising" : "falling"}});
                else
                    printLine(head + " line " + std::to_string(line) +
                              (level ? " rising" : " falling"));
                ++printed;
            }
            return printed;
        }
        std::vector<std::string> parts;
        nlohmann::json lines = nlohmann::json::array();
        for (unsigned line = 0; line < unsigned{olvane::protocol::kLineCount}; ++line)
            if ((moved >> line) & 1u) {
                parts.push_back("line " + std::to_string(line) + "=" +
                                std::to_string((levels >> line) & 1u));
                lines.push_back({{"line", line}, {"level", (levels >> line) & 1u}});
            }
        if (!lines.empty())
            doc["lines"] = lines;
        const auto direction = static_cast<uint32_t>(s[OLVANE_STATE_DIRECTION]);
        const uint32_t turned =
            (direction ^ static_cast<uint32_t>(before[OLVANE_STATE_DIRECTION])) & watched;
        nlohmann::json directions = nlohmann::json::array();
        for (unsigned line = 0; line < unsigned{olvane::protocol::kLineCount}; ++line)
            if ((turned >> line) & 1u) {
                const char *way = (direction >> line) & 1u ? "input" : "output";
                parts.push_back("direction " + std::to_string(line) + "=" + way);
                directions.push_back({{"line", line}, {"direction", way}});
            }
        if (!directions.empty())
            doc["directions"] = directions;
        if (!options_.lineFilter) {
            nlohmann::json dac = nlohmann::json::array();
            for (unsigned ch = 0; ch < olvane::protocol::kChannelCount; ++ch)
                if (changed & (OLVANE_CHANGED_VOLTS0 << ch)) {
                    parts.push_back("dac " + std::to_string(ch) + "=" + voltsText(s.volts[ch]));
                    dac.push_back({{"channel", ch}, {"volts", s.volts[ch]}});
                }
            if (!dac.empty())
                doc["dac"] = dac;
            const bool enabled = (s[OLVANE_STATE_FLAGS] & OLVANE_FLAG_ENABLED) != 0;
            if (changed & OLVANE_CHANGED_ENABLE) {
                parts.push_back(std::string("enabled=") + (enabled ? "1" : "0"));
                doc["enabled"] = enabled;
            }
            if (changed & OLVANE_CHANGED_WATCHDOG) {
                parts.push_back(watchdogText(s));
                doc["watchdog"] = watchdogJson(s);
            }
        }
        if (parts.empty())
            return 0;
        if (options_.json) {
            printJson(doc);
        } else {
            std::string text = head;
            for (const std::string &part : parts)
                text += " " + part;
            printLine(text);
        }
        return 1;
    }

private:
    static std::string watchdogText(const State &s) {
        const uint64_t flags = s[OLVANE_STATE_FLAGS];
        return std::string("watchdog armed=") + ((flags & OLVANE_FLAG_ARMED) ? "1" : "0") +
               " tripped=" + ((flags & OLVANE_FLAG_TRIPPED) ? "1" : "0") +
               " trips=" + std::to_string(s[OLVANE_STATE_TRIPS]);
    }
    static nlohmann::json watchdogJson(const State &s) {
        const uint64_t flags = s[OLVANE_STATE_FLAGS];
        return {{"armed", (flags & OLVANE_FLAG_ARMED) != 0},
                {"tripped", (flags & OLVANE_FLAG_TRIPPED) != 0},
                {"trips", s[OLVANE_STATE_TRIPS]}};
    }

    void printSnapshot(const State &s, const std::string &head, nlohmann::json doc) const {
        const bool enabled = (s[OLVANE_STATE_FLAGS] & OLVANE_FLAG_ENABLED) != 0;
        if (options_.json) {
            doc["snapshot"] = true;
            doc["levels"] = wordText(static_cast<uint32_t>(s[OLVANE_STATE_LEVELS]));
            doc["latch"] = wordText(static_cast<uint32_t>(s[OLVANE_STATE_LATCH]));
            doc["direction"] = wordText(static_cast<uint32_t>(s[OLVANE_STATE_DIRECTION]));
            doc["volts"] = s.volts;
            doc["enabled"] = enabled;
            doc["watchdog"] = watchdogJson(s);
            printJson(doc);
            return;
        }
        std::string text =
            head + " snapshot levels=" + wordText(static_cast<uint32_t>(s[OLVANE_STATE_LEVELS])) +
            " latch=" + wordText(static_cast<uint32_t>(s[OLVANE_STATE_LATCH])) +
            " direction=" + wordText(static_cast<uint32_t>(s[OLVANE_STATE_DIRECTION])) + " dac=";
        for (unsigned ch = 0; ch < olvane::protocol::kChannelCount; ++ch)
            text += (ch ? "," : "") + voltsText(s.volts[ch]);
        text += std::string(" enabled=") + (enabled ? "1" : "0") + " " + watchdogText(s);
        printLine(text);
    }

    const StreamOptions &options_;
    bool first_ = true;
};

// DIO_WaitChange; on a device without even that (firmware 1.0), a read every
// kPollMs until the levels differ from `levels` or waitMs has passed.
uint32_t waitChange(uint32_t handle, uint32_t &levels, uint32_t waitMs, bool &polling) {
    constexpr auto kPollMs = std::chrono::milliseconds(20);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    if (!polling) {
        const uint32_t result = DIO_WaitChange(handle, &length, &levels, waitMs);
        if (result != olvane::code::InvalidFunction) // an older device
            return result;
        polling = true;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        uint32_t now = 0;
        if (const uint32_t result = DIO_ReadAll(handle, &length, &now); result != 0)
            return result;
        if (now != levels || Clock::now() >= end) {
            levels = now;
            return 0;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollMs, end - Clock::now()));
    }
}

// The level changes alone, from DIO_WaitChange: what a device without the
// stream can tell.
int watchByWaits(uint32_t handle, const StreamOptions &options, Clock::time_point end) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = 0;
    if (const uint32_t result = DIO_ReadAll(handle, &length, &levels); result != 0)
        return fail(result, "DIO_ReadAll");
    State before;
    before.words[OLVANE_STATE_LEVELS] = levels;
    before.words[OLVANE_STATE_LINES] = olvane::protocol::kLineMask;
    StreamOptions linesOnly = options;
    linesOnly.lineFilter = true; // nothing else can be told
    Printer printer(linesOnly);
    printer.print(before, before); // where the changes start from
    unsigned printed = 0;
    bool polling = false;
    while (!stopRequested() && Clock::now() < end) {
        uint32_t now = levels;
        if (const uint32_t result = waitChange(handle, now, waitFor(end), polling); result != 0)
            return fail(result, "DIO_WaitChange");
        if (now == levels)
            continue;
        State s = before;
        s.words[OLVANE_STATE_LEVELS] = now;
        s.words[OLVANE_STATE_CHANGED] = OLVANE_CHANGED_LEVELS;
        printed += printer.print(s, before);
        before = s;
        levels = now;
        if (options.count != 0 && printed >= options.count)
            return 0;
    }
    return 0;
}

int watchStream(uint32_t handle, const StreamOptions &options) {
    catchStopSignals();
    const Clock::time_point end = endAfter(options.seconds);
    const uint32_t subscribed = STATE_Subscribe(handle);
    if (subscribed == olvane::code::NotSupported) {
        warn("the device has no change stream: watching the line levels alone");
        return watchByWaits(handle, options, end);
    }
    if (subscribed != 0)
        return fail(subscribed, "STATE_Subscribe");
    Printer printer(options);
    State before;
    unsigned printed = 0;
    while (!stopRequested() && Clock::now() < end) {
        State s;
        const uint32_t result = nextState(handle, waitFor(end), s);
        if (result == olvane::code::Timeout) // nothing changed meanwhile
            continue;
        if (result != 0)
            return fail(result, "STATE_Next");
        printed += printer.print(s, before);
        before = s;
        if (options.count != 0 && printed >= options.count)
            return 0;
    }
    return 0;
}

bool levelsReached(uint32_t levels, uint32_t mask, uint32_t wanted) {
    return (levels & mask) == (wanted & mask);
}

int reached(bool json, uint32_t levels, uint32_t mask) {
    if (json) {
        nlohmann::json lines = nlohmann::json::array();
        for (unsigned line = 0; line < unsigned{olvane::protocol::kLineCount}; ++line)
            if ((mask >> line) & 1u)
                lines.push_back({{"line", line}, {"level", (levels >> line) & 1u}});
        printJson({{"reached", true}, {"lines", lines}});
    }
    return 0;
}

int timedOut(bool json) {
    if (json)
        printJson({{"reached", false}});
    else
        printLine("timed out");
    return kExitTimedOut;
}

int waitLines(uint32_t handle, const std::vector<LineSetting> &settings, double timeout,
              bool json) {
    catchStopSignals();
    uint32_t mask = 0;
    uint32_t wanted = 0;
    for (const LineSetting &s : settings) {
        mask |= 1u << s.line;
        wanted |= (s.level ? 1u : 0u) << s.line;
    }
    const Clock::time_point end = endAfter(timeout);
    const uint32_t subscribed = STATE_Subscribe(handle);
    if (subscribed == 0) {
        while (!stopRequested()) {
            State s;
            const uint32_t result = nextState(handle, waitFor(end), s);
            if (result == 0) {
                const uint32_t shown = static_cast<uint32_t>(s[OLVANE_STATE_LINES]);
                if ((mask & ~shown) != 0)
                    return failWith(olvane::code::AccessDenied,
                                    "the key may not see every line named; it sees " +
                                        wordText(shown));
                if (levelsReached(static_cast<uint32_t>(s[OLVANE_STATE_LEVELS]), mask, wanted))
                    return reached(json, static_cast<uint32_t>(s[OLVANE_STATE_LEVELS]), mask);
            } else if (result != olvane::code::Timeout) {
                return fail(result, "STATE_Next");
            }
            if (Clock::now() >= end)
                return timedOut(json);
        }
        return timedOut(json);
    }
    if (subscribed != olvane::code::NotSupported)
        return fail(subscribed, "STATE_Subscribe");
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = 0;
    if (const uint32_t result = DIO_ReadAll(handle, &length, &levels); result != 0)
        return fail(result, "DIO_ReadAll");
    bool polling = false;
    while (!stopRequested()) {
        if (levelsReached(levels, mask, wanted))
            return reached(json, levels, mask);
        if (Clock::now() >= end)
            return timedOut(json);
        if (const uint32_t result = waitChange(handle, levels, waitFor(end), polling); result != 0)
            return fail(result, "DIO_WaitChange");
    }
    return timedOut(json);
}

struct WatchArguments {
    std::vector<std::string> lines;
    std::string changes;
    std::string seconds = "0";
    std::string edges;
    std::string timeout = "0";
};

double parseSeconds(const std::string &text, const char *option) {
    const double seconds = parseDecimal(text, option, "seconds");
    if (seconds < 0 || seconds > 1e9)
        throw CLI::ValidationError(option, "'" + text + "' is outside 0..1e9");
    return seconds;
}

StreamOptions parseStream(const WatchArguments &a) {
    StreamOptions options;
    const std::vector<unsigned> lines = parseLines(a.lines, "LINE");
    if (!lines.empty()) {
        options.lineFilter = true;
        options.lines = 0;
        for (const unsigned line : lines)
            options.lines |= 1u << line;
    }
    if (!a.changes.empty())
        options.count = static_cast<unsigned>(parseInteger(a.changes, "--count", 1, 1000000000));
    options.seconds = parseSeconds(a.seconds, "--until");
    if (a.edges == "rising")
        options.edges = Edges::Rising;
    else if (a.edges == "falling")
        options.edges = Edges::Falling;
    else if (a.edges == "both")
        options.edges = Edges::Both;
    else if (!a.edges.empty())
        throw CLI::ValidationError("--edges", "'" + a.edges + "' is not rising, falling or both");
    return options;
}

} // namespace

void addWatchCommand(CommandLine &cli) {
    auto &a = cli.keep<WatchArguments>();
    CLI::App *watch =
        cli.leaf(&cli.app(), "watch",
                 "Print every change of the device as it happens (lines, directions, DAC, "
                 "enable, watchdog): SEQUENCE DEVICE-SECONDS WHAT; the first is the whole "
                 "state, lost changes are printed; Ctrl-C ends it");
    watch->add_option("HOST", cli.host, "Host text, e.g. 127.0.0.1:47800")->required();
    watch->add_option("LINE", a.lines, "Only these lines' changes (0-15; default: everything)");
    watch->add_option("--count", a.changes, "End after N changes (N from 1)");
    watch->add_option("--until", a.seconds, "End after S seconds");
    watch->add_option("--edges", a.edges, "Only level edges of the lines: rising, falling or both");
    watch->callback([&] {
        StreamOptions options = parseStream(a);
        cli.onDevice([&, options](uint32_t h) {
            StreamOptions o = options;
            o.json = cli.json;
            return watchStream(h, o);
        });
    });
}

void addWaitCommand(CommandLine &cli, CLI::App &dio) {
    auto &a = cli.keep<WatchArguments>();
    CLI::App *wait = cli.leaf(&dio, "wait",
                              "Wait until every LINE has its LEVEL (LINE=0 or LINE=1): exit 0 "
                              "once they all have, 1 when --timeout passes first");
    wait->add_option("SETTING", a.lines, "LINE=0 or LINE=1, each line once")->required();
    wait->add_option("--timeout", a.timeout, "Give up after S seconds (default: wait on)");
    wait->callback([&] {
        const auto settings = parseSettings(a.lines);
        const double timeout = parseSeconds(a.timeout, "--timeout");
        cli.onDevice([&, settings, timeout](uint32_t h) {
            return waitLines(h, settings, timeout, cli.json);
        });
    });
}

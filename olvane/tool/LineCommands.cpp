#include "LineCommands.h"

#include "CommandLine.h"
#include "Numbers.h"
#include "Olvane.h"
#include "Report.h"
#include "Session.h"
#include "StopSignals.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

namespace {

uint32_t mask(const std::vector<unsigned> &lines) {
    if (lines.empty())
        return olvane::protocol::kLineMask;
    uint32_t bits = 0;
    for (const unsigned line : lines)
        bits |= 1u << line;
    return bits;
}

// 2026-12-14T17:30:33.123456Z
std::string isoTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char micros[8];
    std::snprintf(micros, sizeof micros, "%06d", static_cast<int>(now.tv_nsec / 1000));
    return std::string(date) + "." + micros + "Z";
}

double monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void printChange(const WatchOptions &options, unsigned line, unsigned level) {
    if (options.monotonic) {
        const double now = monotonicNow();
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", now);
        if (options.json)
            printJson({{"time", now}, {"line", line}, {"level", level}});
        else
            printLine(std::string(text) + " " + std::to_string(line) + " " + std::to_string(level));
        return;
    }
    const std::string now = isoTimeNow();
    if (options.json)
        printJson({{"time", now}, {"line", line}, {"level", level}});
    else
        printLine(now + " " + std::to_string(line) + " " + std::to_string(level));
}

} // namespace

LineSetting parseSetting(const std::string &text) {
    const auto equals = text.find('=');
    const std::string level = equals == std::string::npos ? "" : text.substr(equals + 1);
    if (equals == std::string::npos || (level != "0" && level != "1"))
        throw CLI::ValidationError("LINE=LEVEL", "'" + text + "' is not LINE=0 or LINE=1");
    return {parseLine(text.substr(0, equals), "LINE"), level == "1"};
}

std::vector<LineSetting> parseSettings(const std::vector<std::string> &texts) {
    std::vector<LineSetting> settings;
    uint32_t named = 0;
    for (const std::string &text : texts) {
        const LineSetting setting = parseSetting(text);
        if ((named >> setting.line) & 1u)
            throw CLI::ValidationError("LINE=LEVEL", "line " + std::to_string(setting.line) +
                                                         " is named twice; name each line once");
        named |= 1u << setting.line;
        settings.push_back(setting);
    }
    return settings;
}

int getLines(uint32_t handle, const std::vector<unsigned> &lines, bool json) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = 0;
    if (const uint32_t result = DIO_ReadAll(handle, &length, &levels); result != 0)
        return fail(result, "DIO_ReadAll");
    nlohmann::json out = nlohmann::json::array();
    for (const unsigned line : lines) {
        const unsigned level = (levels >> line) & 1u;
        if (json)
            out.push_back({{"line", line}, {"level", level}});
        else
            printLine(std::to_string(line) + " " + std::to_string(level));
    }
    if (json)
        printJson({{"lines", out}});
    return 0;
}

int checkOutputs(uint32_t handle, const std::vector<LineSetting> &settings, const char *done) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t direction = 0;
    if (const uint32_t result = DIO_ReadDirection(handle, &length, &direction); result != 0)
        return fail(result, "DIO_ReadDirection");
    for (const LineSetting &s : settings)
        if ((direction >> s.line) & 1u)
            return failWith(
                olvane::code::InvalidParameter,
                "line " + std::to_string(s.line) + " is an input; nothing was " + done +
                    ". Make it an output at its level with olvane dio HOST set --output "
                    "LINE=LEVEL");
    return 0;
}

int setLines(uint32_t handle, const std::vector<LineSetting> &settings, bool json) {
    if (const int refused = checkOutputs(handle, settings, "set"); refused != 0)
        return refused;
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t bits = 0;
    uint32_t data = 0;
    nlohmann::json out = nlohmann::json::array();
    for (const LineSetting &s : settings) {
        bits |= 1u << s.line;
        data = s.level ? data | 1u << s.line : data & ~(1u << s.line);
        out.push_back({{"line", s.line}, {"level", s.level ? 1 : 0}});
    }
    if (const uint32_t result = DIO_WriteMasked(handle, &length, &bits, &data); result != 0)
        return fail(result, "DIO_WriteMasked");
    if (json)
        printJson({{"lines", out}});
    return 0;
}

namespace {

int configureMasked(uint32_t handle, uint32_t mask, uint32_t data, uint32_t direction,
                    nlohmann::json out, bool json) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    if (const uint32_t result = DIO_ConfigureMasked(handle, &length, &mask, &data, &direction);
        result != 0)
        return fail(result, "DIO_ConfigureMasked");
    if (json)
        printJson({{"lines", out}});
    return 0;
}

} // namespace

int makeOutputs(uint32_t handle, const std::vector<LineSetting> &settings, bool json) {
    uint32_t bits = 0;
    uint32_t data = 0;
    nlohmann::json out = nlohmann::json::array();
    for (const LineSetting &s : settings) {
        bits |= 1u << s.line;
        data |= (s.level ? 1u : 0u) << s.line;
        out.push_back({{"line", s.line}, {"direction", "output"}, {"level", s.level ? 1 : 0}});
    }
    return configureMasked(handle, bits, data, 0, out, json);
}

int makeInputs(uint32_t handle, const std::vector<unsigned> &lines, bool json) {
    nlohmann::json out = nlohmann::json::array();
    for (const unsigned line : lines)
        out.push_back({{"line", line}, {"direction", "input"}});
    const uint32_t bits = mask(lines);
    return configureMasked(handle, bits, 0, bits, out, json);
}

int watchLines(uint32_t handle, const WatchOptions &options) {
    using Clock = std::chrono::steady_clock;
    catchStopSignals();
    const uint32_t watched = mask(options.lines);
    const auto end = options.seconds > 0
                         ? Clock::now() + std::chrono::ceil<Clock::duration>(
                                              std::chrono::duration<double>(options.seconds))
                         : Clock::time_point::max();
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t levels = 0;
    if (const uint32_t result = DIO_ReadAll(handle, &length, &levels); result != 0)
        return fail(result, "DIO_ReadAll");
    unsigned printed = 0;
    while (!stopRequested() && Clock::now() < end) {
        // Rounded up, so that the last wait is never one of 0 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        const uint32_t waitMs =
            end == Clock::time_point::max()
                ? kStopCheckMs
                : static_cast<uint32_t>(std::clamp<long long>(left.count(), 1, kStopCheckMs));
        uint32_t now = levels;
        if (const uint32_t result = DIO_WaitChange(handle, &length, &now, waitMs); result != 0)
            return fail(result, "DIO_WaitChange");
        const uint32_t changed = (now ^ levels) & watched;
        levels = now;
        for (unsigned line = 0; line < unsigned{olvane::protocol::kLineCount}; ++line) {
            if (!((changed >> line) & 1u))
                continue;
            printChange(options, line, (now >> line) & 1u);
            if (options.count != 0 && ++printed == options.count)
                return 0;
        }
    }
    return 0;
}

namespace {

struct LineArguments {
    std::vector<std::string> lines;
    std::string changes;
    std::string seconds = "0";
    bool monotonic = false;
    bool output = false;
};

WatchOptions parseWatch(const LineArguments &a) {
    WatchOptions options;
    options.lines = parseLines(a.lines, "LINE");
    // Given, a count ends the watch: 0 would mean "never", which is no count.
    if (!a.changes.empty())
        options.count = static_cast<unsigned>(parseInteger(a.changes, "--count", 1, 1000000000));
    options.seconds = parseDecimal(a.seconds, "--duration", "seconds");
    if (options.seconds < 0 || options.seconds > 1e9)
        throw CLI::ValidationError("--duration", "'" + a.seconds + "' is outside 0..1e9");
    options.monotonic = a.monotonic;
    return options;
}

} // namespace

void addLineCommands(CommandLine &cli, CLI::App &dio) {
    auto &a = cli.keep<LineArguments>();
    // The lines every device has, as the help names them.
    const std::string lines = "0-" + std::to_string(olvane::protocol::kLineCount - 1);
    const std::string lineNumbers = "Line numbers " + lines;
    const std::string getHelp = "Print the level of each LINE (" + lines + "): LINE LEVEL";
    CLI::App *get = cli.leaf(&dio, "get", getHelp.c_str());
    get->add_option("LINE", a.lines, lineNumbers)->required();
    get->callback([&] {
        const auto lines = parseLines(a.lines, "LINE");
        cli.onDevice([&, lines](uint32_t h) { return getLines(h, lines, cli.json); });
    });
    CLI::App *set = cli.leaf(&dio, "set",
                             "Set output lines, LINE=0 or LINE=1, in one write that leaves the "
                             "other lines alone; with --output, make the lines outputs at those "
                             "levels first, in the same request");
    set->add_option("SETTING", a.lines, "LINE=0 or LINE=1, each line once")->required();
    set->add_flag("--output", a.output,
                  "Make each line an output at its level, inputs included (DIO_ConfigureMasked)");
    set->callback([&] {
        const auto settings = parseSettings(a.lines);
        const bool output = a.output;
        cli.onDevice([&, settings, output](uint32_t h) {
            return output ? makeOutputs(h, settings, cli.json) : setLines(h, settings, cli.json);
        });
    });
    const std::string inputHelp =
        "Make each LINE (" + lines + ") an input, in one request that leaves the other lines alone";
    CLI::App *input = cli.leaf(&dio, "input", inputHelp.c_str());
    input->add_option("LINE", a.lines, lineNumbers)->required();
    input->callback([&] {
        const auto lines = parseLines(a.lines, "LINE");
        cli.onDevice([&, lines](uint32_t h) { return makeInputs(h, lines, cli.json); });
    });
    CLI::App *watch = cli.leaf(&dio, "watch",
                               "Print each change of the lines (all, or each LINE): TIME LINE "
                               "LEVEL; Ctrl-C ends it");
    watch->add_option("LINE", a.lines, lineNumbers + " (default: all)");
    watch->add_option("--count", a.changes, "End after N changes (N from 1)");
    watch->add_option("--duration", a.seconds, "End after S seconds");
    watch->add_flag("--monotonic", a.monotonic,
                    "Times as seconds of the monotonic clock rather than ISO 8601 (UTC)");
    watch->callback([&] {
        const WatchOptions options = parseWatch(a);
        cli.onDevice([&, options](uint32_t h) {
            WatchOptions o = options;
            o.json = cli.json;
            return watchLines(h, o);
        });
    });
}

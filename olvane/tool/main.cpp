// olvane: scripting devices from a terminal, through libOlvane.so.1 itself.
// main() only registers the commands; each command's work lives in the file
// of its kind.
#include "AnalogCommands.h"
#include "DeviceCommands.h"
#include "KeyCommands.h"
#include "LineCommands.h"
#include "Numbers.h"
#include "Report.h"
#include "Session.h"
#include "WordCommands.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// What a parsed command does; set by its callback once its every argument
// is checked, run only after the whole command line is.
using Action = std::function<int()>;

// Connects, runs the work and disconnects.
Action onDevice(const std::string &host, std::function<int(uint32_t)> work) {
    return [host, work = std::move(work)] {
        const Session session(host);
        if (session.handle() == 0) {
            explainKeyFailure(session.error());
            return fail(session.error(), "ConnectA");
        }
        return work(session.handle());
    };
}

// CLI11 answers a misspelt command with "A subcommand is required"; this
// names the word and the commands that place takes, and still refuses any
// word left over after a complete command.
void checkCommandWords(CLI::App &app) {
    CLI::App *level = &app;
    std::string where = "olvane";
    while (!level->get_subcommands().empty()) {
        level = level->get_subcommands().front();
        where += " " + level->get_name();
    }
    const std::vector<std::string> extras = app.remaining(true);
    const auto commands = level->get_subcommands([](const CLI::App *) { return true; });
    const bool wordGiven = !extras.empty() && !extras.front().starts_with('-');
    if (commands.empty() || (!extras.empty() && !wordGiven)) {
        if (!extras.empty())
            throw CLI::ExtrasError(extras);
        return;
    }
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
    if (wordGiven)
        throw CLI::ValidationError("unknown command '" + extras.front() + "'; " + where +
                                   " takes " + names);
    throw CLI::ValidationError(where + " needs a command: " + names);
}

// The command line as typed: every number still text until it is checked.
struct Arguments {
    std::string host;
    std::string word;
    std::string data;
    std::string direction;
    std::string channel;
    double volts = 0;
    std::string count = "4";
    std::string intervalMs = "200";
    std::vector<std::string> lines;
    std::string changes = "0";
    double seconds = 0;
    bool monotonic = false;
    bool longForm = false;
    bool json = false;
};

// A command that does one thing and prints its result, as text or with
// --json as one JSON document.
CLI::App *leaf(CLI::App *parent, const char *name, const char *help, Arguments &a) {
    CLI::App *command = parent->add_subcommand(name, help);
    command->add_flag("--json", a.json, "Print the result as JSON (names in olvane(1))");
    return command;
}

std::vector<unsigned> parseLines(const std::vector<std::string> &texts) {
    std::vector<unsigned> lines;
    for (const std::string &text : texts)
        lines.push_back(parseLine(text, "LINE"));
    return lines;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Talks to Olvane devices through libOlvane.so.1. Words are shown as hex "
                 "with 0x; numbers are typed in decimal or in hex with 0x (a leading zero "
                 "is refused: 010 could mean 8 or 10). Every argument is checked before "
                 "anything is sent. --json prints one JSON document (watch: one a line). "
                 "Exit status: 0 done, 1 the device or the network failed (the error code, "
                 "its name and its meaning are printed), 2 a wrong command line."};
    app.set_version_flag("--version", "olvane " OLVANE_VERSION);
    // One command at each level; checkCommandWords says which are missing or wrong.
    app.require_subcommand(0, 1)->allow_extras();
    Arguments a;
    Action action;

    CLI::App *scan = leaf(&app, "scan", "List the devices that answer a network scan", a);
    scan->add_flag("--long", a.longForm,
                   "Also each device's serial and model (a short connect each, in parallel); "
                   "a device with every session in use is marked busy");
    scan->callback([&] { action = [&] { return scanDevices(a.longForm, a.json); }; });

    CLI::App *info = leaf(&app, "info",
                          "Serial, model, firmware, sessions, directions, levels and the four "
                          "DAC ranges of a device",
                          a);
    info->add_option("HOST", a.host, "Host text, e.g. 127.0.0.1:47800")->required();
    info->callback(
        [&] { action = onDevice(a.host, [&](uint32_t h) { return showInfo(h, a.json); }); });

    CLI::App *dio = app.add_subcommand("dio", "Digital lines: bit i is line i");
    dio->add_option("HOST", a.host, "Host text, e.g. 127.0.0.1:47800")->required();
    dio->require_subcommand(0, 1)->allow_extras();
    leaf(dio, "dir", "Print the direction word (1 = input, 0 = output)", a)->callback([&] {
        action = onDevice(
            a.host, [&](uint32_t h) { return readWord(h, WordRead::Direction, a.json); });
    });
    leaf(dio, "read", "Print the line levels", a)->callback([&] {
        action =
            onDevice(a.host, [&](uint32_t h) { return readWord(h, WordRead::Levels, a.json); });
    });
    CLI::App *write = leaf(dio, "write", "Set the output latch", a);
    write->add_option("WORD", a.word, "Data word")->required();
    write->callback([&] {
        const uint32_t data = parseWord(a.word, "WORD");
        action = onDevice(a.host, [&, data](uint32_t h) { return writeLatch(h, data, a.json); });
    });
    CLI::App *config = leaf(dio, "config", "Set the data and direction words", a);
    config->add_option("DATA", a.data, "Data word")->required();
    config->add_option("DIR", a.direction, "Direction word (1 = input, 0 = output)")->required();
    config->callback([&] {
        const uint32_t data = parseWord(a.data, "DATA");
        const uint32_t direction = parseWord(a.direction, "DIR");
        action = onDevice(a.host, [&, data, direction](uint32_t h) {
            return configureLines(h, data, direction, a.json);
        });
    });
    CLI::App *get = leaf(dio, "get", "Print the level of each LINE (0-15): LINE LEVEL", a);
    get->add_option("LINE", a.lines, "Line numbers 0-15")->required();
    get->callback([&] {
        const auto lines = parseLines(a.lines);
        action = onDevice(a.host, [&, lines](uint32_t h) { return getLines(h, lines, a.json); });
    });
    CLI::App *set = leaf(dio, "set",
                         "Set output lines, LINE=0 or LINE=1, in one write that leaves the "
                         "other lines alone",
                         a);
    set->add_option("SETTING", a.lines, "LINE=0 or LINE=1")->required();
    set->callback([&] {
        std::vector<LineSetting> settings;
        for (const std::string &text : a.lines)
            settings.push_back(parseSetting(text));
        action =
            onDevice(a.host, [&, settings](uint32_t h) { return setLines(h, settings, a.json); });
    });
    CLI::App *watch = leaf(dio, "watch",
                           "Print each change of the lines (all, or each LINE): TIME LINE LEVEL; "
                           "Ctrl-C ends it",
                           a);
    watch->add_option("LINE", a.lines, "Line numbers 0-15 (default: all)");
    watch->add_option("--count", a.changes, "End after N changes");
    watch->add_option("--duration", a.seconds, "End after S seconds")->check(CLI::Range(0.0, 1e9));
    watch->add_flag("--monotonic", a.monotonic,
                    "Times as seconds of the monotonic clock rather than ISO 8601 (UTC)");
    watch->callback([&] {
        WatchOptions options;
        options.lines = parseLines(a.lines);
        options.count = static_cast<unsigned>(parseInteger(a.changes, "--count", 0, 1000000000));
        options.seconds = a.seconds;
        options.monotonic = a.monotonic;
        action = onDevice(a.host, [&, options](uint32_t h) {
            WatchOptions o = options;
            o.json = a.json;
            return watchLines(h, o);
        });
    });

    CLI::App *dac = app.add_subcommand("dac", "Analog outputs, channels 0-3");
    dac->add_option("HOST", a.host, "Host text")->required();
    dac->require_subcommand(0, 1)->allow_extras();
    CLI::App *range = leaf(dac, "range", "Print a channel's range in volts: LOW HIGH", a);
    range->add_option("CH", a.channel, "Channel 0-3")->required();
    range->callback([&] {
        const auto channel = static_cast<int32_t>(parseInteger(a.channel, "CH", 0, 3));
        action =
            onDevice(a.host, [&, channel](uint32_t h) { return showRange(h, channel, a.json); });
    });
    CLI::App *out = leaf(dac, "out", "Set a channel's output (channel -1: all)", a);
    out->add_option("CH", a.channel, "Channel -1..3")->required();
    out->add_option("VOLTS", a.volts, "Volts")->required();
    out->callback([&] {
        const auto channel = static_cast<int32_t>(parseInteger(a.channel, "CH", -1, 3));
        if (!std::isfinite(a.volts))
            throw CLI::ValidationError("VOLTS", "must be a finite number of volts");
        const double volts = a.volts;
        action = onDevice(
            a.host,
            [&, channel, volts](uint32_t h) { return setOutput(h, channel, volts, a.json); });
    });
    leaf(dac, "enable", "Enable the outputs", a)->callback([&] {
        action = onDevice(a.host, [&](uint32_t h) { return enableOutputs(h, a.json); });
    });

    CLI::App *pingCommand =
        leaf(&app, "ping", "Round-trip times, measured as timed DIO_ReadAll calls", a);
    pingCommand->add_option("HOST", a.host, "Host text")->required();
    pingCommand->add_option("COUNT", a.count, "Number of round trips, 1-100000");
    pingCommand->add_option("--interval", a.intervalMs, "Pause between round trips in ms");
    pingCommand->callback([&] {
        const auto count = static_cast<unsigned>(parseInteger(a.count, "COUNT", 1, 100000));
        const auto interval =
            static_cast<unsigned>(parseInteger(a.intervalMs, "--interval", 0, 3600000));
        action = onDevice(a.host, [&, count, interval](uint32_t h) {
            return ping(h, a.host, count, interval, a.json);
        });
    });

    const KeyCommands keys(app);

    try {
        app.parse(argc, argv);
        checkCommandWords(app);
        if (keys.parsed())
            return keys.run();
    } catch (const CLI::ParseError &e) {
        // --help is a ParseError too, and exits 0.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    return action ? action() : kExitUsage;
}

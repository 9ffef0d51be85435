#include "WordCommands.h"

#include "CommandLine.h"
#include "Numbers.h"
#include "Olvane.h"
#include "Report.h"
#include "Session.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

// Both reads share one path: which selects the library call, the name given on failure and the
// JSON key, so these three must stay in step.
int readWord(uint32_t handle, WordRead which, bool json) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t word = 0;
    const bool direction = which == WordRead::Direction;
    const uint32_t result =
        direction ? DIO_ReadDirection(handle, &length, &word) : DIO_ReadAll(handle, &length, &word);
    if (result != 0)
        return fail(result, direction ? "DIO_ReadDirection" : "DIO_ReadAll");
    if (json)
        printJson({{direction ? "directions" : "levels", word}});
    else
        printLine(wordText(word));
    return 0;
}

int writeLatch(uint32_t handle, uint32_t data, bool json) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    if (const uint32_t result = DIO_WriteAll(handle, &length, &data); result != 0)
        return fail(result, "DIO_WriteAll");
    // The device keeps the bits of its lines and ignores the rest.
    if (json)
        printJson({{"latch", data & olvane::protocol::kLineMask}});
    return 0;
}

int configureLines(uint32_t handle, uint32_t data, uint32_t direction, bool json) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    if (const uint32_t result = DIO_Configure(handle, &length, &data, &direction); result != 0)
        return fail(result, "DIO_Configure");
    if (json) {
        printJson({{"latch", data & olvane::protocol::kLineMask},
                   {"directions", direction & olvane::protocol::kLineMask}});
    }
    return 0;
}

// Needs count of at least 1, since the minimum and maximum are read from a non-empty list. The
// first failed read ends the run without a summary, though text lines already printed remain.
int ping(uint32_t handle, const std::string &host, unsigned count, unsigned intervalMs, bool json) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (unsigned i = 1; i <= count; ++i) {
        // Pauses fall only between rounds: 4 rounds at 200 ms sleep three times, 600 ms in all,
        // and no pause enters a measured time.
        if (i > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        uint32_t length = OLVANE_LINE_WORD_SIZE;
        uint32_t levels = 0;
        const auto start = Clock::now();
        const uint32_t result = DIO_ReadAll(handle, &length, &levels);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (result != 0)
            return fail(result, "DIO_ReadAll");
        times.push_back(ms);
        if (!json) {
            char text[128];
            std::snprintf(text, sizeof text, "%s: seq=%u time=%.3f ms", host.c_str(), i, ms);
            printLine(text);
        }
    }
    const double min = *std::min_element(times.begin(), times.end());
    const double max = *std::max_element(times.begin(), times.end());
    // The 0.0 start keeps the sum in double; an integer 0 would drop fractions at each step. Times
    // of 1, 2 and 6 ms average 3.
    const double avg = std::accumulate(times.begin(), times.end(), 0.0) / times.size();
    if (json) {
        printJson({{"host", host},
                   {"times_ms", times},
                   {"min_ms", min},
                   {"avg_ms", avg},
                   {"max_ms", max}});
        return 0;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%zu round trips: min %.3f ms, avg %.3f ms, max %.3f ms",
                  times.size(), min, avg, max);
    printLine(text);
    return 0;
}

namespace {

struct WordArguments {
    std::string word;
    std::string data;
    std::string direction;
};

// Defaults are text so that they pass through the same range checks as typed values.
struct PingArguments {
    std::string count = "4";
    std::string intervalMs = "200";
};

} // namespace

void addWordCommands(CommandLine &cli, CLI::App &dio) {
    auto &a = cli.keep<WordArguments>();
    // cli.json is read when the device function runs, so it reflects the parsed flag rather than
    // its value at registration.
    cli.leaf(&dio, "dir", "Print the direction word (1 = input, 0 = output)")->callback([&] {
        cli.onDevice([&](uint32_t h) { return readWord(h, WordRead::Direction, cli.json); });
    });
    cli.leaf(&dio, "read", "Print the line levels")->callback([&] {
        cli.onDevice([&](uint32_t h) { return readWord(h, WordRead::Levels, cli.json); });
    });
    CLI::App *write = cli.leaf(&dio, "write", "Set the output latch");
    write->add_option("WORD", a.word, "Data word")->required();
    write->callback([&] {
        const uint32_t data = parseWord(a.word, "WORD");
        // data is copied because it is local to this callback; the device function then does not
        // depend on that local's lifetime.
        cli.onDevice([&, data](uint32_t h) { return writeLatch(h, data, cli.json); });
    });
    CLI::App *config = cli.leaf(&dio, "config", "Set the data and direction words");
    config->add_option("DATA", a.data, "Data word")->required();
    config->add_option("DIR", a.direction, "Direction word (1 = input, 0 = output)")->required();
    config->callback([&] {
        // Both words are parsed before onDevice is called, so a bad DIR cannot leave DATA already
        // applied.
        const uint32_t data = parseWord(a.data, "DATA");
        const uint32_t direction = parseWord(a.direction, "DIR");
        cli.onDevice([&, data, direction](uint32_t h) {
            return configureLines(h, data, direction, cli.json);
        });
    });
}

void addPingCommand(CommandLine &cli) {
    auto &a = cli.keep<PingArguments>();
    CLI::App *command =
        cli.leaf(&cli.app(), "ping", "Round-trip times, measured as timed DIO_ReadAll calls");
    command->add_option("HOST", cli.host, "Host text")->required();
    command->add_option("COUNT", a.count, "Number of round trips, 1-100000");
    command->add_option("--interval", a.intervalMs, "Pause between round trips in ms");
    command->callback([&] {
        // The bounds keep ping's count above zero and make both casts to unsigned lossless; an
        // interval of 0 is allowed and means no pause.
        const auto count = static_cast<unsigned>(parseInteger(a.count, "COUNT", 1, 100000));
        const auto interval =
            static_cast<unsigned>(parseInteger(a.intervalMs, "--interval", 0, 3600000));
        cli.onDevice([&, count, interval](uint32_t h) {
            return ping(h, cli.host, count, interval, cli.json);
        });
    });
}

// olvane: scripting devices from a terminal, through libOlvane.so.1 itself.
#include "ErrorNames.h"
#include "KeyCommands.h"
#include "Olvane.h"
#include "winkernel.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLineWordSize = 4;
// Room for about 3,000 devices, so the usual scan needs one call; a longer list
// costs a second call, which the library serves from the first one's scan.
constexpr uint32_t kFirstScanBuffer = 64 << 10;

// Exit codes: 0 done, 1 the device or network failed, 2 the command line is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(uint32_t code, const char *call) {
    std::fprintf(stderr, "olvane: %s from %s\n", describeError(code).c_str(), call);
    return kExitFailure;
}

// An integer typed as decimal or as hex after 0x. A leading zero is refused:
// some tools read 010 as octal 8, others as decimal 10, and a word sent to a
// device must not depend on which one the user had in mind.
long long parseInteger(const std::string &text, const char *name, long long min, long long max) {
    const auto wrong = [&](const std::string &why) {
        return CLI::ValidationError(name, "'" + text + "' " + why);
    };
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative) {
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    const char *end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude, base);
    if (digits.empty() || ptr != end || ec == std::errc::invalid_argument) {
        throw wrong("is not a number (decimal, or hex with 0x)");
    }
    if (base == 10 && digits.size() > 1 && digits.front() == '0') {
        throw wrong("has a leading zero; type decimal without it, or hex with 0x");
    }
    constexpr unsigned long long kLargest = 1ull << 62; // far past every range asked for
    if (ec == std::errc::result_out_of_range || magnitude > kLargest) {
        magnitude = kLargest;
    }
    const long long value =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < min || value > max) {
        throw wrong("is outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

uint32_t parseWord(const std::string &text, const char *name) {
    return static_cast<uint32_t>(parseInteger(text, name, 0, 0xFFFFFFFFll));
}

void printWord(uint32_t word) {
    std::printf("0x%08" PRIX32 "\n", word);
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
};

enum class Action {
    Scan,
    DioDirection,
    DioRead,
    DioWrite,
    DioConfigure,
    DacRange,
    DacOut,
    DacEnable,
    Ping
};

// A command whose every argument has been checked: running it calls the library.
struct Command {
    Action action = Action::Scan;
    std::string host;
    uint32_t data = 0;
    uint32_t direction = 0;
    int32_t channel = 0;
    double volts = 0;
    unsigned count = 0;
    unsigned intervalMs = 0;
};

int scan() {
    std::vector<char> buffer(kFirstScanBuffer);
    for (;;) {
        uint32_t required = 0;
        const uint32_t result =
            ScanForDevicesA(static_cast<uint32_t>(buffer.size()), buffer.data(), &required);
        if (result != 0)
            return fail(result, "ScanForDevicesA");
        if (required <= buffer.size()) {
            std::fwrite(buffer.data(), 1, required, stdout);
            return 0;
        }
        buffer.assign(static_cast<size_t>(required) * 2, '\0');
    }
}

// Round trips are timed DIO_ReadAll calls: the library exports only its ten calls.
int ping(uint32_t handle, const Command &c) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (unsigned i = 1; i <= c.count; ++i) {
        if (i > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.intervalMs));
        uint32_t length = kLineWordSize;
        uint32_t levels = 0;
        const auto start = Clock::now();
        const uint32_t result = DIO_ReadAll(handle, &length, &levels);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (result != 0)
            return fail(result, "DIO_ReadAll");
        times.push_back(ms);
        std::printf("%s: seq=%u time=%.3f ms\n", c.host.c_str(), i, ms);
        std::fflush(stdout);
    }
    double sum = 0;
    for (const double t : times)
        sum += t;
    std::printf("%zu round trips: min %.3f ms, avg %.3f ms, max %.3f ms\n", times.size(),
                *std::min_element(times.begin(), times.end()), sum / times.size(),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

// One call on a connected device.
int call(uint32_t handle, const Command &c) {
    uint32_t length = kLineWordSize;
    uint32_t word = c.data;
    uint32_t direction = c.direction;
    uint32_t result = 0;
    switch (c.action) {
    case Action::DioDirection:
    case Action::DioRead: {
        const bool dir = c.action == Action::DioDirection;
        result =
            dir ? DIO_ReadDirection(handle, &length, &word) : DIO_ReadAll(handle, &length, &word);
        if (result != 0)
            return fail(result, dir ? "DIO_ReadDirection" : "DIO_ReadAll");
        printWord(word);
        return 0;
    }
    case Action::DioWrite:
        result = DIO_WriteAll(handle, &length, &word);
        return result != 0 ? fail(result, "DIO_WriteAll") : 0;
    case Action::DioConfigure:
        result = DIO_Configure(handle, &length, &word, &direction);
        return result != 0 ? fail(result, "DIO_Configure") : 0;
    case Action::DacRange: {
        double low = 0;
        double high = 0;
        result = DAC_GetRange(handle, c.channel, 0, &low, &high);
        if (result != 0)
            return fail(result, "DAC_GetRange");
        std::printf("%g %g\n", low, high);
        return 0;
    }
    case Action::DacOut:
        result = DAC_OutputV(handle, c.channel, c.volts);
        return result != 0 ? fail(result, "DAC_OutputV") : 0;
    case Action::DacEnable:
        result = DAC_Enable(handle);
        return result != 0 ? fail(result, "DAC_Enable") : 0;
    case Action::Ping:
        return ping(handle, c);
    case Action::Scan: // run() scans without a connection
        break;
    }
    return 0;
}

// Every path after a successful ConnectA ends in Disconnect, whatever the call did.
int run(const Command &c) {
    if (c.action == Action::Scan)
        return scan();
    struct Connection {
        uint32_t handle;
        ~Connection() {
            if (handle != 0)
                Disconnect(handle);
        }
    } connection{ConnectA(c.host.c_str(), 0)};
    if (connection.handle == 0) {
        explainKeyFailure(GetLastError());
        return fail(GetLastError(), "ConnectA");
    }
    return call(connection.handle, c);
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
    for (size_t i = 0; i < commands.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
    }
    if (wordGiven)
        throw CLI::ValidationError("unknown command '" + extras.front() + "'; " + where +
                                   " takes " + names);
    throw CLI::ValidationError(where + " needs a command: " + names);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Talks to Olvane devices through libOlvane.so.1. Words are shown as hex "
                 "with 0x; numbers are typed in decimal or in hex with 0x (a leading zero "
                 "is refused: 010 could mean 8 or 10). Every argument is checked before "
                 "anything is sent. Exit status: 0 done, 1 the device or the network "
                 "failed (the error code and its name are printed), 2 a wrong command line."};
    app.set_version_flag("--version", "olvane " OLVANE_VERSION);
    // One command at each level; checkCommandWords says which are missing or wrong.
    app.require_subcommand(0, 1)->allow_extras();
    Arguments a;

    CLI::App *scanCommand =
        app.add_subcommand("scan", "List the devices that answer a network scan");

    CLI::App *dioCommand = app.add_subcommand("dio", "Digital lines: bit i is line i");
    dioCommand->add_option("HOST", a.host, "Host text, e.g. 127.0.0.1:47800")->required();
    dioCommand->require_subcommand(0, 1)->allow_extras();
    CLI::App *dioDir =
        dioCommand->add_subcommand("dir", "Print the direction word (1 = input, 0 = output)");
    CLI::App *dioRead = dioCommand->add_subcommand("read", "Print the line levels");
    CLI::App *dioWrite = dioCommand->add_subcommand("write", "Set the output latch");
    dioWrite->add_option("WORD", a.word, "Data word")->required();
    CLI::App *config = dioCommand->add_subcommand("config", "Set the data and direction words");
    config->add_option("DATA", a.data, "Data word")->required();
    config->add_option("DIR", a.direction, "Direction word (1 = input, 0 = output)")->required();

    CLI::App *dacCommand = app.add_subcommand("dac", "Analog outputs, channels 0-3");
    dacCommand->add_option("HOST", a.host, "Host text")->required();
    dacCommand->require_subcommand(0, 1)->allow_extras();
    CLI::App *dacRange =
        dacCommand->add_subcommand("range", "Print a channel's range in volts: LOW HIGH");
    dacRange->add_option("CH", a.channel, "Channel 0-3")->required();
    CLI::App *dacOut =
        dacCommand->add_subcommand("out", "Set a channel's output (channel -1: all)");
    dacOut->add_option("CH", a.channel, "Channel -1..3")->required();
    dacOut->add_option("VOLTS", a.volts, "Volts")->required();
    CLI::App *dacEnable = dacCommand->add_subcommand("enable", "Enable the outputs");

    CLI::App *pingCommand = app.add_subcommand(
        "ping", "Round-trip times, measured as timed DIO_ReadAll calls (the library exports "
                "no separate echo call)");
    pingCommand->add_option("HOST", a.host, "Host text")->required();
    pingCommand->add_option("COUNT", a.count, "Number of round trips, 1-100000");
    pingCommand->add_option("--interval", a.intervalMs, "Pause between round trips in ms");
    const KeyCommands keys(app);

    Command c;
    try {
        app.parse(argc, argv);
        checkCommandWords(app);
        if (keys.parsed())
            return keys.run();
        c.host = a.host;
        // Channels beyond the device's own are the device's to refuse; the
        // tool only keeps them within what the call can carry.
        constexpr long long kChannelMin = INT32_MIN;
        constexpr long long kChannelMax = INT32_MAX;
        if (scanCommand->parsed()) {
            c.action = Action::Scan;
        } else if (dioDir->parsed()) {
            c.action = Action::DioDirection;
        } else if (dioRead->parsed()) {
            c.action = Action::DioRead;
        } else if (dioWrite->parsed()) {
            c.action = Action::DioWrite;
            c.data = parseWord(a.word, "WORD");
        } else if (config->parsed()) {
            c.action = Action::DioConfigure;
            c.data = parseWord(a.data, "DATA");
            c.direction = parseWord(a.direction, "DIR");
        } else if (dacRange->parsed()) {
            c.action = Action::DacRange;
            c.channel =
                static_cast<int32_t>(parseInteger(a.channel, "CH", kChannelMin, kChannelMax));
        } else if (dacOut->parsed()) {
            c.action = Action::DacOut;
            c.channel =
                static_cast<int32_t>(parseInteger(a.channel, "CH", kChannelMin, kChannelMax));
            c.volts = a.volts;
        } else if (dacEnable->parsed()) {
            c.action = Action::DacEnable;
        } else {
            c.action = Action::Ping;
            c.count = static_cast<unsigned>(parseInteger(a.count, "COUNT", 1, 100000));
            c.intervalMs =
                static_cast<unsigned>(parseInteger(a.intervalMs, "--interval", 0, 3600000));
        }
    } catch (const CLI::ParseError &e) {
        // --help is a ParseError too, and exits 0.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    return run(c);
}

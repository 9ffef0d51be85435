// olvane: scripting devices from a terminal, through libOlvane.so.1 itself.
#include "ErrorNames.h"
#include "Olvane.h"
#include "winkernel.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLineWordSize = 4;
// Room for about 3,000 devices, so the usual scan needs one call; a longer list
// costs a second call, which the library serves from the first one's scan.
constexpr uint32_t kFirstScanBuffer = 64 << 10;

int fail(uint32_t code, const char *call) {
    std::fprintf(stderr, "olvane: %s from %s\n", describeError(code).c_str(), call);
    return 1;
}

// Parses a 32-bit word given in hex with 0x, or in decimal.
uint32_t parseWord(const std::string &text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
        throw CLI::ValidationError("WORD", "'" + text + "' is not a number");
    }
    if (used != text.size() || value > 0xFFFFFFFFull || text.front() == '-')
        throw CLI::ValidationError("WORD", "'" + text + "' is not a 32-bit word");
    return static_cast<uint32_t>(value);
}

void printWord(uint32_t word) {
    std::printf("0x%08" PRIX32 "\n", word);
}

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

// Connects, runs body with the handle, disconnects.
template <typename Body> int withDevice(const std::string &host, Body &&body) {
    const uint32_t handle = ConnectA(host.c_str(), 0);
    if (handle == 0)
        return fail(GetLastError(), "ConnectA");
    const int status = body(handle);
    Disconnect(handle);
    return status;
}

struct Options {
    std::string host;
    std::string word;
    std::string data;
    std::string direction;
    int channel = 0;
    double volts = 0;
    unsigned count = 4;
    unsigned intervalMs = 200;
};

int dio(CLI::App &command, const Options &o) {
    return withDevice(o.host, [&](uint32_t handle) {
        uint32_t length = kLineWordSize;
        if (command.got_subcommand("dir") || command.got_subcommand("read")) {
            const bool dir = command.got_subcommand("dir");
            uint32_t word = 0;
            const uint32_t result = dir ? DIO_ReadDirection(handle, &length, &word)
                                        : DIO_ReadAll(handle, &length, &word);
            if (result != 0)
                return fail(result, dir ? "DIO_ReadDirection" : "DIO_ReadAll");
            printWord(word);
            return 0;
        }
        if (command.got_subcommand("write")) {
            uint32_t word = parseWord(o.word);
            const uint32_t result = DIO_WriteAll(handle, &length, &word);
            return result != 0 ? fail(result, "DIO_WriteAll") : 0;
        }
        uint32_t data = parseWord(o.data);
        uint32_t direction = parseWord(o.direction);
        const uint32_t result = DIO_Configure(handle, &length, &data, &direction);
        return result != 0 ? fail(result, "DIO_Configure") : 0;
    });
}

int dac(CLI::App &command, const Options &o) {
    return withDevice(o.host, [&](uint32_t handle) {
        if (command.got_subcommand("range")) {
            double low = 0;
            double high = 0;
            const uint32_t result = DAC_GetRange(handle, o.channel, 0, &low, &high);
            if (result != 0)
                return fail(result, "DAC_GetRange");
            std::printf("%g %g\n", low, high);
            return 0;
        }
        if (command.got_subcommand("out")) {
            const uint32_t result = DAC_OutputV(handle, o.channel, o.volts);
            return result != 0 ? fail(result, "DAC_OutputV") : 0;
        }
        const uint32_t result = DAC_Enable(handle);
        return result != 0 ? fail(result, "DAC_Enable") : 0;
    });
}

// The library exports only its ten calls, so a round trip is a timed DIO_ReadAll.
int ping(const Options &o) {
    return withDevice(o.host, [&](uint32_t handle) {
        using Clock = std::chrono::steady_clock;
        std::vector<double> times;
        for (unsigned i = 1; i <= o.count; ++i) {
            if (i > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(o.intervalMs));
            uint32_t length = kLineWordSize;
            uint32_t levels = 0;
            const auto start = Clock::now();
            const uint32_t result = DIO_ReadAll(handle, &length, &levels);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (result != 0)
                return fail(result, "DIO_ReadAll");
            times.push_back(ms);
            std::printf("%s: seq=%u time=%.3f ms\n", o.host.c_str(), i, ms);
            std::fflush(stdout);
        }
        if (!times.empty()) {
            double sum = 0;
            for (const double t : times)
                sum += t;
            std::printf("%zu round trips: min %.3f ms, avg %.3f ms, max %.3f ms\n", times.size(),
                        *std::min_element(times.begin(), times.end()), sum / times.size(),
                        *std::max_element(times.begin(), times.end()));
        }
        return 0;
    });
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Talks to Olvane devices through libOlvane.so.1. Words are shown as hex "
                 "with 0x and may be given in hex (0x...) or decimal. On failure it prints "
                 "the error code and its name and exits with status 1."};
    app.require_subcommand(1);
    Options o;

    CLI::App *scanCommand =
        app.add_subcommand("scan", "List the devices that answer a network scan");

    CLI::App *dioCommand = app.add_subcommand("dio", "Digital lines: bit i is line i");
    dioCommand->add_option("HOST", o.host, "Host text, e.g. 127.0.0.1:47800")->required();
    dioCommand->require_subcommand(1);
    dioCommand->add_subcommand("dir", "Print the direction word (1 = input, 0 = output)");
    dioCommand->add_subcommand("read", "Print the line levels");
    dioCommand->add_subcommand("write", "Set the output latch")
        ->add_option("WORD", o.word, "Data word")
        ->required();
    CLI::App *config = dioCommand->add_subcommand("config", "Set the data and direction words");
    config->add_option("DATA", o.data, "Data word")->required();
    config->add_option("DIR", o.direction, "Direction word (1 = input, 0 = output)")->required();

    CLI::App *dacCommand = app.add_subcommand("dac", "Analog outputs, channels 0-3");
    dacCommand->add_option("HOST", o.host, "Host text")->required();
    dacCommand->require_subcommand(1);
    dacCommand->add_subcommand("range", "Print a channel's range in volts: LOW HIGH")
        ->add_option("CH", o.channel, "Channel 0-3")
        ->required();
    CLI::App *out = dacCommand->add_subcommand("out", "Set a channel's output (channel -1: all)");
    out->add_option("CH", o.channel, "Channel -1..3")->required();
    out->add_option("VOLTS", o.volts, "Volts")->required();
    dacCommand->add_subcommand("enable", "Enable the outputs");

    CLI::App *pingCommand = app.add_subcommand(
        "ping", "Round-trip times, measured as timed DIO_ReadAll calls (the library exports "
                "no separate echo call)");
    pingCommand->add_option("HOST", o.host, "Host text")->required();
    pingCommand->add_option("COUNT", o.count, "Number of round trips")
        ->check(CLI::Range(1u, 100000u));
    pingCommand->add_option("--interval", o.intervalMs, "Pause between round trips in ms");

    try {
        app.parse(argc, argv);
        if (scanCommand->parsed())
            return scan();
        if (dioCommand->parsed())
            return dio(*dioCommand, o);
        if (dacCommand->parsed())
            return dac(*dacCommand, o);
        return ping(o);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
}

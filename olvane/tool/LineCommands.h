// The commands on single lines: get, set (a masked write, or with --output a
// masked configure), input and watch (waits for changes on the device rather
// than polling it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CommandLine;
namespace CLI {
class App;
}

struct LineSetting {
    unsigned line = 0;
    bool level = false;
};

// "3=1" -> line 3 high. Throws CLI::ValidationError.
LineSetting parseSetting(const std::string &text);
// Each setting as parseSetting reads it, each line once: "3=1 3=0" would
// leave the user guessing which one is set.
std::vector<LineSetting> parseSettings(const std::vector<std::string> &texts);

int getLines(uint32_t handle, const std::vector<unsigned> &lines, bool json);
// 0 when every line named is an output; else the failure, reported as
// "line 8 is an input; nothing was <done>" (or the read's error).
int checkOutputs(uint32_t handle, const std::vector<LineSetting> &settings, const char *done);
// Refuses, before writing anything, when a named line is an input.
int setLines(uint32_t handle, const std::vector<LineSetting> &settings, bool json);
// Makes the lines outputs at their levels, inputs included, in one
// DIO_ConfigureMasked that leaves the other lines alone.
int makeOutputs(uint32_t handle, const std::vector<LineSetting> &settings, bool json);
// Makes the lines inputs (their latch bits cleared) in one DIO_ConfigureMasked.
int makeInputs(uint32_t handle, const std::vector<unsigned> &lines, bool json);

struct WatchOptions {
    std::vector<unsigned> lines; // empty: all 16
    unsigned count = 0;          // changes to print; 0: no limit
    double seconds = 0;          // how long to watch; 0: no limit
    bool monotonic = false;      // times as monotonic seconds rather than ISO 8601
    bool json = false;
};

// Prints one line per change of a watched line until the count, the
// duration or SIGINT/SIGTERM, then disconnects and returns 0.
int watchLines(uint32_t handle, const WatchOptions &options);

// Adds get, set, input and watch to dio.
void addLineCommands(CommandLine &cli, CLI::App &dio);

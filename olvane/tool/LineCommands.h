// The commands on single lines: get, set (a masked write) and watch (waits
// for changes on the device rather than polling it).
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

int getLines(uint32_t handle, const std::vector<unsigned> &lines, bool json);
// Refuses, before writing anything, when a named line is an input.
int setLines(uint32_t handle, const std::vector<LineSetting> &settings, bool json);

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

// Adds get, set and watch to dio.
void addLineCommands(CommandLine &cli, CLI::App &dio);

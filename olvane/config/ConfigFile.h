// The --config option of olvane-device and olvane-mqtt: a TOML file, bounded
// before it is parsed and held to the rules of the command line.
#pragma once

#include <cstddef>
#include <string>

namespace CLI {
class App;
}

namespace olvane::config {

// A configuration is a page or two; past these bounds it is refused, before
// the TOML parser sees it (whose memory grows with the square of the nesting).
constexpr size_t kMaxConfigBytes = 64 << 10;
constexpr size_t kMaxConfigNesting = 8; // tables and dotted keys, levels deep

// Adds --config FILE to app, described by `help`. Without --config,
// `defaultPath` is read and must exist; with no default no file is read.
//
// FILE must be a regular file (a FIFO or /dev/zero is refused before it is
// opened) of at most kMaxConfigBytes, nested at most kMaxConfigNesting deep. A
// value must have the form the command line gives it: a number option takes a
// TOML number, not a string, and an option of one value takes no array; an
// option of a subcommand is held to the same under the table of its name.
// Breaking any of these is a usage error (a CLI::ParseError) naming the file
// or the key. Keys no option knows are the app's to refuse
// (allow_config_extras).
void addConfigOption(CLI::App &app, const std::string &help, const std::string &defaultPath = {});

} // namespace olvane::config

// The one way the programs read a number typed in decimal: the tool's volts
// and seconds, olvane-device's options and their config file keys. One text
// means one number to every tool: no hex, octal, plus sign, spaces,
// underscores, nan or inf, and no leading zero (010 is 8 to some tools).
#pragma once

#include <CLI/CLI.hpp>

#include <string_view>

namespace olvane::cli {

// -?(D+(.D*)?|.D+)([eE][-+]?D+)? over ASCII digits D, all of `text`; a
// leading zero is the caller's to refuse (hasLeadingZero), with its own words.
bool isDecimalForm(std::string_view text);

// A zero before another digit at the start, after an optional minus: 010, -01.5.
bool hasLeadingZero(std::string_view text);

// -?D+ without a leading zero: an integer as a user types it.
bool isDecimalInteger(std::string_view text);

// A finite number of isDecimalForm without a leading zero, or false.
bool parseDecimalNumber(std::string_view text, double &value);

// The check of an integer option (and its key in a config file): the text
// is isDecimalInteger, or the option is a usage error that says so.
extern const CLI::Validator DecimalInteger;

} // namespace olvane::cli

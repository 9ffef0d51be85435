// Numbers typed on the command line, checked before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An integer typed as decimal or as hex after 0x, within min..max. A leading
// zero is refused: some tools read 010 as octal 8, others as decimal 10, and a
// word sent to a device must not depend on which one the user had in mind.
// Throws CLI::ValidationError naming `name`.
long long parseInteger(const std::string &text, const char *name, long long min, long long max);

// A 32-bit word; the device keeps the bits of its lines.
uint32_t parseWord(const std::string &text, const char *name);

// A line number 0..15, or the name the device gives the line (DeviceNames.h).
unsigned parseLine(const std::string &text, const char *name);

// A channel number min..3 (min 0, or -1 for every channel), or the name the
// device gives the channel.
int32_t parseChannel(const std::string &text, const char *name, int32_t min);

// Line numbers 0..15, each as parseLine reads it.
std::vector<unsigned> parseLines(const std::vector<std::string> &texts, const char *name);

// A finite decimal number (volts, seconds): an optional minus, ASCII digits
// with an optional point and exponent, as -2.5, .5 or 1e-3. No plus sign,
// hex, underscores, spaces, nan or inf, and no leading zero before another
// digit, so one text means one number to every tool. Throws
// CLI::ValidationError naming `name`; `unit` says what is wanted ("volts").
double parseDecimal(const std::string &text, const char *name, const char *unit);

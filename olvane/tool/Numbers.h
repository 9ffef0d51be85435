// Numbers typed on the command line, checked before anything is sent.
#pragma once

#include <cstdint>
#include <string>

// An integer typed as decimal or as hex after 0x, within min..max. A leading
// zero is refused: some tools read 010 as octal 8, others as decimal 10, and a
// word sent to a device must not depend on which one the user had in mind.
// Throws CLI::ValidationError naming `name`.
long long parseInteger(const std::string &text, const char *name, long long min, long long max);

uint32_t parseWord(const std::string &text, const char *name);

// A line number 0..15.
unsigned parseLine(const std::string &text, const char *name);

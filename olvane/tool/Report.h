// What the tool prints: results as text or as one JSON document, and failures
// with their code, its name and what they mean.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// Exit codes: 0 done, 1 the device or network failed, 2 the command line is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "olvane: error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA: nothing
// listens on that port: ..." on stderr; returns kExitFailure.
int fail(uint32_t code, const char *call);
// The same with the meaning given, for what the tool knows beyond the code.
int fail(uint32_t code, const char *call, const std::string &meaning);
// "olvane: <message>" on stderr; returns kExitFailure.
int failWith(const std::string &message);
// "olvane: <message>" on stderr, the run goes on.
void warn(const std::string &message);

// One JSON document a line on stdout, flushed (a watch prints one per change).
void printJson(const nlohmann::json &document);
// One line of text on stdout, flushed.
void printLine(const std::string &text);
// "0x0000FFFF".
std::string wordText(uint32_t word);

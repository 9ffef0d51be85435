// What the tool prints: results as text or as one JSON document, and failures
// with their code, its name and what they mean.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// Exit codes: 0 done, 1 the device or network failed, 2 the command line is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// With --json every failure and warning is one JSON document a line on
// stderr ({"error": {...}}, {"warning": {...}}), so a script reads both
// streams the same way. Set once, before anything is reported.
void reportAsJson(bool json);
// True when the command line holds --json anywhere before a "--".
bool jsonAsked(int argc, const char *const *argv);
// What reportAsJson was told: results too are then JSON.
bool reportingAsJson();

// "olvane: error 1225 (ERROR_CONNECTION_REFUSED) from ConnectA: nothing
// listens on that port: ..." on stderr; returns kExitFailure.
int fail(uint32_t code, const char *call);
// The same with the meaning given, for what the tool knows beyond the code.
int fail(uint32_t code, const char *call, const std::string &meaning);
// "olvane: <message>" on stderr, or with --json {"error": {"code": ...,
// "name": ..., "message": ...}}: a failure the tool finds itself, with the
// code of the table that says it best; returns kExitFailure.
int failWith(uint32_t code, const std::string &message);
// The code for a failure of the tool's own file work: an errno, or the
// refusal of a secret file (a mode or owner unsafe for a secret).
uint32_t codeOfFileFailure(int error);
// "olvane: <message>" on stderr, the run goes on.
void warn(const std::string &message);

// A wrong command line: "olvane: <message>" and "olvane: see <help>" on
// stderr, or with --json {"error": {"code": 87, "name":
// "ERROR_INVALID_PARAMETER", "message": ..., "usage": true, "help": ...}};
// returns kExitUsage.
int usageError(const std::string &message, const std::string &help);

// One JSON document a line on stdout, flushed (a watch prints one per change).
void printJson(const nlohmann::json &document);
// One line of text on stdout, flushed.
void printLine(const std::string &text);
// A 16-line word: "0x00FF".
std::string wordText(uint32_t word);

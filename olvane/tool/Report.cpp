#include "Report.h"

#include "protocol/ErrorCodes.h"
#include "protocol/ErrorNames.h"
#include "secret/Secret.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace {

bool asJson = false;

void printError(const nlohmann::json &document) {
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

void reportAsJson(bool json) {
    asJson = json;
}

bool reportingAsJson() {
    return asJson;
}

bool jsonAsked(int argc, const char *const *argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--")
            return false;
        if (word == "--json")
            return true;
    }
    return false;
}

int fail(uint32_t code, const char *call) {
    return fail(code, call, explainError(code, call));
}

int fail(uint32_t code, const char *call, const std::string &meaning) {
    if (asJson) {
        printError({{"error",
                     {{"code", code},
                      {"name", errorName(code)},
                      {"message", meaning.empty() ? describeError(code) : meaning},
                      {"call", call}}}});
        return kExitFailure;
    }
    std::fprintf(stderr, "olvane: %s from %s%s%s\n", describeError(code).c_str(), call,
                 meaning.empty() ? "" : ": ", meaning.c_str());
    return kExitFailure;
}

int failWith(uint32_t code, const std::string &message) {
    if (asJson)
        printError({{"error", {{"code", code}, {"name", errorName(code)}, {"message", message}}}});
    else
        std::fprintf(stderr, "olvane: %s\n", message.c_str());
    return kExitFailure;
}

uint32_t codeOfFileFailure(int error) {
    switch (error) {
    case olvane::secret::kUnsafeFile:
    case EACCES:
    case EPERM:
        return olvane::code::AccessDenied;
    case ENOMEM:
        return olvane::code::NotEnoughMemory;
    case EMFILE:
    case ENFILE:
        return olvane::code::TooManyOpenFiles;
    default:
        return olvane::code::GenFailure;
    }
}

void warn(const std::string &message) {
    if (asJson)
        printError({{"warning", {{"message", message}}}});
    else
        std::fprintf(stderr, "olvane: %s\n", message.c_str());
}

int usageError(const std::string &message, const std::string &help) {
    if (asJson)
        printError({{"error",
                     {{"code", olvane::code::InvalidParameter},
                      {"name", errorName(olvane::code::InvalidParameter)},
                      {"message", message},
                      {"usage", true},
                      {"help", help}}}});
    else
        std::fprintf(stderr, "olvane: %s\nolvane: see %s\n", message.c_str(), help.c_str());
    return kExitUsage;
}

void printJson(const nlohmann::json &document) {
    printLine(document.dump());
}

void printLine(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string wordText(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04" PRIX32, word);
    return text;
}

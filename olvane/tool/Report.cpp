#include "Report.h"

#include "ErrorNames.h"

#include <cinttypes>
#include <cstdio>

int fail(uint32_t code, const char *call) {
    return fail(code, call, explainError(code, call));
}

int fail(uint32_t code, const char *call, const std::string &meaning) {
    std::fprintf(stderr, "olvane: %s from %s%s%s\n", describeError(code).c_str(), call,
                 meaning.empty() ? "" : ": ", meaning.c_str());
    return kExitFailure;
}

int failWith(const std::string &message) {
    warn(message);
    return kExitFailure;
}

void warn(const std::string &message) {
    std::fprintf(stderr, "olvane: %s\n", message.c_str());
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
    std::snprintf(text, sizeof text, "0x%08" PRIX32, word);
    return text;
}

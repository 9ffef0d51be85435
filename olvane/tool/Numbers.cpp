#include "Numbers.h"

#include "DecimalNumbers.h"
#include "DeviceNames.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr long long kLastLine = olvane::protocol::kLineCount - 1;

} // namespace

long long parseInteger(const std::string &text, const char *name, long long min, long long max) {
    const auto wrong = [&](const std::string &why) {
        return CLI::ValidationError(name, "'" + text + "' " + why);
    };
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    const char *end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude, base);
    if (digits.empty() || ptr != end || ec == std::errc::invalid_argument)
        throw wrong("is not a number (decimal, or hex with 0x)");
    if (base == 10 && digits.size() > 1 && digits.front() == '0')
        throw wrong("has a leading zero; type decimal without it, or hex with 0x");
    constexpr unsigned long long kLargest = 1ull << 62; // far past every range asked for
    if (ec == std::errc::result_out_of_range || magnitude > kLargest)
        magnitude = kLargest;
    const long long value =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < min || value > max)
        throw wrong("is outside " + std::to_string(min) + ".." + std::to_string(max));
    return value;
}

uint32_t parseWord(const std::string &text, const char *name) {
    return static_cast<uint32_t>(parseInteger(text, name, 0, 0xFFFFFFFFll));
}

unsigned parseLine(const std::string &text, const char *name) {
    if (const auto line = indexOfName(text, name, 0, olvane::protocol::kLineCount))
        return *line;
    return static_cast<unsigned>(parseInteger(text, name, 0, kLastLine));
}

int32_t parseChannel(const std::string &text, const char *name, int32_t min) {
    using namespace olvane::protocol;
    if (const auto channel = indexOfName(text, name, kLineCount, kChannelCount))
        return static_cast<int32_t>(*channel);
    return static_cast<int32_t>(parseInteger(text, name, min, kChannelCount - 1));
}

std::vector<unsigned> parseLines(const std::vector<std::string> &texts, const char *name) {
    std::vector<unsigned> lines;
    for (const std::string &text : texts)
        lines.push_back(parseLine(text, name));
    return lines;
}

double parseDecimal(const std::string &text, const char *name, const char *unit) {
    const double value =
        olvane::cli::isDecimalForm(text) ? std::strtod(text.c_str(), nullptr) : NAN;
    if (!std::isfinite(value))
        throw CLI::ValidationError(name, "'" + text + "' must be a finite number of " + unit +
                                             " in decimal, e.g. -2.5 or 1e-3");
    if (olvane::cli::hasLeadingZero(text))
        throw CLI::ValidationError(name, "'" + text + "' has a leading zero; type it without");
    return value;
}

#include "DecimalNumbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace olvane::cli {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the run of ASCII digits at text[at].
size_t digitsAt(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - at;
}

} // namespace

bool isDecimalForm(std::string_view text) {
    size_t at = text.starts_with('-') ? 1 : 0;
    const size_t whole = digitsAt(text, at);
    at += whole;
    size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = digitsAt(text, at + 1);
        at += 1 + fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        const size_t exponent = digitsAt(text, at);
        if (exponent == 0)
            return false;
        at += exponent;
    }
    return at == text.size();
}

bool hasLeadingZero(std::string_view text) {
    const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    return digits.size() > 1 && digits[0] == '0' && isDigit(digits[1]);
}

bool isDecimalInteger(std::string_view text) {
    const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    return !digits.empty() && digitsAt(digits, 0) == digits.size() && !hasLeadingZero(text);
}

bool parseDecimalNumber(std::string_view text, double &value) {
    if (!isDecimalForm(text) || hasLeadingZero(text))
        return false;
    // strtod after the grammar: it rounds a text too small to zero and too
    // large to inf, which is refused (the programs keep the C locale's point).
    value = std::strtod(std::string(text).c_str(), nullptr);
    return std::isfinite(value);
}

const CLI::Validator DecimalInteger(
    [](std::string &text) -> std::string {
        if (isDecimalInteger(text))
            return {};
        return "'" + text + "' is not a number in decimal: digits, a minus at most, no " +
               (hasLeadingZero(text) ? "leading zero" : "hex, spaces or other signs");
    },
    "");

} // namespace olvane::cli

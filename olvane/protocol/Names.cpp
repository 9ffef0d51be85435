#include "protocol/Names.h"

#include <charconv>
#include <cstdint>

namespace olvane::protocol {

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t point = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// True when the whole text reads as a number: decimal, 0x hex, or volts.
bool readsAsNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return digits.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
    double value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size();
}

} // namespace

std::string nameProblem(std::string_view name) {
    if (name.empty())
        return "a name is not empty";
    if (name.size() > kMaxNameBytes)
        return "a name is at most " + std::to_string(kMaxNameBytes) + " bytes";
    for (size_t at = 0; at < name.size();) {
        const size_t length = sequenceLength(name, at);
        if (length == 0)
            return "a name is UTF-8 text";
        const auto c = static_cast<unsigned char>(name[at]);
        if (length == 1 && (c <= ' ' || c == 0x7F))
            return "a name holds no space or control character";
        if (c == '=')
            return "a name holds no '='";
        at += length;
    }
    if (readsAsNumber(name))
        return "a name is not a number";
    return {};
}

} // namespace olvane::protocol

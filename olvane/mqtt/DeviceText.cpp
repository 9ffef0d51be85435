#include "DeviceText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace olvane::mqtt {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[at], or 0 when it is none
// (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

std::string hexByte(unsigned char c) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    return text;
}

bool idCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// FNV-1a, 32 bits: stable across builds and machines.
uint32_t hashOf(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) {
            out += kReplacement;
            ++at;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const size_t length = sequenceLength(text, at);
        if (length == 0 || c < ' ' || c == 0x7F) {
            out += hexByte(c);
            ++at;
            continue;
        }
        if (c == '\\')
            out += '\\';
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string discoveryId(std::string_view serial) {
    std::string id(serial);
    for (char &c : id)
        if (!idCharacter(c))
            c = '_';
    return id.empty() ? "_" : id;
}

std::string topicId(std::string_view serial) {
    const bool plain = !serial.empty() && std::all_of(serial.begin(), serial.end(), idCharacter);
    return plain ? std::string(serial) : hashedTopicId(serial);
}

std::string hashedTopicId(std::string_view serial) {
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", hashOf(serial));
    return discoveryId(serial) + "-" + hash;
}

} // namespace olvane::mqtt

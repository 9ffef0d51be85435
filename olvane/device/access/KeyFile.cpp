#include "KeyFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace olvane::device {

namespace {

constexpr size_t kMaxNameLength = 64;
constexpr int kMaxKeySessions = 1000;

bool validName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(
               name.begin(), name.end(),
               [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@';
               });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool parseNumber(std::string_view text, int &value) {
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && err == std::errc() && end == text.data() + text.size();
}

// "0-7,12" to a bit mask of numbers below limit.
bool parseRanges(std::string_view text, int limit, uint32_t &mask) {
    mask = 0;
    for (const auto part : split(text, ',')) {
        const size_t dash = part.find('-');
        int low = 0;
        int high = 0;
        if (!parseNumber(part.substr(0, dash), low))
            return false;
        high = low;
        if (dash != std::string_view::npos && !parseNumber(part.substr(dash + 1), high))
            return false;
        if (low < 0 || high >= limit || low > high)
            return false;
        for (int n = low; n <= high; ++n)
            mask |= 1u << n;
    }
    return true;
}

// Applies one NAME=VALUE option; the reason when it is not one.
std::string applyOption(std::string_view option, Key &key) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos)
        return "option '" + std::string(option) + "' is not NAME=VALUE";
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (name == "from") {
        key.from.clear();
        for (const auto part : split(value, ',')) {
            const auto block = parseCidr(part);
            if (!block)
                return "from= wants ADDRESS[/BITS][,...], not '" + std::string(part) + "'";
            key.from.push_back(*block);
        }
        return {};
    }
    if (name == "lines") {
        return parseRanges(value, protocol::kLineCount, key.lines)
                   ? std::string()
                   : "lines= wants numbers 0-15 like 0-7,12";
    }
    if (name == "channels") {
        return parseRanges(value, protocol::kChannelCount, key.channels)
                   ? std::string()
                   : "channels= wants numbers 0-3 like 0,2";
    }
    if (name == "sessions") {
        int n = 0;
        if (!parseNumber(value, n) || n < 1 || n > kMaxKeySessions)
            return "sessions= wants a number from 1 to " + std::to_string(kMaxKeySessions);
        key.sessions = n;
        return {};
    }
    return "unknown option '" + std::string(name) + "'";
}

std::string parseLine(std::string_view line, Key &key) {
    const auto w = words(line);
    if (w.size() < 3)
        return "expected NAME ROLE SECRET [options]";
    if (!validName(w[0]))
        return "a name is 1 to 64 letters, digits or . _ - @";
    key.name = std::string(w[0]);
    if (w[1] == "monitor")
        key.role = Role::Monitor;
    else if (w[1] == "operator")
        key.role = Role::Operator;
    else
        return "the role is monitor or operator, not '" + std::string(w[1]) + "'";
    const auto secret = secret::parseHex(w[2]);
    if (!secret)
        return "the secret is 64 hex digits (olvane key new makes one)";
    key.secret = *secret;
    for (size_t i = 3; i < w.size(); ++i)
        if (auto why = applyOption(w[i], key); !why.empty())
            return why;
    return {};
}

} // namespace

const Key *findKey(const std::vector<Key> &keys, std::string_view name) {
    const auto it =
        std::find_if(keys.begin(), keys.end(), [name](const Key &k) { return k.name == name; });
    return it == keys.end() ? nullptr : &*it;
}

KeyFileResult parseKeyFile(std::string_view text) {
    KeyFileResult result;
    size_t number = 0;
    for (auto line : split(text, '\n')) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (words(line).empty())
            continue;
        Key key;
        std::string why = parseLine(line, key);
        if (why.empty() && findKey(result.keys, key.name))
            why = "the name '" + key.name + "' is used twice";
        if (!why.empty()) {
            result.keys.clear();
            result.error = "line " + std::to_string(number) + ": " + why;
            return result;
        }
        result.keys.push_back(std::move(key));
    }
    return result;
}

std::vector<Key> loadKeyFile(const std::string &path) {
    secret::FileText read = secret::readFile(path, secret::Owners::RootOrSelf);
    if (read.error != 0)
        throw std::runtime_error("key file " + path + ": " + std::strerror(read.error));
    if (!read.text)
        throw std::runtime_error("key file " + read.problem);
    std::string &text = *read.text;
    auto parsed = parseKeyFile(text);
    if (!parsed.error.empty())
        throw std::runtime_error("key file " + path + ", " + parsed.error);
    // The secrets stay in the keys only.
    std::fill(text.begin(), text.end(), '\0');
    return std::move(parsed.keys);
}

} // namespace olvane::device

#include "access/KeyFile.h"

#include "secret/WebPassword.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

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

// Where a line went wrong, by field number: never the field's text.
Failure inField(size_t index, const std::string &why) {
    return {0, "field " + std::to_string(index + 1) + ": " + why};
}

Result<void> applyFrom(std::string_view value, Key &key) {
    if (!key.from.empty())
        return Failure{0, "from= is given twice"};
    for (const auto part : split(value, ',')) {
        const auto block = parseCidr(part);
        if (!block)
            return Failure{0, "from= wants ADDRESS[/BITS][,...]"};
        key.from.push_back(*block);
    }
    return {};
}

// Applies one NAME=VALUE option.
Result<void> applyOption(std::string_view option, Key &key) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos)
        return Failure{0, "an option is NAME=VALUE"};
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (name == "from")
        return applyFrom(value, key);
    if (name == "lines") {
        if (!parseRanges(value, protocol::kLineCount, key.lines))
            return Failure{0, "lines= wants numbers 0-" + std::to_string(protocol::kLineCount - 1) +
                                  " like 0-7,12"};
        return {};
    }
    if (name == "channels") {
        if (!parseRanges(value, protocol::kChannelCount, key.channels))
            return Failure{0, "channels= wants numbers 0-" +
                                  std::to_string(protocol::kChannelCount - 1) + " like 0,2"};
        return {};
    }
    if (name == "sessions") {
        int n = 0;
        if (!parseNumber(value, n) || n < 1 || n > kMaxKeySessions)
            return Failure{0,
                           "sessions= wants a number from 1 to " + std::to_string(kMaxKeySessions)};
        key.sessions = n;
        return {};
    }
    if (name == "web") {
        if (!key.web.empty())
            return Failure{0, "web= is given twice"};
        if (!secret::validWebHash(value))
            return Failure{0, "web= wants the hash olvane key new --web makes"};
        key.web = std::string(value);
        return {};
    }
    return Failure{0, "unknown option: from=, lines=, channels=, sessions= or web="};
}

Result<void> parseLine(std::string_view line, Key &key) {
    const auto w = words(line);
    if (w.size() < 3)
        return Failure{0, "expected NAME ROLE SECRET [options]"};
    if (!validName(w[0]))
        return inField(0, "a name is 1 to 64 letters, digits or . _ - @");
    key.name = std::string(w[0]);
    if (w[1] == "monitor")
        key.role = Role::Monitor;
    else if (w[1] == "operator")
        key.role = Role::Operator;
    else
        return inField(1, "the role is monitor or operator (NAME ROLE SECRET [options])");
    const auto secret = secret::parseHex(w[2]);
    if (!secret)
        return inField(2, "the secret is 64 hex digits (olvane key new makes one)");
    key.secret = *secret;
    for (size_t i = 3; i < w.size(); ++i)
        if (Result<void> applied = applyOption(w[i], key); !applied)
            return inField(i, applied.text());
    return {};
}

} // namespace

Key::~Key() {
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(web.data(), web.size());
}

SharedKey findKey(const KeyList &keys, std::string_view name) {
    const auto it = std::find_if(keys.begin(), keys.end(),
                                 [name](const SharedKey &k) { return k->name == name; });
    return it == keys.end() ? nullptr : *it;
}

bool sameKey(const Key &a, const Key &b) {
    // The secrets compared in constant time, as everywhere a secret is.
    return a.name == b.name && a.role == b.role &&
           CRYPTO_memcmp(a.secret.data(), b.secret.data(), a.secret.size()) == 0 &&
           a.from == b.from && a.lines == b.lines && a.channels == b.channels &&
           a.sessions == b.sessions && a.web == b.web;
}

bool usableFrom(const Key &key, const asio::ip::address &peer) {
    return key.from.empty() || std::any_of(
                                   key.from.begin(), key.from.end(),
                                   [&](const Cidr &block) { return block.contains(peer); });
}

Result<KeyList> parseKeyFile(std::string_view text) {
    KeyList keys;
    size_t number = 0;
    for (auto line : split(text, '\n')) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (words(line).empty())
            continue;
        auto key = std::make_shared<Key>();
        Result<void> parsed = parseLine(line, *key);
        if (parsed && findKey(keys, key->name))
            parsed = inField(0, "the name is used twice");
        if (!parsed) {
            const bool field = parsed.text().rfind("field ", 0) == 0;
            return Failure{0, "line " + std::to_string(number) + (field ? ", " : ": ") +
                                  parsed.text()};
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

Result<KeyList> loadKeyFile(const std::string &path) {
    Result<std::string> read = secret::readFile(path, secret::Owners::RootOrSelf);
    if (!read) {
        // An errno on its own, or a refusal that names the path already.
        return Failure{read.code(), read.code() > 0 ? "key file " + path + ": " + read.text()
                                                    : "key file " + read.text()};
    }
    Result<KeyList> parsed = parseKeyFile(*read);
    // The secrets stay in the keys only.
    secret::wipe(*read);
    if (!parsed)
        return Failure{0, "key file " + path + ", " + parsed.text()};
    return parsed;
}

} // namespace olvane::device

#include "ClientKeys.h"

#include "HostText.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace olvane::library {

namespace {

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The text of the key file; an empty one for a missing file. Failure codes
// are the library's: TooManyOpenFiles when no descriptor is left,
// AccessDenied otherwise.
Result<std::string> readKeyFile(const std::string &path) {
    Result<std::string> read = secret::readFile(path, secret::Owners::Anyone);
    if (read || read.code() == ENOENT)
        return read ? std::move(read) : Result<std::string>(std::string());
    const bool noDescriptor = read.code() == EMFILE || read.code() == ENFILE;
    return Failure{static_cast<int>(noDescriptor ? code::TooManyOpenFiles : code::AccessDenied),
                   read.text()};
}

// One line of the file: its HOST and key, or where it went wrong.
struct KeyLine {
    std::string host;
    std::optional<ClientKey> key;
    std::string problem; // "expected ..." or "field 3: ...", never a field's text
};

KeyLine parseLine(const std::string &line) {
    KeyLine parsed;
    std::istringstream words(line);
    std::string name, hex, extra;
    if (!(words >> parsed.host >> name >> hex))
        parsed.problem = ": expected HOST NAME SECRET";
    else if (const auto secret = secret::parseHex(hex); !secret)
        parsed.problem = ", field 3: the secret is 64 hex digits";
    else if (words >> extra)
        parsed.problem = ", field 4: nothing may follow the secret";
    else
        parsed.key.emplace(name, *secret);
    OPENSSL_cleanse(hex.data(), hex.size());
    return parsed;
}

// Calls each(number, line) for every line of text that holds more than a comment.
template <class Each> void forEachLine(const std::string &text, Each each) {
    std::istringstream lines(text);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            each(number, parseLine(line));
        OPENSSL_cleanse(line.data(), line.size());
    }
}

bool isAddress(const std::string &host) {
    const auto parsed = parseHostText(host, protocol::kDefaultPort);
    in6_addr any{};
    return parsed && (inet_pton(AF_INET, parsed->host.c_str(), &any) == 1 ||
                      inet_pton(AF_INET6, parsed->host.c_str(), &any) == 1);
}

} // namespace

ClientKey::~ClientKey() {
    OPENSSL_cleanse(secret.data(), secret.size());
}

std::string clientKeyFilePath() {
    if (std::string path = environment("OLVANE_KEYS"); !path.empty())
        return path;
    if (std::string config = environment("XDG_CONFIG_HOME"); !config.empty())
        return config + "/olvane/keys";
    std::string home = environment("HOME");
    if (home.empty()) {
        if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir)
            home = user->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.config/olvane/keys";
}

Result<void> checkKeyFile(const std::string &path) {
    const Result<void> checked = secret::checkFileAt(path, secret::Owners::Anyone);
    if (checked || checked.code() == ENOENT)
        return {};
    if (checked.code() > 0)
        return Failure{checked.code(), path + ": " + checked.text()};
    return Failure{checked.code(), checked.text() + "; until then its keys are not used"};
}

std::vector<std::string> skippedKeyLines(const std::string &path) {
    std::vector<std::string> skipped;
    Result<std::string> text = readKeyFile(path);
    if (!text)
        return skipped;
    forEachLine(*text, [&](size_t number, const KeyLine &line) {
        if (!line.key)
            skipped.push_back(path + ", line " + std::to_string(number) + line.problem +
                              "; the line is skipped");
    });
    secret::wipe(*text);
    return skipped;
}

Result<std::optional<ClientKey>> findClientKey(const std::vector<std::string> &hosts) {
    const std::string path = clientKeyFilePath();
    if (path.empty())
        return std::optional<ClientKey>();
    Result<std::string> text = readKeyFile(path);
    if (!text)
        return text.failure();
    std::optional<ClientKey> found;
    bool unreadable = false; // a bad line for one of hosts may be the key it needs
    forEachLine(*text, [&](size_t, const KeyLine &line) {
        if (found || std::find(hosts.begin(), hosts.end(), line.host) == hosts.end())
            return;
        if (line.key)
            found = line.key;
        else
            unreadable = true;
    });
    secret::wipe(*text);
    if (!found && unreadable)
        return Failure{static_cast<int>(code::AccessDenied),
                       path + ": a line for this host cannot be read"};
    return found;
}

bool holdsKeysByName() {
    const std::string path = clientKeyFilePath();
    if (path.empty())
        return false;
    Result<std::string> text = readKeyFile(path);
    if (!text)
        return false;
    bool byName = false;
    forEachLine(*text, [&](size_t, const KeyLine &line) {
        byName = byName || (line.key && !isAddress(line.host));
    });
    secret::wipe(*text);
    return byName;
}

} // namespace olvane::library

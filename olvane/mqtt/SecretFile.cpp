#include "SecretFile.h"

#include "secret/Secret.h"

#include <cstdlib>
#include <stdexcept>

namespace olvane::mqtt {

namespace {

// "cannot read PATH: why" for an errno, the checker's own words otherwise.
std::runtime_error refusal(const std::string &path, const Failure &failure) {
    return std::runtime_error(failure.code > 0 ? "cannot read " + path + ": " + failure.text
                                               : failure.text);
}

} // namespace

void checkPrivateFile(const std::string &path) {
    if (const Result<void> checked = secret::checkFileAt(path, secret::Owners::Anyone); !checked)
        throw refusal(path, checked.failure());
}

void useKeyFile(const std::string &path) {
    if (const Result<void> checked = secret::checkFileAt(path, secret::Owners::RootOrSelf);
        !checked)
        throw refusal(path, checked.failure());
    ::setenv("OLVANE_KEYS", path.c_str(), 1);
}

std::string readSecretFile(const std::string &path) {
    Result<std::string> read = secret::readFile(path, secret::Owners::Anyone);
    if (!read)
        throw refusal(path, read.failure());
    std::string &text = *read;
    if (text.empty())
        throw std::runtime_error("cannot read " + path + ": empty or unreadable");
    // Without a newline find() gives npos and the whole text is taken; "abc\r\nmore" ends as
    // "abc". The full text is wiped as soon as the line is copied out, before the checks below can
    // throw.
    std::string line = text.substr(0, text.find('\n'));
    secret::wipe(text);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw std::runtime_error(path + " holds an empty first line");
    return line;
}

} // namespace olvane::mqtt

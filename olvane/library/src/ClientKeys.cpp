#include "ClientKeys.h"

#include "protocol/ErrorCodes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace olvane::library {

namespace {

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads the whole file: Success (a missing file reads as empty),
// TooManyOpenFiles when no descriptor is left, AccessDenied otherwise.
uint32_t readFile(const std::string &path, std::string &text) {
    secret::FileText read = secret::readFile(path, secret::Owners::Anyone);
    if (read.text) {
        text = std::move(*read.text);
        return code::Success;
    }
    if (read.error == ENOENT)
        return code::Success;
    if (read.error == EMFILE || read.error == ENFILE)
        return code::TooManyOpenFiles;
    return code::AccessDenied;
}

} // namespace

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

std::string keyFileProblem(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    if (std::string problem = secret::fileProblem(path, st, secret::Owners::Anyone);
        !problem.empty())
        return problem + "; until then its keys are not used";
    return {};
}

KeyChoice findClientKey(const std::vector<std::string> &hosts) {
    KeyChoice choice;
    const std::string path = clientKeyFilePath();
    if (path.empty())
        return choice;
    std::string text;
    if (const uint32_t read = readFile(path, text); read != code::Success) {
        choice.code = read;
        return choice;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string host, name, hex, extra;
        if (!(words >> host))
            continue;
        const auto parsed = (words >> name >> hex) ? secret::parseHex(hex) : std::nullopt;
        if (!parsed || (words >> extra)) {
            choice.code = code::AccessDenied; // a line we cannot read may be the one we need
            choice.key.reset();
            break;
        }
        if (!choice.key && std::find(hosts.begin(), hosts.end(), host) != hosts.end())
            choice.key = ClientKey{name, *parsed};
    }
    std::fill(text.begin(), text.end(), '\0');
    return choice;
}

} // namespace olvane::library

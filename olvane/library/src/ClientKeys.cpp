#include "ClientKeys.h"

#include "protocol/ErrorCodes.h"

#include <fcntl.h>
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

constexpr off_t kMaxFileSize = 1 << 20;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads the whole file: Success (a missing file reads as empty),
// TooManyOpenFiles when no descriptor is left, AccessDenied otherwise.
uint32_t readFile(const std::string &path, std::string &text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            return code::TooManyOpenFiles;
        return errno == ENOENT ? code::Success : code::AccessDenied;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
              st.st_size <= kMaxFileSize;
    char chunk[4096];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
        ok = text.size() <= static_cast<size_t>(kMaxFileSize);
    }
    ::close(fd);
    return ok ? code::Success : code::AccessDenied;
}

} // namespace

std::optional<std::array<uint8_t, 32>> parseHexSecret(const std::string &hex) {
    std::array<uint8_t, 32> secret{};
    if (hex.size() != 2 * secret.size())
        return std::nullopt;
    for (size_t i = 0; i < secret.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        secret[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return secret;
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

std::string keyFileProblem(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    if ((st.st_mode & 077) != 0)
        return path + " can be read or written by others, so its keys are not used: chmod 600 " +
               path;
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
        std::string host, name, secret, extra;
        if (!(words >> host))
            continue;
        const auto parsed = (words >> name >> secret) ? parseHexSecret(secret) : std::nullopt;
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

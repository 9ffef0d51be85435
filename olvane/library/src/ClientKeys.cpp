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

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads the whole file: Success (a missing file reads as empty),
// TooManyOpenFiles when no descriptor is left, AccessDenied otherwise.
uint32_t readFile(const std::string &path, std::string &text) {
    // O_NONBLOCK: opening a FIFO would wait for a writer, and the check below
    // refuses anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            return code::TooManyOpenFiles;
        return errno == ENOENT ? code::Success : code::AccessDenied;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 &&
              secret::fileProblem(path, st, secret::Owners::Anyone).empty() &&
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

#include "KeyFileLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// True when a key file line (a comment after #) files a key for host and name.
bool filesKey(std::string_view line, const ClientKeyLine &key) {
    std::istringstream words(std::string(line.substr(0, line.find('#'))));
    std::string host;
    std::string name;
    return (words >> host >> name) && host == key.host && name == key.name;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

std::string withClientKey(std::string_view text, const ClientKeyLine &key, bool &replaced) {
    const std::string filed = key.host + " " + key.name + " " + key.secret + "\n";
    std::string out;
    replaced = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!filesKey(line, key)) {
            out.append(line).push_back('\n');
        } else if (!replaced) {
            out += filed;
            replaced = true;
        }
    }
    if (!replaced)
        out += filed;
    return out;
}

olvane::Result<void> replaceFile(const std::string &path, std::string_view text) {
    const size_t slash = path.rfind('/');
    std::string temporary =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".keys.XXXXXX";
    // mkostemp makes the file 0600 and only this process's.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return olvane::Failure{errno, temporary + ": " + std::strerror(errno)};
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failed = written ? errno : error;
        ::unlink(temporary.c_str());
        return olvane::Failure{failed, path + ": could not write the key file (" +
                                           std::strerror(failed) + "); it is left as it was"};
    }
    return {};
}

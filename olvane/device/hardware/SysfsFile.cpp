#include "SysfsFile.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::device {

std::optional<std::string> readAttribute(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

int writeAttribute(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // A sysfs attribute takes its value in one write; a short write means the
    // driver took only part of it.
    const std::string line = text + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    int error = 0;
    if (written < 0) {
        error = errno;
    } else if (static_cast<size_t>(written) != line.size()) {
        error = EIO;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

} // namespace olvane::device

#include "SysfsFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::device {

namespace {

// The kernel gives an attribute one page at most.
constexpr size_t kMaxAttribute = 4096;

// An open descriptor of a regular file, -1 with errno set, or -1 with
// kNotRegularFile in `refused`. O_NONBLOCK makes opening a FIFO return at once
// (for writing, with ENXIO when nobody reads it).
int openRegular(const std::string &path, int flags, int &refused) {
    refused = 0;
    struct stat info {};
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            refused = kNotRegularFile;
        errno = error;
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refused = kNotRegularFile;
        return -1;
    }
    return fd;
}

} // namespace

std::optional<std::string> readAttribute(const std::string &path) {
    int refused = 0;
    const int fd = openRegular(path, O_RDONLY, refused);
    if (refused != 0)
        throw std::runtime_error(path + " is not a regular file");
    if (fd < 0)
        return std::nullopt;
    std::string text(kMaxAttribute + 1, '\0');
    size_t filled = 0;
    ssize_t got = 0;
    while (filled < text.size() &&
           (got = ::read(fd, text.data() + filled, text.size() - filled)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    if (filled > kMaxAttribute)
        throw std::runtime_error(path + " is longer than a sysfs attribute");
    text.resize(filled);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

int writeAttribute(const std::string &path, const std::string &text) {
    int refused = 0;
    const int fd = openRegular(path, O_WRONLY | O_TRUNC, refused);
    if (fd < 0)
        return refused != 0 ? refused : errno;
    // A sysfs attribute takes its value in one write; a short write means the
    // driver took only part of it.
    const std::string line = text + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    int error = 0;
    if (written < 0)
        error = errno;
    else if (static_cast<size_t>(written) != line.size())
        error = EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::string attributeErrorText(int error) {
    return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

} // namespace olvane::device

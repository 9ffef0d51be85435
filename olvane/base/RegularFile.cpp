#include "base/RegularFile.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace olvane::base {

namespace {

// A file that reports no size (as procfs does) is read up to this much.
constexpr size_t kUnsizedRead = 64 << 10;

Failure systemFailure(int error) {
    return {error, std::strerror(error)};
}

Failure notRegular(const std::string &path) {
    return {kNotRegularFile, path + " is not a regular file"};
}

// Reads until the end of the file or until text is full; the number of bytes
// read, or the errno of a failed read.
Result<size_t> fill(int fd, std::string &text) {
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemFailure(errno);
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return filled;
}

// A descriptor of what stands at path and its status, when that is a regular file.
Result<int> openChecked(const std::string &path, int flags, struct stat &status) {
    // O_NONBLOCK: opening a FIFO would wait for a writer (or, for writing,
    // fails at once with ENXIO when nobody reads it).
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Only to say why: nothing is opened by this look at the path.
        if (error != ELOOP && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return notRegular(path);
        return systemFailure(error);
    }
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return systemFailure(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    return fd;
}

Result<std::string> readOpened(int fd, const struct stat &status, const std::string &path,
                               const ReadRules &rules) {
    if (rules.check) {
        if (Result<void> checked = rules.check(status); !checked)
            return checked.failure();
    }
    const size_t size = status.st_size > 0 ? static_cast<size_t>(status.st_size) : kUnsizedRead;
    const size_t expected = std::min(size, rules.limit);
    // One byte over, so that a file longer than expected is noticed.
    std::string text(expected + 1, '\0');
    Result<size_t> filled = fill(fd, text);
    Result<std::string> result = Failure{};
    if (!filled) {
        result = filled.failure();
    } else if (*filled <= expected) {
        text.resize(*filled);
        return text;
    } else if (rules.overlong == Overlong::Cut) {
        text.resize(expected);
        return text;
    } else if (expected == rules.limit) {
        result =
            Failure{kTooLong, path + " is longer than " + std::to_string(rules.limit) + " bytes"};
    } else {
        result = Failure{kChanged, path + " changed while it was read"};
    }
    ::explicit_bzero(text.data(), text.size());
    return result;
}

} // namespace

Result<std::string> readRegularFile(const std::string &path, const ReadRules &rules) {
    struct stat status {};
    Result<int> fd = openChecked(path, O_RDONLY | (rules.followLinks ? 0 : O_NOFOLLOW), status);
    if (!fd)
        return fd.failure();
    Result<std::string> text = readOpened(*fd, status, path, rules);
    ::close(*fd);
    return text;
}

Result<int> openRegularFile(const std::string &path, int flags) {
    struct stat status {};
    return openChecked(path, flags, status);
}

} // namespace olvane::base

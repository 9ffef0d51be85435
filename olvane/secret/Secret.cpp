#include "secret/Secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace olvane::secret {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<Key> parseHex(std::string_view hex) {
    if (hex.size() != 2 * kKeySize)
        return std::nullopt;
    Key key{};
    for (size_t i = 0; i < kKeySize; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}

std::string fileProblem(const std::string &path, const struct stat &status, Owners owners) {
    if (!S_ISREG(status.st_mode))
        return path + " is not a regular file";
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
        return path + " has mode " + mode + ": group and others must have no access (chmod 600 " +
               path + ")";
    }
    if (owners == Owners::RootOrSelf && status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return path + " belongs to user " + std::to_string(status.st_uid) +
               ": it must belong to root or to the user this runs as";
    }
    return {};
}

FileText readFile(const std::string &path, Owners owners) {
    FileText result;
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (owners == Owners::RootOrSelf ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.error = errno;
    } else if (result.problem = fileProblem(path, status, owners); result.problem.empty()) {
        // One byte over the size, so that a file that grew since is noticed:
        // part of a file of keys is never taken for all of it.
        std::string text(std::min(static_cast<size_t>(status.st_size), kMaxFileSize) + 1, '\0');
        size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                result.error = errno;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        if (filled > kMaxFileSize)
            result.problem = path + " is longer than " + std::to_string(kMaxFileSize) + " bytes";
        else if (filled == text.size())
            result.problem = path + " changed while it was read";
        if (result.error == 0 && result.problem.empty()) {
            text.resize(filled);
            result.text = std::move(text);
        } else {
            std::fill(text.begin(), text.end(), '\0');
        }
    }
    ::close(fd);
    return result;
}

} // namespace olvane::secret

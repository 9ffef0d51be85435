#include "secret/Secret.h"

#include "base/RegularFile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

Result<void> checkFile(const std::string &path, const struct stat &status, Owners owners) {
    if (!S_ISREG(status.st_mode))
        return Failure{base::kNotRegularFile, path + " is not a regular file"};
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
        return Failure{kUnsafeFile, path + " has mode " + mode +
                                        ": group and others must have no access (chmod 600 " +
                                        path + ")"};
    }
    if (owners == Owners::RootOrSelf && status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return Failure{kUnsafeFile, path + " belongs to user " + std::to_string(status.st_uid) +
                                        ": it must belong to root or to the user this runs as"};
    }
    return {};
}

Result<void> checkFileAt(const std::string &path, Owners owners) {
    const Result<int> fd =
        base::openRegularFile(path, O_RDONLY | (owners == Owners::RootOrSelf ? O_NOFOLLOW : 0));
    if (!fd)
        return fd.failure();
    struct stat status {};
    Result<void> checked = ::fstat(*fd, &status) == 0
                               ? checkFile(path, status, owners)
                               : Result<void>(Failure{errno, std::strerror(errno)});
    ::close(*fd);
    return checked;
}

Result<std::string> readFile(const std::string &path, Owners owners) {
    return base::readRegularFile(
        path,
        {.limit = kMaxFileSize,
         .overlong = base::Overlong::Refuse,
         .followLinks = owners == Owners::Anyone,
         .check = [&](const struct stat &status) { return checkFile(path, status, owners); }});
}

void wipe(std::string &text) {
    OPENSSL_cleanse(text.data(), text.size());
}

} // namespace olvane::secret

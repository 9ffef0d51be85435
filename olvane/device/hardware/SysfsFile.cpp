#include "hardware/SysfsFile.h"

#include "base/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace olvane::device {

namespace {

// The kernel gives an attribute one page at most.
constexpr size_t kMaxAttribute = 4096;

} // namespace

std::optional<std::string> readAttribute(const std::string &path) {
    Result<std::string> read = base::readRegularFile(path, {.limit = kMaxAttribute});
    if (!read && read.code() == base::kNotRegularFile)
        throw std::runtime_error(read.text());
    if (!read && read.code() == base::kTooLong)
        throw std::runtime_error(path + " is longer than a sysfs attribute");
    if (!read)
        return std::nullopt;
    std::string &text = *read;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return std::move(text);
}

int writeAttribute(const std::string &path, const std::string &text) {
    const Result<int> fd = base::openRegularFile(path, O_WRONLY | O_TRUNC);
    if (!fd)
        return fd.code();
    // A sysfs attribute takes its value in one write; a short write means the
    // driver took only part of it.
    const std::string line = text + "\n";
    const ssize_t written = ::write(*fd, line.data(), line.size());
    int error = 0;
    if (written < 0)
        error = errno;
    else if (static_cast<size_t>(written) != line.size())
        error = EIO;
    if (::close(*fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::string attributeErrorText(int error) {
    return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

} // namespace olvane::device

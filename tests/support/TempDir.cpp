#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace olvane::test {

TempDir::TempDir() {
    char dirTemplate[] = "/tmp/olvane-test-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = dirTemplate;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &text, unsigned mode) const {
    const std::string path = path_ + "/" + name;
    // A new file with exactly `mode` from its first moment, whatever the umask
    // and whatever stood at the path before (a FIFO, say).
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::fchmod(fd, mode) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return path;
}

} // namespace olvane::test

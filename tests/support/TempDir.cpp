#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    ::unlink(path.c_str());
    {
        std::ofstream out(path);
        out << text;
    }
    ::chmod(path.c_str(), mode);
    return path;
}

} // namespace olvane::test

#include "SecretFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace olvane::mqtt {

void checkPrivateFile(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        throw std::runtime_error(path + " has mode " + mode +
                                 ": group and others must have no access (chmod 600)");
    }
}

std::string readSecretFile(const std::string &path) {
    checkPrivateFile(path);
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read " + path + ": empty or unreadable");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw std::runtime_error(path + " holds an empty first line");
    return line;
}

} // namespace olvane::mqtt

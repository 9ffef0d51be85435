#include "SecretFile.h"

#include "secret/Secret.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace olvane::mqtt {

void checkPrivateFile(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (const std::string problem = secret::fileProblem(path, st, secret::Owners::Anyone);
        !problem.empty())
        throw std::runtime_error(problem);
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

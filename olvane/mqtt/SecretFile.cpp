#include "SecretFile.h"

#include "secret/Secret.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    secret::FileText read = secret::readFile(path, secret::Owners::Anyone);
    if (read.error != 0)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(read.error));
    if (!read.text)
        throw std::runtime_error(read.problem);
    std::string &text = *read.text;
    if (text.empty())
        throw std::runtime_error("cannot read " + path + ": empty or unreadable");
    std::string line = text.substr(0, text.find('\n'));
    std::fill(text.begin(), text.end(), '\0');
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw std::runtime_error(path + " holds an empty first line");
    return line;
}

} // namespace olvane::mqtt

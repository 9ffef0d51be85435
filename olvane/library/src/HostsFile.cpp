#include "HostsFile.h"

#include "Resolver.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::library {

namespace {

constexpr const char *kHostsFile = "/etc/hosts";
// Hosts files that block advertising run to a few MiB; past this the rest is
// left to the system resolver.
constexpr size_t kMaxHostsFile = 16 << 20;

// Only a regular file is read: a FIFO there would block the connect.
std::string readHostsFile() {
    std::string text;
    const int fd = ::open(kHostsFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.resize(std::min(static_cast<size_t>(info.st_size), kMaxHostsFile));
        size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
            if (got > 0)
                filled += static_cast<size_t>(got);
        }
        text.resize(filled);
    }
    ::close(fd);
    return text;
}

bool sameName(std::string_view a, const std::string &b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "address name [alias...]" lines, '#' comments.
std::vector<SocketAddress> parseHostsFile(std::string_view text, const HostText &host, int family) {
    std::vector<SocketAddress> found;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        line = line.substr(0, line.find('#'));
        std::vector<std::string_view> words;
        for (size_t i = 0; i < line.size();) {
            const size_t begin = line.find_first_not_of(" \t\r", i);
            if (begin == std::string_view::npos)
                break;
            const size_t stop = std::min(line.find_first_of(" \t\r", begin), line.size());
            words.push_back(line.substr(begin, stop - begin));
            i = stop;
        }
        if (words.size() < 2)
            continue;
        bool listed = false;
        for (size_t i = 1; i < words.size() && !listed; ++i)
            listed = sameName(words[i], host.host);
        if (!listed)
            continue;
        if (const auto address = literalAddress(words[0], host.port, family))
            found.push_back(*address);
    }
    return found;
}

} // namespace

std::vector<SocketAddress> hostsFileAddresses(const HostText &host, int family) {
    return parseHostsFile(readHostsFile(), host, family);
}

} // namespace olvane::library

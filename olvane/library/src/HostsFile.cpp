#include "HostsFile.h"

#include "base/RegularFile.h"

#include <algorithm>
#include <string_view>
#include <strings.h>

namespace olvane::library {

namespace {

constexpr const char *kHostsFile = "/etc/hosts";
// Hosts files that block advertising run to a few MiB; past this the rest is
// left to the system resolver.
constexpr size_t kMaxHostsFile = 16 << 20;

bool sameName(std::string_view a, const std::string &b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// Only a regular file is read: a FIFO there would block the connect.
HostsFile HostsFile::read() {
    HostsFile hosts;
    if (auto text = base::readRegularFile(
            kHostsFile, {.limit = kMaxHostsFile, .overlong = base::Overlong::Cut}))
        hosts.text_ = std::move(*text);
    return hosts;
}

// "address name [alias...]" lines, '#' comments.
std::vector<SocketAddress> HostsFile::addresses(const HostText &host, int family) const {
    std::vector<SocketAddress> found;
    std::string_view text = text_;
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
        if (words.size() < 2 ||
            std::none_of(words.begin() + 1, words.end(),
                         [&](std::string_view name) { return sameName(name, host.host); }))
            continue;
        if (const auto address = literalAddress(words[0], host.port, family))
            found.push_back(*address);
    }
    return found;
}

} // namespace olvane::library

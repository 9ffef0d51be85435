#include "ScanTargets.h"

#include "HostText.h"
#include "base/RegularFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace olvane::library {

namespace {

// A targets file is a handful of lines; a larger one is read only this far.
constexpr size_t kMaxTargetsFile = 64 << 10;
// Each target costs a datagram per probe round, each name a lookup.
constexpr size_t kMaxTargets = 1024;

constexpr const char *kSystemTargetsFile = "/etc/olvane/scan-targets";
// What ends a target; '#' also starts a comment.
constexpr const char *kSeparators = " \t\r\n,#";

void addAddress(ScanTargets &targets, uint32_t address) {
    if (std::find(targets.addresses.begin(), targets.addresses.end(), address) ==
        targets.addresses.end())
        targets.addresses.push_back(address);
}

ScanTargets defaultTargets() {
    ScanTargets targets;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
                continue;
            const auto *broadcast = reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr);
            addAddress(targets, ntohl(broadcast->sin_addr.s_addr));
        }
        freeifaddrs(list);
    }
    addAddress(targets, INADDR_LOOPBACK);
    return targets;
}

// False when the path is no regular file (a directory, or a FIFO that would
// block the scan) or cannot be opened: the next file is tried, as for a
// missing one. A file longer than the limit loses the target the limit cuts,
// so that a cut name never becomes another host.
bool readFile(const std::string &path, std::string &text) {
    auto read = base::readRegularFile(
        path, {.limit = kMaxTargetsFile + 1, .overlong = base::Overlong::Cut});
    if (!read)
        return false;
    text = std::move(*read);
    if (text.size() > kMaxTargetsFile) {
        const size_t last = text.find_last_of(kSeparators, kMaxTargetsFile);
        text.resize(last == std::string::npos ? 0 : last);
    }
    return true;
}

std::string userTargetsFile() {
    // A relative XDG_CONFIG_HOME is to be ignored, as if unset.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/olvane/scan-targets";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/olvane/scan-targets";
    return {};
}

std::string systemTargetsFile() {
    // Lets tests stand in a file of their own for the machine's.
    if (const char *path = std::getenv("OLVANE_SYSTEM_SCAN_TARGETS"); path && *path)
        return path;
    return kSystemTargetsFile;
}

void addTarget(ScanTargets &targets, std::string_view text) {
    if (targets.addresses.size() + targets.names.size() >= kMaxTargets)
        return;
    const auto host = parseHostText(text, 0);
    if (!host || host->port != 0)
        return;
    in_addr v4;
    if (inet_pton(AF_INET, host->host.c_str(), &v4) == 1) {
        addAddress(targets, ntohl(v4.s_addr));
        return;
    }
    // Probes go out over IPv4 only.
    if (host->host.find(':') != std::string::npos)
        return;
    if (std::find(targets.names.begin(), targets.names.end(), host->host) == targets.names.end())
        targets.names.push_back(host->host);
}

} // namespace

ScanTargets parseScanTargets(std::string_view text) {
    ScanTargets targets;
    bool comment = false;
    size_t begin = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (std::strchr(kSeparators, c) == nullptr)
            continue;
        if (!comment && i > begin)
            addTarget(targets, text.substr(begin, i - begin));
        if (c == '#')
            comment = true;
        else if (c == '\n')
            comment = false;
        begin = i + 1;
    }
    return targets;
}

ScanTargets scanTargets() {
    if (const char *listed = std::getenv("OLVANE_SCAN_TARGETS"))
        return parseScanTargets(listed);
    std::string text;
    for (const std::string &path : {userTargetsFile(), systemTargetsFile()})
        if (!path.empty() && readFile(path, text))
            return parseScanTargets(text);
    return defaultTargets();
}

} // namespace olvane::library

// A thin C++ layer over Olvane.h for the programs in this tree (the tool, the
// MQTT bridge, the benchmarks). Header only and not installed: it adds no
// symbol to libOlvane.so.1 and calls nothing but the C ABI.
#pragma once

#include "Olvane.h"
#include "winkernel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::client {

// The scan retry rule, the one every caller in this tree follows (the Python
// package's scan() and the windows' device selector follow it in their own
// loops): the first call offers kFirstScanCapacity characters; when the list
// does not fit, the next call offers twice the length the library reported,
// so a list that grew a little between the calls still fits; at most
// kMaxScanCalls calls. The library keeps a list that did not fit for a
// following call with room enough, so a retry seldom scans again.
inline constexpr uint32_t kFirstScanCapacity = 1024;
inline constexpr int kMaxScanCalls = 8;
inline constexpr uint32_t kListOutgrew = 122; // ERROR_INSUFFICIENT_BUFFER

struct ScanResult {
    // 0, a code of ScanForDevicesA, or kListOutgrew when the list outgrew
    // every offer.
    uint32_t code = 0;
    std::vector<std::string> hosts; // one host text per device, as ConnectA takes it
    int calls = 0;                  // ScanForDevicesA calls made
};

// The split of a host list as ScanForDevicesA writes it: one host per line
// feed, empty lines dropped.
inline std::vector<std::string> splitHostList(std::string_view list) {
    std::vector<std::string> hosts;
    while (!list.empty()) {
        const size_t end = list.find('\n');
        const std::string_view line = list.substr(0, end);
        if (!line.empty())
            hosts.emplace_back(line);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    }
    return hosts;
}

// Lists the devices that answer a network scan (ScanForDevicesA, about half a
// second), with the retry rule above. Every probe leaves on every interface:
// tests run it in a network namespace of their own or with
// OLVANE_SCAN_TARGETS=127.0.0.1.
inline ScanResult scanHosts() {
    ScanResult result;
    std::vector<char> buffer(kFirstScanCapacity);
    while (result.calls < kMaxScanCalls) {
        ++result.calls;
        uint32_t required = 0;
        result.code =
            ScanForDevicesA(static_cast<uint32_t>(buffer.size()), buffer.data(), &required);
        if (result.code != 0)
            return result;
        if (required <= buffer.size()) {
            result.hosts = splitHostList(std::string_view(buffer.data(), required));
            return result;
        }
        if (required > UINT32_MAX / 2)
            break;
        buffer.assign(static_cast<size_t>(required) * 2, '\0');
    }
    result.code = kListOutgrew;
    return result;
}

struct Connected {
    uint32_t handle = 0; // 0 when the connect failed
    uint32_t code = 0;   // GetLastError() of the failed ConnectA; 0 on success
};

// ConnectA(host, 0); on failure the code GetLastError() gave right after it,
// before any other call could change it. The caller owns the handle and ends
// it with Disconnect().
inline Connected connect(const std::string &host) {
    Connected result;
    result.handle = ConnectA(host.c_str(), 0);
    if (result.handle == 0)
        result.code = GetLastError();
    return result;
}

// GetConnectAdviceA for host, grown to the length it asks for: the lines
// of what to do about a connect refused with 5, problems of the key file
// first and the advice last; empty when the library gives none.
inline std::string connectAdvice(const std::string &host) {
    std::vector<char> text(1024);
    uint32_t needed = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (GetConnectAdviceA(host.c_str(), text.data(), static_cast<uint32_t>(text.size()),
                              &needed) != 0)
            return {};
        if (needed <= text.size())
            break;
        // Only a key file that grew between the calls asks again.
        text.resize(needed);
    }
    if (needed == 0 || needed > text.size())
        return {};
    return std::string(text.data());
}

} // namespace olvane::client

#include "ScanSources.h"

#include <algorithm>
#include <map>

namespace {

std::string serialIn(const DnsSdHost &host) {
    const auto serial = host.txt.find("serial");
    return serial == host.txt.end() ? std::string() : serial->second;
}

} // namespace

std::vector<ScanRow> mergeSources(const std::vector<std::string> &udp,
                                  const std::function<std::string(const std::string &)> &serialOf,
                                  const std::vector<DnsSdHost> &announced) {
    std::vector<ScanRow> rows;
    std::vector<std::string> serials;
    for (const std::string &host : udp) {
        rows.push_back({host, true, std::nullopt});
        serials.push_back(serialOf(host));
    }
    // Announcements no UDP host answered for, by serial (or by host without one).
    std::map<std::string, DnsSdHost> others;
    for (const DnsSdHost &a : announced) {
        const std::string serial = serialIn(a);
        size_t row = 0;
        while (row < udp.size() && udp[row] != a.host)
            ++row;
        for (size_t i = 0; row == udp.size() && i < udp.size() && !serial.empty(); ++i)
            if (serials[i] == serial)
                row = i;
        if (row < udp.size()) {
            // The announcement at the row's own address wins over one that
            // only shares its serial.
            auto &kept = rows[row].dnsSd;
            if (!kept || (a.host == udp[row] && kept->host != udp[row]))
                kept = a;
            continue;
        }
        const std::string key = serial.empty() ? "host " + a.host : "serial " + serial;
        const auto [kept, added] = others.emplace(key, a);
        if (!added && a.ipv4 && !kept->second.ipv4)
            kept->second = a;
    }
    std::vector<ScanRow> extra;
    for (const auto &[key, a] : others)
        extra.push_back({a.host, false, a});
    std::sort(extra.begin(), extra.end(),
              [](const ScanRow &x, const ScanRow &y) { return x.host < y.host; });
    rows.insert(rows.end(), extra.begin(), extra.end());
    return rows;
}

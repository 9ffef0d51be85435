// How `olvane scan --dns-sd` joins the UDP scan and DNS-SD: one row per UDP
// host as before, an announcement on the row it belongs to, and the others
// one per serial.
#include "ScanSources.h"

#include <gtest/gtest.h>

#include <map>

namespace {

DnsSdHost announced(const std::string &host, const std::string &serial) {
    DnsSdHost a;
    a.name = "olvane " + serial;
    a.host = host;
    a.ipv4 = host.front() != '[';
    if (!serial.empty())
        a.txt["serial"] = serial;
    return a;
}

// "HOST udp" / "HOST dns-sd@ANNOUNCED" / "HOST udp dns-sd@ANNOUNCED" each.
std::vector<std::string> described(const std::vector<ScanRow> &rows) {
    std::vector<std::string> lines;
    for (const ScanRow &row : rows)
        lines.push_back(row.host + (row.udp ? " udp" : "") +
                        (row.dnsSd ? " dns-sd@" + row.dnsSd->host : ""));
    return lines;
}

TEST(ScanSourcesTest, OneRowPerUdpHostAndPerSerialOnlyAnnounced) {
    const std::map<std::string, std::string> serials = {
        {"10.0.0.1", "OLV-000001"}, {"10.0.0.2:47810", "OLV-000002"}, {"10.0.0.3", "OLV-000002"}};
    const auto serialOf = [&](const std::string &host) {
        const auto found = serials.find(host);
        return found == serials.end() ? std::string() : found->second;
    };
    const struct {
        const char *what;
        std::vector<std::string> udp;
        std::vector<DnsSdHost> dnsSd;
        std::vector<std::string> rows;
    } cases[] = {
        {"none announced", {"10.0.0.1"}, {}, {"10.0.0.1 udp"}},
        {"at the UDP host's address",
         {"10.0.0.1"},
         {announced("10.0.0.1", "OLV-000001")},
         {"10.0.0.1 udp dns-sd@10.0.0.1"}},
        {"the UDP host's serial elsewhere",
         {"10.0.0.1"},
         {announced("[fd00::1]:47800", "OLV-000001")},
         {"10.0.0.1 udp dns-sd@[fd00::1]:47800"}},
        {"its own address wins over its serial",
         {"10.0.0.1"},
         {announced("10.0.0.9", "OLV-000001"), announced("10.0.0.1", "OLV-000001")},
         {"10.0.0.1 udp dns-sd@10.0.0.1"}},
        {"a serial two UDP hosts claim goes to the one at its address",
         {"10.0.0.2:47810", "10.0.0.3"},
         {announced("10.0.0.3", "OLV-000002")},
         {"10.0.0.2:47810 udp", "10.0.0.3 udp dns-sd@10.0.0.3"}},
        {"only announced: once per serial, IPv4 first",
         {},
         {announced("[fd00::5]:47800", "OLV-000005"), announced("10.0.0.5", "OLV-000005"),
          announced("10.0.0.4:47900", "OLV-000004")},
         {"10.0.0.4:47900 dns-sd@10.0.0.4:47900", "10.0.0.5 dns-sd@10.0.0.5"}},
        {"without a serial: once per host",
         {"10.0.0.1"},
         {announced("10.0.0.7", ""), announced("10.0.0.7", ""), announced("10.0.0.6", "")},
         {"10.0.0.1 udp", "10.0.0.6 dns-sd@10.0.0.6", "10.0.0.7 dns-sd@10.0.0.7"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(described(mergeSources(c.udp, serialOf, c.dnsSd)), c.rows);
    }
}

} // namespace

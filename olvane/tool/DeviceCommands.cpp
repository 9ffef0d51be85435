#include "DeviceCommands.h"

#include "Announced.h"
#include "CommandLine.h"
#include "DeviceNames.h"
#include "DnsSdBrowse.h"
#include "OlvaneClient.hpp"
#include "Report.h"
#include "ScanSources.h"
#include "Session.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ErrorNames.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Identities are asked this many at once: each takes at most ConnectA's 1.5 s
// and a call's 250 ms, so a long scan of N devices ends within
// ceil(N / kParallelIdentities) * 1.75 s after the scan.
constexpr size_t kParallelIdentities = 64;
constexpr uint32_t kTextSize = 17; // 16 characters and the NUL
// ScanForDevicesA's window (Olvane.h): DNS-SD gets the same.
constexpr std::chrono::milliseconds kScanWindow{500};

struct Identity {
    uint32_t result = 0; // of ConnectA, then of GetDeviceInfoA
    const char *call = "ConnectA";
    char serial[kTextSize] = {};
    char model[kTextSize] = {};
    uint32_t firmware = 0;
    uint32_t sessionLimit = 0;
    uint32_t sessionsInUse = 0;
};

Identity identify(uint32_t handle) {
    Identity id;
    id.call = "GetDeviceInfoA";
    id.result = GetDeviceInfoA(handle, id.serial, kTextSize, id.model, kTextSize, &id.firmware,
                               &id.sessionLimit, &id.sessionsInUse);
    return id;
}

std::string firmwareText(uint32_t firmware) {
    return std::to_string(firmware >> 16) + "." + std::to_string((firmware >> 8) & 0xFF) + "." +
           std::to_string(firmware & 0xFF);
}

std::vector<Identity> identifyAll(const std::vector<std::string> &hosts) {
    std::vector<Identity> ids(hosts.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(hosts.size(), kParallelIdentities); ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < hosts.size(); i = next++) {
                const Session session(hosts[i]);
                if (session.handle() == 0)
                    ids[i].result = session.error();
                else
                    ids[i] = identify(session.handle());
            }
        });
    }
    for (auto &w : workers)
        w.join();
    return ids;
}

// The long form of one scanned host: its identity (or why there is none)
// and how many hosts claim the serial it announced, added to device and line.
void describeLong(const std::string &host, const Identity &id, nlohmann::json &device,
                  std::string &line) {
    const bool busy = id.result == olvane::code::Busy;
    // A device that refuses the connect with 5 wants a key we do not
    // hold (or refused the one we have); discovery itself proves nothing.
    const bool keyed = id.result == olvane::code::AccessDenied;
    if (id.result == 0) {
        device.update({{"serial", id.serial},
                       {"model", id.model},
                       {"busy", false},
                       {"keys_required", false}});
        line += std::string(" ") + id.serial + " " + id.model;
    } else {
        device.update(
            {{"serial", nullptr}, {"model", nullptr}, {"busy", busy}, {"keys_required", keyed}});
        if (!busy)
            device["error"] = {{"code", id.result}, {"name", errorName(id.result)}};
        line += busy    ? " - - busy"
                : keyed ? " - - keys required"
                        : " - - " + describeError(id.result);
    }
    const Claim claim = claimOf(host);
    device["announced_serial"] =
        claim.hosts > 0 ? nlohmann::json(claim.serial) : nlohmann::json(nullptr);
    device["serial_claimed_by"] = claim.hosts;
    if (claim.hosts > 1)
        line += " (serial claimed by " + std::to_string(claim.hosts) + " hosts)";
}

} // namespace

namespace {

// "udp", "dns-sd" or both, in that order.
std::vector<std::string> sourcesOf(const ScanRow &row) {
    std::vector<std::string> sources;
    if (row.udp)
        sources.emplace_back("udp");
    if (row.dnsSd)
        sources.emplace_back("dns-sd");
    return sources;
}

// What the UDP scan found and, with DNS-SD asked, what avahi-daemon heard
// announced in the same window.
std::optional<std::vector<ScanRow>> scanRows(bool dnsSd, int &exitCode) {
    std::future<DnsSdBrowse> browse;
    if (dnsSd) {
        const auto deadline = std::chrono::steady_clock::now() + kScanWindow;
        browse = std::async(std::launch::async, [deadline] { return browseDnsSd(deadline); });
    }
    const auto scan = olvane::client::scanHosts();
    // Ready by the deadline, whatever avahi-daemon does.
    const DnsSdBrowse announced = dnsSd ? browse.get() : DnsSdBrowse();
    if (scan.code != 0) {
        exitCode = fail(scan.code, "ScanForDevicesA");
        return std::nullopt;
    }
    if (!announced.problem.empty())
        warn("DNS-SD: " + announced.problem);
    return mergeSources(
        scan.hosts, [](const std::string &host) { return claimOf(host).serial; }, announced.hosts);
}

} // namespace

int scanDevices(bool longForm, bool json, bool dnsSd) {
    int exitCode = 0;
    const auto rows = scanRows(dnsSd, exitCode);
    if (!rows)
        return exitCode;
    std::vector<std::string> hosts;
    for (const ScanRow &row : *rows)
        hosts.push_back(row.host);
    if (hosts.empty())
        warn("no devices found");
    const std::vector<Identity> ids = longForm ? identifyAll(hosts) : std::vector<Identity>();
    nlohmann::json devices = nlohmann::json::array();
    for (size_t i = 0; i < hosts.size(); ++i) {
        const ScanRow &row = (*rows)[i];
        const auto sources = sourcesOf(row);
        nlohmann::json device = {{"host", hosts[i]}, {"found_by", sources}};
        if (row.dnsSd)
            device["dns_sd"] = {
                {"name", row.dnsSd->name}, {"host", row.dnsSd->host}, {"txt", row.dnsSd->txt}};
        std::string line = hosts[i];
        if (dnsSd) {
            std::string joined;
            for (const std::string &source : sources)
                joined += (joined.empty() ? "" : ", ") + source;
            line += " (" + joined + ")";
        }
        if (longForm)
            describeLong(hosts[i], ids[i], device, line);
        devices.push_back(device);
        if (!json)
            printLine(line);
    }
    if (json)
        printJson({{"devices", devices}});
    return 0;
}

int showInfo(uint32_t handle, bool json) {
    const Identity id = identify(handle);
    if (id.result != 0)
        return fail(id.result, id.call);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t direction = 0;
    uint32_t levels = 0;
    if (const uint32_t r = DIO_ReadDirection(handle, &length, &direction); r != 0)
        return fail(r, "DIO_ReadDirection");
    if (const uint32_t r = DIO_ReadAll(handle, &length, &levels); r != 0)
        return fail(r, "DIO_ReadAll");
    nlohmann::json ranges = nlohmann::json::array();
    for (int32_t channel = 0; channel < olvane::protocol::kChannelCount; ++channel) {
        double low = 0;
        double high = 0;
        if (const uint32_t r = DAC_GetRange(handle, channel, 0, &low, &high); r != 0)
            return fail(r, "DAC_GetRange");
        ranges.push_back({{"channel", channel}, {"low", low}, {"high", high}});
    }
    // A device that predates names has none; any other failure is one.
    const NameList names = readNames(handle);
    if (names.code != 0 && names.code != olvane::code::InvalidFunction)
        return fail(names.code, "DEVICE_GetNamesA");
    nlohmann::json lineNames = nlohmann::json::array();
    nlohmann::json channelNames = nlohmann::json::array();
    for (size_t i = 0; i < names.names.size(); ++i) {
        if (names.names[i].empty())
            continue;
        const bool line = i < static_cast<size_t>(olvane::protocol::kLineCount);
        const size_t number = line ? i : i - olvane::protocol::kLineCount;
        (line ? lineNames : channelNames)
            .push_back({{line ? "line" : "channel", number}, {"name", names.names[i]}});
    }
    if (json) {
        printJson({{"serial", id.serial},
                   {"model", id.model},
                   {"firmware", firmwareText(id.firmware)},
                   {"session_limit", id.sessionLimit},
                   {"sessions_in_use", id.sessionsInUse},
                   {"directions", direction},
                   {"levels", levels},
                   {"ranges", ranges},
                   {"names", {{"lines", lineNames}, {"channels", channelNames}}}});
        return 0;
    }
    printLine(std::string("serial     ") + id.serial);
    printLine(std::string("model      ") + id.model);
    printLine("firmware   " + firmwareText(id.firmware));
    printLine("sessions   " + std::to_string(id.sessionsInUse) + " of " +
              std::to_string(id.sessionLimit));
    printLine("directions " + wordText(direction) + " (1 = input)");
    printLine("levels     " + wordText(levels));
    for (const auto &r : ranges) {
        std::ostringstream text;
        text << "range " << r["channel"].get<int>() << "    " << r["low"].get<double>() << " "
             << r["high"].get<double>() << " V";
        printLine(text.str());
    }
    for (const auto &n : lineNames)
        printLine("name line " + std::to_string(n["line"].get<int>()) + " " +
                  n["name"].get<std::string>());
    for (const auto &n : channelNames)
        printLine("name dac " + std::to_string(n["channel"].get<int>()) + "  " +
                  n["name"].get<std::string>());
    return 0;
}

void addDeviceCommands(CommandLine &cli) {
    auto &longForm = cli.keep<bool>();
    auto &dnsSd = cli.keep<bool>();
    CLI::App *scan = cli.leaf(&cli.app(), "scan", "List the devices that answer a network scan");
    scan->add_flag("--long", longForm,
                   "Also each device's serial and model (a short connect each, in parallel); "
                   "a device with every session in use is marked busy");
    scan->add_flag("--dns-sd", dnsSd,
                   "Also the devices DNS-SD announces (_olvane._tcp, asked of avahi-daemon in "
                   "the same 500 ms), one host per serial; each line says where it was found: "
                   "udp, dns-sd or both");
    scan->callback([&] { cli.then([&] { return scanDevices(longForm, cli.json, dnsSd); }); });

    CLI::App *info = cli.leaf(&cli.app(), "info",
                              "Serial, model, firmware, sessions, directions, levels, the four "
                              "DAC ranges and the names of a device's lines and channels");
    info->add_option("HOST", cli.host, "Host text, e.g. 127.0.0.1:47800")->required();
    info->callback([&] { cli.onDevice([&](uint32_t h) { return showInfo(h, cli.json); }); });
}

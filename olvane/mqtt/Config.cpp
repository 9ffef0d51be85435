#include "Config.h"

#include "ConfigFile.h"
#include "DeviceShape.h"
#include "HelpFormatter.h"
#include "protocol/Operations.h"

#include <CLI/CLI.hpp>

#include <optional>

namespace olvane::mqtt {

namespace {

constexpr int kMaxPollMs = 60000;
constexpr int kMaxScanEverySeconds = 86400;

// A topic level the bridge writes under: no wildcards, no empty levels.
std::string checkTopicRoot(const std::string &topic) {
    if (topic.empty() || topic.front() == '/' || topic.back() == '/' ||
        topic.find("//") != std::string::npos)
        return "must be non-empty levels separated by '/'";
    if (topic.find_first_of("+#") != std::string::npos)
        return "must not hold the wildcards + or #";
    return {};
}

// A whole text as a number from low to high, nothing else.
std::optional<int> numberIn(const std::string &text, int low, int high) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// "SERIAL:N" with N below count, as the bridge looks it up ("OLV-1:03" is
// "OLV-1:3"); nothing when it is not. A serial may hold colons of its own.
std::optional<std::string> numberedKey(const std::string &key, int count) {
    const auto colon = key.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    const auto n = numberIn(key.substr(colon + 1), 0, count - 1);
    if (!n)
        return std::nullopt;
    return key.substr(0, colon + 1) + std::to_string(*n);
}

// "KEY=NAME" entries into a map; with count > 0 a KEY is "SERIAL:N", N a
// line or channel below count, so a name never waits for one that is not there.
void readNames(const std::vector<std::string> &entries, std::map<std::string, std::string> &into,
               const std::string &option, int count) {
    for (const auto &entry : entries) {
        const auto equals = entry.find('=');
        const std::string given = entry.substr(0, equals);
        const std::optional<std::string> key = given.empty() ? std::nullopt
                                               : count > 0   ? numberedKey(given, count)
                                                             : std::optional<std::string>(given);
        if (equals == std::string::npos || equals + 1 == entry.size() || !key) {
            throw CLI::ValidationError(
                option,
                (count > 0 ? "expected \"SERIAL:N=NAME\" with N 0.." + std::to_string(count - 1)
                           : std::string("expected \"SERIAL=NAME\"")) +
                    ", got '" + entry + "'");
        }
        into[*key] = entry.substr(equals + 1);
    }
}

// "SERIAL:N=MS" entries: a line's pulse length, checked at load so that a
// button never offers a pulse the device would refuse.
void readPulses(const std::vector<std::string> &entries, std::map<std::string, int> &into) {
    const int longest = static_cast<int>(protocol::kMaxPulseMs);
    for (const auto &entry : entries) {
        const auto equals = entry.find('=');
        const auto key = equals == std::string::npos ? std::nullopt
                                                     : numberedKey(entry.substr(0, equals), kLines);
        const auto ms = key ? numberIn(entry.substr(equals + 1),
                                       static_cast<int>(protocol::kMinPulseMs), longest)
                            : std::nullopt;
        if (!key || !ms) {
            throw CLI::ValidationError("lines.pulse-ms",
                                       "expected \"SERIAL:N=MS\" with N a line 0.." +
                                           std::to_string(kLines - 1) + " and MS 1.." +
                                           std::to_string(longest) + ", got '" + entry + "'");
        }
        into[*key] = *ms;
    }
}

void check(const Config &c) {
    if (auto why = checkTopicRoot(c.bridge.baseTopic); !why.empty())
        throw CLI::ValidationError("bridge.base-topic", why);
    if (auto why = checkTopicRoot(c.bridge.discoveryPrefix); !why.empty())
        throw CLI::ValidationError("bridge.discovery-prefix", why);
    if (c.devices.hosts.empty() && !c.devices.scan)
        throw CLI::ValidationError("devices", "list hosts, or set scan = true");
    if (c.devices.hosts.size() > kMaxDevices) {
        throw CLI::ValidationError("devices.hosts",
                                   "at most " + std::to_string(kMaxDevices) + " hosts");
    }
    if (!c.bridge.supportUrl.empty() && !c.bridge.supportUrl.starts_with("https://") &&
        !c.bridge.supportUrl.starts_with("http://"))
        throw CLI::ValidationError("bridge.support-url", "must start with https:// or http://");
    if (c.broker.certFile.empty() != c.broker.keyFile.empty())
        throw CLI::ValidationError("broker", "cert-file and key-file go together");
    if (!c.broker.certFile.empty() && c.broker.caFile.empty())
        throw CLI::ValidationError("broker", "a client certificate needs ca-file (TLS)");
    if (!c.broker.passwordFile.empty() && c.broker.username.empty())
        throw CLI::ValidationError("broker", "password-file needs username");
}

} // namespace

std::optional<Config> parseConfig(int argc, char **argv, int &exitCode) {
    Config c;
    CLI::App app{"Bridges Olvane devices to an MQTT broker, with Home Assistant discovery",
                 "olvane-mqtt"};
    cli::useHelpFormatter(app);
    app.set_version_flag("--version", "olvane-mqtt " OLVANE_VERSION);
    app.footer("Every setting comes from the config file, one table per group (see "
               "olvane-mqtt(1)); a key the bridge does not know is an error.\nExit status: 0 "
               "after SIGINT or SIGTERM, 1 when it cannot start (a secret file others can "
               "read, a TLS file it cannot load), 2 for a wrong command line or config.");
    config::addConfigOption(app, "TOML file to read", kDefaultConfigPath);
    app.allow_config_extras(CLI::config_extras_mode::error);
    // One subcommand per table, so that `[broker] host = ...` reaches --host
    // of "broker"; they are hidden (group "") since the file is the interface.
    auto table = [&app](const char *name) {
        return app.add_subcommand(name, "")->configurable()->group("");
    };

    auto *broker = table("broker");
    broker->add_option("--host", c.broker.host);
    broker->add_option("--port", c.broker.port)->check(CLI::Range(1, 65535));
    broker->add_option("--client-id", c.broker.clientId);
    broker->add_option("--username", c.broker.username);
    broker->add_option("--password-file", c.broker.passwordFile);
    broker->add_option("--ca-file", c.broker.caFile);
    broker->add_option("--cert-file", c.broker.certFile);
    broker->add_option("--key-file", c.broker.keyFile);

    auto *bridge = table("bridge");
    bridge->add_option("--base-topic", c.bridge.baseTopic);
    bridge->add_option("--poll-ms", c.bridge.pollMs)->check(CLI::Range(10, kMaxPollMs));
    bridge->add_option("--qos", c.bridge.qos)->check(CLI::Range(0, 2));
    bridge->add_option("--home-assistant", c.bridge.homeAssistant);
    bridge->add_option("--discovery-prefix", c.bridge.discoveryPrefix);
    bridge->add_option("--discovery", c.bridge.discovery)
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, BridgeConfig::Discovery>{
                {"device", BridgeConfig::Discovery::Device},
                {"entities", BridgeConfig::Discovery::Entities}},
            CLI::ignore_case));
    bridge->add_option("--support-url", c.bridge.supportUrl);

    auto *devices = table("devices");
    devices->add_option("--hosts", c.devices.hosts);
    devices->add_option("--scan", c.devices.scan);
    devices->add_option("--scan-every-s", c.devices.scanEverySeconds)
        ->check(CLI::Range(1, kMaxScanEverySeconds));
    devices->add_option("--keys", c.devices.keys);

    std::vector<std::string> deviceNames;
    std::vector<std::string> lineNames;
    std::vector<std::string> channelNames;
    auto *names = table("names");
    names->add_option("--devices", deviceNames);
    names->add_option("--lines", lineNames);
    names->add_option("--channels", channelNames);

    std::vector<std::string> pulses;
    auto *lines = table("lines");
    lines->add_option("--pulse-ms", pulses);

    try {
        app.parse(argc, argv);
        readPulses(pulses, c.lines.pulseMs);
        readNames(deviceNames, c.names.devices, "names.devices", 0);
        readNames(lineNames, c.names.lines, "names.lines", kLines);
        readNames(channelNames, c.names.channels, "names.channels", kChannels);
        check(c);
    } catch (const CLI::ParseError &e) {
        exitCode = app.exit(e) == 0 ? 0 : 2;
        return std::nullopt;
    }
    return c;
}

} // namespace olvane::mqtt

// What olvane-mqtt is told: the broker, the bridge's topics and the devices,
// read from a TOML file (`--config`) with one table per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace olvane::mqtt {

struct BrokerConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 1883;
    std::string clientId = "olvane-mqtt"; // unique per bridge on one broker
    std::string username;
    std::string passwordFile; // the password itself never sits in the config
    std::string caFile;       // TLS to the broker when set
    std::string certFile;
    std::string keyFile;
};

struct BridgeConfig {
    std::string baseTopic = "olvane";
    int pollMs = 100;
    int qos = 1;
    bool homeAssistant = true;
    std::string discoveryPrefix = "homeassistant";
    // One config per device (Home Assistant 2024.12 on), or one per entity.
    enum class Discovery { Device, Entities };
    Discovery discovery = Discovery::Device;
    std::string supportUrl; // origin's support_url; none when empty
};

struct DeviceList {
    std::vector<std::string> hosts; // texts as ConnectA takes them
    bool scan = false;
    int scanEverySeconds = 60;
    // The client key file the library reads ($OLVANE_KEYS); empty: the
    // library's own default.
    std::string keys;
};

// Friendly names shown by Home Assistant, keyed by serial; a line's or a
// channel's by "<serial>:<n>".
struct Names {
    std::map<std::string, std::string> devices;
    std::map<std::string, std::string> lines;
    std::map<std::string, std::string> channels;
};

// What a line does beyond its level, keyed by "<serial>:<n>".
struct LineSettings {
    std::map<std::string, int> pulseMs; // the length of its Home Assistant pulse button
};

struct Config {
    BrokerConfig broker;
    BridgeConfig bridge;
    DeviceList devices;
    Names names;
    LineSettings lines;
};

constexpr const char *kDefaultConfigPath = "/etc/olvane/mqtt.toml";
// The most devices one bridge serves, listed and found by scanning together.
constexpr size_t kMaxDevices = 4096;

// Parses argv and the config file it names (the default path when none);
// on --help, --version or an error prints to stdout/stderr and returns nothing
// with the exit code in `exitCode` (0 for help and version, 2 for a wrong
// command line or config).
std::optional<Config> parseConfig(int argc, char **argv, int &exitCode);

} // namespace olvane::mqtt

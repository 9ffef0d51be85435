#include "HomeAssistant.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace olvane::mqtt {

namespace {

constexpr const char *kManufacturer = "Olvane";
constexpr const char *kSupportUrl = "https://olvane.org/";
// Devices do not tell their DAC resolution; a millivolt is the finest step
// Home Assistant offers.
constexpr double kVoltStep = 0.001;

std::string lowerId(std::string id) {
    for (char &c : id)
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

std::string firmwareText(uint32_t firmware) {
    return std::to_string(firmware >> 16) + "." + std::to_string((firmware >> 8) & 0xff) + "." +
           std::to_string(firmware & 0xff);
}

std::string idOf(const DeviceInfo &device) {
    return device.id.empty() ? topicId(device.serial) : device.id;
}

std::string nameOr(const std::map<std::string, std::string> &names, const std::string &key,
                   std::string fallback) {
    const auto it = names.find(key);
    return it == names.end() ? std::move(fallback) : it->second;
}

} // namespace

std::string HomeAssistant::configTopic(const char *component, const std::string &id,
                                       const std::string &object) const {
    return bridge_.discoveryPrefix + "/" + component + "/" + id + "/" + object + "/config";
}

namespace {

nlohmann::json common(const DeviceInfo &device, const Names &names, const Topics &topics,
                      const std::string &object, const char *component, std::string name, int qos) {
    const std::string id = idOf(device);
    return {
        {"name", std::move(name)},
        {"unique_id", id + "_" + object},
        {"default_entity_id", std::string(component) + "." + lowerId(id) + "_" + object},
        {"device",
         {{"identifiers", {id}},
          {"model", device.model},
          {"sw_version", firmwareText(device.firmware)},
          {"serial_number", device.serial},
          {"manufacturer", kManufacturer},
          {"name", nameOr(names.devices, device.serial, device.serial)}}},
        {"origin",
         {{"name", "olvane-mqtt"}, {"sw_version", OLVANE_VERSION}, {"support_url", kSupportUrl}}},
        {"availability", {{{"topic", topics.bridgeState()}}, {{"topic", topics.availability(id)}}}},
        {"availability_mode", "all"},
        {"qos", qos},
    };
}

std::string lineObject(int n) {
    return "line" + std::to_string(n);
}

std::string lineKey(const DeviceInfo &device, int n) {
    return device.serial + ":" + std::to_string(n);
}

// The bridge's own name, else the device's, else its number.
std::string lineName(const Names &names, const DeviceInfo &device, int n) {
    const std::string &own = device.lineNames[static_cast<size_t>(n)];
    return nameOr(names.lines, lineKey(device, n), own.empty() ? "Line " + std::to_string(n) : own);
}

} // namespace

Message HomeAssistant::levelSensor(const DeviceInfo &device, int n) const {
    const std::string id = idOf(device);
    const std::string object = lineObject(n);
    auto config = common(device, names_, topics_, object, "binary_sensor",
                         lineName(names_, device, n), bridge_.qos);
    config["state_topic"] = topics_.line(id, n);
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    return {configTopic("binary_sensor", id, object), config.dump()};
}

Message HomeAssistant::outputSwitch(const DeviceInfo &device, int n, bool output) const {
    const std::string id = idOf(device);
    const std::string object = lineObject(n);
    // Home Assistant keys an entity by its domain and unique_id: the switch
    // shares the line's id with its level sensor, as a switch always had it.
    Message m{configTopic("switch", id, object), ""};
    if (!output)
        return m;
    auto config =
        common(device, names_, topics_, object, "switch", lineName(names_, device, n), bridge_.qos);
    config["state_topic"] = topics_.line(id, n);
    config["command_topic"] = topics_.lineSet(id, n);
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    m.payload = config.dump();
    return m;
}

Message HomeAssistant::pulseButton(const DeviceInfo &device, int n) const {
    const std::string id = idOf(device);
    const std::string object = lineObject(n) + "_pulse";
    Message m{configTopic("button", id, object), ""};
    const auto length = lines_.pulseMs.find(lineKey(device, n));
    if (length == lines_.pulseMs.end())
        return m;
    auto config = common(device, names_, topics_, object, "button",
                         lineName(names_, device, n) + " pulse", bridge_.qos);
    config["command_topic"] = topics_.linePulse(id, n);
    config["payload_press"] = std::to_string(length->second);
    m.payload = config.dump();
    return m;
}

Message HomeAssistant::channel(const DeviceInfo &device, int ch) const {
    const std::string id = idOf(device);
    const std::string object = "dac" + std::to_string(ch);
    auto config = common(device, names_, topics_, object, "number",
                         nameOr(names_.channels, device.serial + ":" + std::to_string(ch),
                                device.channelNames[static_cast<size_t>(ch)].empty()
                                    ? "DAC " + std::to_string(ch)
                                    : device.channelNames[static_cast<size_t>(ch)]),
                         bridge_.qos);
    const Range r = device.ranges[static_cast<size_t>(ch)];
    config["state_topic"] = topics_.dac(id, ch);
    config["command_topic"] = topics_.dacSet(id, ch);
    config["min"] = r.low;
    config["max"] = r.high;
    config["step"] = kVoltStep;
    config["unit_of_measurement"] = "V";
    config["device_class"] = "voltage";
    config["mode"] = "slider";
    return {configTopic("number", id, object), config.dump()};
}

void HomeAssistant::addDeviceEntities(const DeviceInfo &device, std::vector<Message> &out) const {
    const std::string id = idOf(device);
    // Each of these, the config while the device has what it stands for,
    // else the empty config that removes it.
    const auto add = [&](const char *component, const char *object, const char *name, bool has,
                         const auto &fill) {
        Message m{configTopic(component, id, object), ""};
        if (has) {
            auto config = common(device, names_, topics_, object, component, name, bridge_.qos);
            fill(config);
            m.payload = config.dump();
        }
        out.push_back(std::move(m));
    };
    // A device that reports its enable and can disable gets a switch; an
    // older one the button that only enables.
    const bool toggles = device.dacReadback && device.dacDisable;
    add("button", "dac_enable", "Enable outputs", !toggles, [&](nlohmann::json &c) {
        c["command_topic"] = topics_.dacEnableSet(id);
        c["payload_press"] = "ON";
    });
    add("switch", "dac_enable", "Outputs", toggles, [&](nlohmann::json &c) {
        c["state_topic"] = topics_.dacEnabled(id);
        c["command_topic"] = topics_.dacEnableSet(id);
        c["payload_on"] = "ON";
        c["payload_off"] = "OFF";
    });
    add("binary_sensor", "dac_enabled", "Outputs enabled", device.dacReadback,
        [&](nlohmann::json &c) {
            c["state_topic"] = topics_.dacEnabled(id);
            c["payload_on"] = "ON";
            c["payload_off"] = "OFF";
        });
    add("binary_sensor", "watchdog", "Watchdog tripped", device.watchdog, [&](nlohmann::json &c) {
        c["state_topic"] = topics_.watchdog(id);
        c["value_template"] = "{{ 'ON' if value_json.tripped else 'OFF' }}";
        c["payload_on"] = "ON";
        c["payload_off"] = "OFF";
        c["device_class"] = "problem";
    });
    add("button", "watchdog_clear", "Clear watchdog", device.watchdog, [&](nlohmann::json &c) {
        c["command_topic"] = topics_.watchdogClear(id);
        c["payload_press"] = "PRESS";
    });
}

std::vector<Message> HomeAssistant::entities(const DeviceInfo &device, uint32_t direction) const {
    std::vector<Message> out;
    for (int n = 0; n < kLines; ++n) {
        out.push_back(levelSensor(device, n));
        out.push_back(outputSwitch(device, n, !isInput(direction, n)));
        out.push_back(pulseButton(device, n));
    }
    for (int ch = 0; ch < kChannels; ++ch)
        out.push_back(channel(device, ch));
    addDeviceEntities(device, out);
    return out;
}

} // namespace olvane::mqtt

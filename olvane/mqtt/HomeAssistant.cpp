#include "HomeAssistant.h"

#include <cctype>

namespace olvane::mqtt {

namespace {

constexpr const char *kManufacturer = "Olvane";
// Devices do not tell their DAC resolution; a millivolt is the finest step
// Home Assistant offers.
constexpr double kVoltStep = 0.001;

// Makes the id fit for an entity id: "AB-12" becomes "ab_12". The cast to unsigned char matters
// because std::tolower is undefined for negative values, which a plain char can hold.
std::string lowerId(std::string id) {
    for (char &c : id)
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// Major is the whole upper half, minor and patch one byte each: 0x00010203 gives "1.2.3", and
// 0x01020304 gives "258.3.4".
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

nlohmann::json onOff(nlohmann::json config) {
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    return config;
}

} // namespace

nlohmann::json HomeAssistant::deviceBlock(const DeviceInfo &device) const {
    return {{"identifiers", {idOf(device)}},
            {"model", device.model},
            {"sw_version", firmwareText(device.firmware)},
            {"serial_number", device.serial},
            {"manufacturer", kManufacturer},
            {"name", nameOr(names_.devices, device.serial, device.serial)}};
}

nlohmann::json HomeAssistant::origin() const {
    nlohmann::json o = {{"name", "olvane-mqtt"}, {"sw_version", OLVANE_VERSION}};
    if (!bridge_.supportUrl.empty())
        o["support_url"] = bridge_.supportUrl;
    return o;
}

nlohmann::json HomeAssistant::availability(const DeviceInfo &device) const {
    return {{{"topic", topics_.bridgeState()}}, {{"topic", topics_.availability(idOf(device))}}};
}

nlohmann::json HomeAssistant::entity(const DeviceInfo &device, const Component &component) const {
    const std::string id = idOf(device);
    nlohmann::json config = *component.config;
    config["unique_id"] = id + "_" + component.object;
    config["default_entity_id"] =
        std::string(component.platform) + "." + lowerId(id) + "_" + component.object;
    return config;
}

Component HomeAssistant::levelSensor(const DeviceInfo &device, int n) const {
    return {"binary_sensor", lineObject(n),
            onOff({{"name", lineName(names_, device, n)},
                   {"state_topic", topics_.line(idOf(device), n)}})};
}

Component HomeAssistant::outputSwitch(const DeviceInfo &device, int n, bool output) const {
    // Home Assistant keys an entity by its platform and unique_id: the switch
    // shares the line's object with its level sensor, as a switch always had
    // it, and has a name of its own so that the two read apart.
    Component c{"switch", lineObject(n), std::nullopt};
    if (output) {
        const std::string id = idOf(device);
        c.config = onOff({{"name", lineName(names_, device, n) + " output"},
                          {"state_topic", topics_.line(id, n)},
                          {"command_topic", topics_.lineSet(id, n)}});
    }
    return c;
}

Component HomeAssistant::pulseButton(const DeviceInfo &device, int n, bool output) const {
    Component c{"button", lineObject(n) + "_pulse", std::nullopt};
    const auto length = lines_.pulseMs.find(lineKey(device, n));
    // The device refuses a pulse on an input: no button while the line is one.
    if (length != lines_.pulseMs.end() && output) {
        c.config = nlohmann::json{{"name", lineName(names_, device, n) + " pulse"},
                                  {"command_topic", topics_.linePulse(idOf(device), n)},
                                  {"payload_press", std::to_string(length->second)}};
    }
    return c;
}

Component HomeAssistant::channel(const DeviceInfo &device, int ch) const {
    const std::string id = idOf(device);
    const Range r = device.ranges[static_cast<size_t>(ch)];
    // The bridge's own name, else the device's, else its number.
    const std::string &own = device.channelNames[static_cast<size_t>(ch)];
    return {
        "number", "dac" + std::to_string(ch),
        nlohmann::json{{"name", nameOr(names_.channels, device.serial + ":" + std::to_string(ch),
                                       own.empty() ? "DAC " + std::to_string(ch) : own)},
                       {"state_topic", topics_.dac(id, ch)},
                       {"command_topic", topics_.dacSet(id, ch)},
                       {"min", r.low},
                       {"max", r.high},
                       {"step", kVoltStep},
                       {"unit_of_measurement", "V"},
                       {"device_class", "voltage"},
                       {"mode", "slider"}}};
}

void HomeAssistant::addDeviceComponents(const DeviceInfo &device,
                                        std::vector<Component> &out) const {
    const std::string id = idOf(device);
    const auto add = [&out](const char *platform, const char *object, bool has,
                            nlohmann::json config) {
        out.push_back({platform, object,
                       has ? std::optional<nlohmann::json>(std::move(config)) : std::nullopt});
    };
    // A device that reports its enable and can disable gets a switch; an
    // older one the button that only enables.
    const bool toggles = device.dacReadback && device.dacDisable;
    add("button", "dac_enable", !toggles,
        {{"name", "Enable outputs"},
         {"command_topic", topics_.dacEnableSet(id)},
         {"payload_press", "ON"}});
    add("switch", "dac_enable", toggles,
        onOff({{"name", "Outputs"},
               {"state_topic", topics_.dacEnabled(id)},
               {"command_topic", topics_.dacEnableSet(id)}}));
    add("binary_sensor", "dac_enabled", device.dacReadback,
        onOff({{"name", "Outputs enabled"}, {"state_topic", topics_.dacEnabled(id)}}));
    add("binary_sensor", "watchdog", device.watchdog,
        onOff({{"name", "Watchdog tripped"},
               {"state_topic", topics_.watchdog(id)},
               {"value_template", "{{ 'ON' if value_json.tripped else 'OFF' }}"},
               {"device_class", "problem"},
               {"entity_category", "diagnostic"}}));
    add("button", "watchdog_clear", device.watchdog,
        {{"name", "Clear watchdog"},
         {"command_topic", topics_.watchdogClear(id)},
         {"payload_press", "PRESS"},
         {"entity_category", "config"}});
}

std::vector<Component> HomeAssistant::components(const DeviceInfo &device,
                                                 uint32_t direction) const {
    std::vector<Component> out;
    for (int n = 0; n < kLines; ++n) {
        const bool output = !isInput(direction, n);
        out.push_back(levelSensor(device, n));
        out.push_back(outputSwitch(device, n, output));
        out.push_back(pulseButton(device, n, output));
    }
    for (int ch = 0; ch < kChannels; ++ch)
        out.push_back(channel(device, ch));
    addDeviceComponents(device, out);
    return out;
}

Message HomeAssistant::entityMessage(const DeviceInfo &device, const Component &component) const {
    Message m{bridge_.discoveryPrefix + "/" + component.platform + "/" + idOf(device) + "/" +
                  component.object + "/config",
              ""};
    if (!component.config)
        return m;
    nlohmann::json config = entity(device, component);
    config["device"] = deviceBlock(device);
    config["origin"] = origin();
    config["availability"] = availability(device);
    config["availability_mode"] = "all";
    config["qos"] = bridge_.qos;
    m.payload = config.dump();
    return m;
}

std::vector<Message> HomeAssistant::deviceMessages(const DeviceInfo &device,
                                                   uint32_t direction) const {
    nlohmann::json present = nlohmann::json::object();
    nlohmann::json removed = nlohmann::json::object();
    for (const Component &c : components(device, direction)) {
        // The key names the component within the device; a line's switch
        // and sensor share an object, not a key.
        const std::string key = std::string(c.platform) + "_" + c.object;
        if (c.config) {
            nlohmann::json config = entity(device, c);
            config["p"] = c.platform;
            present[key] = std::move(config);
        } else {
            removed[key] = {{"p", c.platform}};
        }
    }
    nlohmann::json config = {{"dev", deviceBlock(device)},
                             {"o", origin()},
                             {"availability", availability(device)},
                             {"availability_mode", "all"},
                             {"qos", bridge_.qos}};
    const std::string topic = bridge_.discoveryPrefix + "/device/" + idOf(device) + "/config";
    std::vector<Message> out;
    if (!removed.empty()) {
        nlohmann::json withRemovals = config;
        withRemovals["cmps"] = present;
        withRemovals["cmps"].update(removed);
        out.push_back({topic, withRemovals.dump()});
    }
    config["cmps"] = std::move(present);
    out.push_back({topic, config.dump()});
    return out;
}

std::vector<Message> HomeAssistant::discovery(const DeviceInfo &device, uint32_t direction) const {
    if (bridge_.discovery == BridgeConfig::Discovery::Device)
        return deviceMessages(device, direction);
    std::vector<Message> out;
    for (const Component &c : components(device, direction))
        out.push_back(entityMessage(device, c));
    return out;
}

std::vector<Message> HomeAssistant::directionChanged(const DeviceInfo &device, uint32_t direction,
                                                     uint32_t changed) const {
    if (bridge_.discovery == BridgeConfig::Discovery::Device)
        return changed == 0 ? std::vector<Message>{} : deviceMessages(device, direction);
    std::vector<Message> out;
    for (int n = 0; n < kLines; ++n) {
        if (((changed >> n) & 1u) == 0)
            continue;
        // The level sensor stays; only the switch and pulse button come or go.
        const bool output = !isInput(direction, n);
        out.push_back(entityMessage(device, outputSwitch(device, n, output)));
        out.push_back(entityMessage(device, pulseButton(device, n, output)));
    }
    return out;
}

} // namespace olvane::mqtt

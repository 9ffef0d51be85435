/*
 * Turns a device's description and direction mask into config topics and JSON payloads. entities()
 * walks the lines and channels; line() and channel() take the shared fields from common() and add
 * the topics and limits of their kind, while removeLine() pairs the same topic with an empty
 * payload. The state and command topics come from the Topics object that PublishedDevice also
 * uses, so a config points at what is really published. Nothing is cached between calls.
 */
#include "HomeAssistant.h"

#include <nlohmann/json.hpp>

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

} // namespace

std::string HomeAssistant::configTopic(const char *component, const std::string &id,
                                       const std::string &object) const {
    return bridge_.discoveryPrefix + "/" + component + "/" + id + "/" + object + "/config";
}

namespace {

nlohmann::json common(const DeviceInfo &device, const Names &names, const Topics &topics,
                      const std::string &object, const char *component, std::string name, int qos) {
    const std::string id = idOf(device);
    // nlohmann::json turns a brace list of string-first pairs into an object and other lists into
    // an array, so the brace depth counts: "availability" has to come out as an array of two
    // objects. With mode "all" an entity is available only while both the bridge and the device
    // say online.
    return {
        {"name", std::move(name)},
        {"unique_id", id + "_" + object},
        {"default_entity_id", std::string(component) + "." + lowerId(id) + "_" + object},
        {"device",
         {{"identifiers", {id}},
          {"model", device.model},
          {"sw_version", firmwareText(device.firmware)},
          {"manufacturer", kManufacturer},
          {"name", nameOr(names.devices, device.serial, device.serial)}}},
        {"availability", {{{"topic", topics.bridgeState()}}, {{"topic", topics.availability(id)}}}},
        {"availability_mode", "all"},
        {"qos", qos},
    };
}

} // namespace

Message HomeAssistant::line(const DeviceInfo &device, int n, bool input) const {
    const std::string id = idOf(device);
    const std::string object = "line" + std::to_string(n);
    const char *component = input ? "binary_sensor" : "switch";
    auto config = common(
        device, names_, topics_, object, component,
        nameOr(names_.lines, device.serial + ":" + std::to_string(n), "Line " + std::to_string(n)),
        bridge_.qos);
    config["state_topic"] = topics_.line(id, n);
    // These words must stay equal to what onOff() in PublishedDevice.cpp publishes on the state
    // topic.
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    if (!input)
        config["command_topic"] = topics_.lineSet(id, n);
    return {configTopic(component, id, object), config.dump()};
}

// Must build exactly the topic line() uses for that kind, or the retained config stays on the
// broker.
Message HomeAssistant::removeLine(const DeviceInfo &device, int n, bool input) const {
    return {
        configTopic(input ? "binary_sensor" : "switch", idOf(device), "line" + std::to_string(n)),
        ""};
}

Message HomeAssistant::channel(const DeviceInfo &device, int ch) const {
    const std::string id = idOf(device);
    const std::string object = "dac" + std::to_string(ch);
    auto config = common(device, names_, topics_, object, "number",
                         nameOr(names_.channels, device.serial + ":" + std::to_string(ch),
                                "DAC " + std::to_string(ch)),
                         bridge_.qos);
    // The index is not checked: `ch` must lie in 0 to kChannels - 1.
    const Range r = device.ranges[static_cast<size_t>(ch)];
    config["state_topic"] = topics_.dac(id, ch);
    config["command_topic"] = topics_.dacSet(id, ch);
    config["min"] = r.low;
    config["max"] = r.high;
    config["step"] = kVoltStep;
    config["unit_of_measurement"] = "V";
    config["mode"] = "slider";
    return {configTopic("number", id, object), config.dump()};
}

std::vector<Message> HomeAssistant::entities(const DeviceInfo &device, uint32_t direction) const {
    std::vector<Message> out;
    // The other kind is removed even if it was never announced, since a retained config from
    // before a change of direction may still be on the broker.
    for (int n = 0; n < kLines; ++n) {
        // Only one kind of entity per line exists at a time.
        out.push_back(removeLine(device, n, !isInput(direction, n)));
        out.push_back(line(device, n, isInput(direction, n)));
    }
    for (int ch = 0; ch < kChannels; ++ch)
        out.push_back(channel(device, ch));
    return out;
}

} // namespace olvane::mqtt

// Home Assistant's MQTT discovery (not the devices' UDP discovery). Every
// line has a level binary_sensor, whatever its direction, so its entity id
// never changes; an output line has a switch and, given a pulse length in the
// config, a pulse button as well. A DAC channel is a number. A device has a
// switch that enables and disables its outputs (a button that only enables
// them on a device that cannot disable or report them) and, where it reports
// them, a binary_sensor for that state and a watchdog's problem sensor and
// clear button.
//
// Two forms, as the config's `discovery` says: one retained config per device
// at <prefix>/device/<id>/config listing its components (Home Assistant
// 2024.11 on), or one per entity at <prefix>/<platform>/<id>/<object>/config.
// What a device does not have is removed: in the device form by a component
// that holds only its platform, followed by the config without it; in the
// entities form by the empty config. Pure: builds topics and payloads,
// publishes nothing.
#pragma once

#include "Config.h"
#include "DeviceInfo.h"
#include "DeviceText.h"
#include "Topics.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace olvane::mqtt {

struct Message {
    std::string topic;
    std::string payload;
};

// One entity: its platform, its object (the unique_id's last part and the
// entities form's topic level), and its own options; none when the device
// lacks it.
struct Component {
    const char *platform;
    std::string object;
    std::optional<nlohmann::json> config;
};

class HomeAssistant {
public:
    HomeAssistant(const BridgeConfig &bridge, const Names &names, const LineSettings &lines,
                  const Topics &topics)
        : bridge_(bridge), names_(names), lines_(lines), topics_(topics) {}

    // What announces the device, lines as `direction` says, in the form the
    // config chose.
    std::vector<Message> discovery(const DeviceInfo &device, uint32_t direction) const;
    // What a change of the lines in `changed` to `direction` publishes: their
    // switches and pulse buttons in the entities form, the device's config
    // again in the device form.
    std::vector<Message> directionChanged(const DeviceInfo &device, uint32_t direction,
                                          uint32_t changed) const;
    // Every component of the device, those it lacks without a config.
    std::vector<Component> components(const DeviceInfo &device, uint32_t direction) const;

    // The topic Home Assistant announces itself on ("online" after a start).
    std::string statusTopic() const { return bridge_.discoveryPrefix + "/status"; }

private:
    Component levelSensor(const DeviceInfo &device, int line) const;
    Component outputSwitch(const DeviceInfo &device, int line, bool output) const;
    Component pulseButton(const DeviceInfo &device, int line, bool output) const;
    Component channel(const DeviceInfo &device, int channel) const;
    void addDeviceComponents(const DeviceInfo &device, std::vector<Component> &out) const;

    // The entities form: the component's own config topic and payload.
    Message entityMessage(const DeviceInfo &device, const Component &component) const;
    // The device form: the config with a removal for each component missing,
    // then without them.
    std::vector<Message> deviceMessages(const DeviceInfo &device, uint32_t direction) const;

    nlohmann::json deviceBlock(const DeviceInfo &device) const;
    nlohmann::json origin() const;
    nlohmann::json availability(const DeviceInfo &device) const;
    // The options every entity carries besides its own: name, unique_id,
    // default_entity_id.
    nlohmann::json entity(const DeviceInfo &device, const Component &component) const;

    const BridgeConfig &bridge_;
    const Names &names_;
    const LineSettings &lines_;
    const Topics &topics_;
};

} // namespace olvane::mqtt

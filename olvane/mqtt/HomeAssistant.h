// Home Assistant's MQTT discovery (not the devices' UDP discovery): one
// retained config message per entity, a binary_sensor per input line, a switch
// per output line, a number per DAC channel, under the device's topic id.
// Pure: builds topics and payloads, publishes nothing.
#pragma once

#include "Config.h"
#include "DeviceInfo.h"
#include "DeviceText.h"
#include "Topics.h"

#include <string>
#include <vector>

namespace olvane::mqtt {

struct Message {
    std::string topic;
    std::string payload;
};

class HomeAssistant {
public:
    HomeAssistant(const BridgeConfig &bridge, const Names &names, const Topics &topics)
        : bridge_(bridge), names_(names), topics_(topics) {}

    // Every entity of the device, lines as `direction` says.
    std::vector<Message> entities(const DeviceInfo &device, uint32_t direction) const;
    // The line's entity as an input or an output.
    Message line(const DeviceInfo &device, int line, bool input) const;
    // The empty retained config that removes the line's entity of that kind.
    Message removeLine(const DeviceInfo &device, int line, bool input) const;
    Message channel(const DeviceInfo &device, int channel) const;

    // The topic Home Assistant announces itself on ("online" after a start).
    std::string statusTopic() const { return bridge_.discoveryPrefix + "/status"; }

private:
    std::string configTopic(const char *component, const std::string &id,
                            const std::string &object) const;

    const BridgeConfig &bridge_;
    const Names &names_;
    const Topics &topics_;
};

} // namespace olvane::mqtt

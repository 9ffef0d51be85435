// Home Assistant's MQTT discovery (not the devices' UDP discovery): one
// retained config message per entity under the device's topic id. Every line
// has a level binary_sensor, whatever its direction, so its entity id never
// changes; an output line has a switch as well. A DAC channel is a number. A
// device has a switch that enables and disables its outputs (a button that
// enables them on a device that cannot disable or report them) and, where it
// reports them, a binary_sensor for that state and a watchdog's problem
// sensor and clear button; a line given a pulse length in the config has a pulse button. What a
// device does not have gets the empty config that removes it. Pure: builds
// topics and payloads, publishes nothing.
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
    HomeAssistant(const BridgeConfig &bridge, const Names &names, const LineSettings &lines,
                  const Topics &topics)
        : bridge_(bridge), names_(names), lines_(lines), topics_(topics) {}

    // Every entity of the device, and the removal of every one it lacks,
    // lines as `direction` says.
    std::vector<Message> entities(const DeviceInfo &device, uint32_t direction) const;
    // The line's level binary_sensor.
    Message levelSensor(const DeviceInfo &device, int line) const;
    // The line's switch while it is an output, else the empty config that
    // removes it.
    Message outputSwitch(const DeviceInfo &device, int line, bool output) const;
    // The line's pulse button when the config gives the line a pulse length,
    // else the empty config that removes it.
    Message pulseButton(const DeviceInfo &device, int line) const;
    Message channel(const DeviceInfo &device, int channel) const;

    // The topic Home Assistant announces itself on ("online" after a start).
    std::string statusTopic() const { return bridge_.discoveryPrefix + "/status"; }

private:
    std::string configTopic(const char *component, const std::string &id,
                            const std::string &object) const;
    // The device-wide entities: outputs enable, and what the device reports.
    void addDeviceEntities(const DeviceInfo &device, std::vector<Message> &out) const;

    const BridgeConfig &bridge_;
    const Names &names_;
    const LineSettings &lines_;
    const Topics &topics_;
};

} // namespace olvane::mqtt

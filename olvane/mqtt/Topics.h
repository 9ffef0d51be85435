// The bridge's topic names, built and parsed in one place so that what it
// publishes, what it subscribes to and what docs/mqtt.md lists agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::mqtt {

class Topics {
public:
    explicit Topics(std::string base) : base_(std::move(base)) {}

    std::string bridgeState() const { return base_ + "/bridge/state"; }
    std::string availability(std::string_view id) const;
    std::string line(std::string_view id, int line) const;
    std::string lineDirection(std::string_view id, int line) const;
    std::string lineSet(std::string_view id, int line) const;
    std::string lineDirectionSet(std::string_view id, int line) const;
    std::string linePulse(std::string_view id, int line) const;
    std::string dac(std::string_view id, int channel) const;
    std::string dacSet(std::string_view id, int channel) const;
    std::string dacEnableSet(std::string_view id) const;
    std::string dacEnabled(std::string_view id) const;
    std::string watchdog(std::string_view id) const;
    std::string watchdogClear(std::string_view id) const;
    std::string error(std::string_view id) const;

    // Every device's availability, and the id of a topic it catches (nothing
    // for another topic).
    std::string availabilityFilter() const { return base_ + "/+/availability"; }
    std::optional<std::string> availabilityId(std::string_view topic) const;

    // The filters that catch every command topic of every device.
    std::vector<std::string> commandFilters() const;

    enum class Command {
        LineSet,
        LineDirectionSet,
        DacSet,
        DacEnableSet,
        LinePulse,
        WatchdogClear
    };
    struct Parsed {
        std::string id;
        Command command;
        int index = 0; // the line or channel; 0 for DacEnableSet and WatchdogClear
    };
    // A command topic taken apart; nothing for any other topic, or for a line
    // or channel number out of range.
    std::optional<Parsed> parseCommand(std::string_view topic) const;

private:
    std::string device(std::string_view id) const;

    std::string base_;
};

} // namespace olvane::mqtt

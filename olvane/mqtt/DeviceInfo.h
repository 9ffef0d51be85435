// What the bridge knows of one device: who it is (fixed while connected) and
// the state it last saw or set.
#pragma once

#include "DeviceShape.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace olvane::mqtt {

struct Range {
    double low = 0;
    double high = 0;
};

struct DeviceInfo {
    std::string serial;    // as validUtf8() leaves it
    std::string model;     // as validUtf8() leaves it
    uint32_t firmware = 0; // major << 16 | minor << 8 | patch
    std::array<Range, kChannels> ranges{};
    std::string id = {};      // the topics' <id>; empty: topicId(serial)
    bool watchdog = false;    // it answers WDT_GetStatus
    bool dacReadback = false; // it answers DAC_GetOutputV
    // It answers DEVICE_NAMES, and so DAC_DISABLE, which came with it.
    bool dacDisable = false;
    // The device's own names of its lines and channels (empty: none), which
    // the bridge shows where its [names] gives none; as validUtf8() leaves them.
    std::array<std::string, kLines> lineNames{};
    std::array<std::string, kChannels> channelNames{};
};

// The part of the device's watchdog the bridge publishes.
struct WatchdogState {
    bool tripped = false;
    uint32_t trips = 0;
    bool operator==(const WatchdogState &) const = default;
};

struct DeviceState {
    uint32_t direction = 0; // bit set: input
    uint32_t levels = 0;
    // As the device reports them, or as the bridge last applied them to a
    // device that cannot report them.
    std::array<std::optional<double>, kChannels> volts{};
    std::optional<bool> dacEnabled;        // known from a device that reports it
    std::optional<WatchdogState> watchdog; // known from a device that has one
};

inline bool isInput(uint32_t direction, int line) {
    return ((direction >> line) & 1u) != 0;
}

} // namespace olvane::mqtt

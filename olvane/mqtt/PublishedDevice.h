// The bridge's copy of one device: who it is and the state it last saw or
// set, published as it changes. Its lock is held while a change is published,
// so a device's messages leave in the order its state changed. Talks to no
// device: DeviceLink's watcher and commands feed it what they read and did.
#pragma once

#include "DeviceInfo.h"
#include "HomeAssistant.h"
#include "Publisher.h"
#include "Topics.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace olvane::mqtt {

class PublishedDevice {
public:
    // homeAssistant: null without Home Assistant.
    PublishedDevice(const Topics &topics, const HomeAssistant *homeAssistant, Publisher &publisher)
        : topics_(topics), homeAssistant_(homeAssistant), publisher_(publisher) {}

    // The device as a connect found it (info.id set). Publishes only what
    // changed when the same device was online (a session replaced), otherwise
    // everything, the device that answered before at this host published
    // offline; true in that case, when the device came online.
    bool connected(DeviceInfo info, DeviceState state);
    // Publishes the device offline; false when it was not online.
    bool disconnected();
    // Publishes the device offline when it is not online: a state left
    // retained from before is not this bridge's news.
    void confirmOffline();
    // Counts the device offline without publishing it: its link ends, and
    // the next publishAll() says offline.
    void markOffline();
    // Publishes availability, discovery and every known state again.
    void publishAll();

    // Publishes the lines whose level changed; true when any did.
    bool applyLevels(uint32_t levels);
    // Publishes the lines whose direction changed (and their entities).
    void applyDirection(uint32_t direction);
    // A line the bridge configured: its direction published, its latch noted.
    void applyConfigured(int line, bool input, bool latch);
    // Publishes the volts the bridge applied to a channel.
    void applyVolts(int channel, double volts);
    // How many DAC changes the bridge has published: a read of the outputs
    // that began before one may be older than it.
    uint64_t dacChanges() const;
    // Publishes what changed of the DAC outputs a read found that began when
    // dacChanges() was `since`; nothing when the bridge changed them since.
    void applyDacRead(const std::array<double, kChannels> &volts, bool enabled, uint64_t since);
    // Publishes the DAC outputs as read right after a change the bridge made.
    void applyDacChange(const std::array<double, kChannels> &volts, bool enabled);
    // The DAC outputs as the device's stream tells them: published at once,
    // or while a command of the bridge holds them, when it lets go.
    void applyDacStreamed(const std::array<double, kChannels> &volts, bool enabled);
    // A DAC command is under way: what the stream tells meanwhile waits, so
    // the command's error leaves before the state it explains.
    void holdDac();
    void releaseDac();
    // Publishes the device's watchdog when it changed.
    void applyWatchdog(WatchdogState watchdog);

    bool online() const;
    uint32_t levels() const;
    bool isInputLine(int line) const;
    // The level a line turned output keeps: its latch as last seen while it
    // was an output since the connect, else its present level.
    bool keptLevel(int line) const;
    Range range(int channel) const;
    std::array<Range, kChannels> ranges() const;
    std::string id() const;
    std::string serial() const; // as validUtf8() left it

private:
    void publishAllLocked();
    bool applyLevelsLocked(uint32_t levels);
    void applyDirectionLocked(uint32_t direction);
    void applyDacOutputsLocked(const DeviceState &reported);
    static DeviceState dacState(const std::array<double, kChannels> &volts, bool enabled);
    void applyWatchdogLocked(const std::optional<WatchdogState> &watchdog);
    void publishVolts(int channel);
    void publishDacEnabled();
    void publishWatchdog();
    void noteLatch();

    const Topics &topics_;
    const HomeAssistant *homeAssistant_;
    Publisher &publisher_;

    mutable std::mutex mutex_;
    int dacHeld_ = 0;
    std::optional<DeviceState> dacStreamed_; // told while held
    bool online_ = false;
    bool everOnline_ = false;
    DeviceInfo info_;
    DeviceState state_;
    // The latch of the lines seen as outputs since the connect (an
    // output's level is its latch); the bits of latchSeen_ say which.
    uint32_t latch_ = 0;
    uint32_t latchSeen_ = 0;
    uint64_t dacChanges_ = 0;
};

} // namespace olvane::mqtt

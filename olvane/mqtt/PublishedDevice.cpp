#include "PublishedDevice.h"

#include "Command.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace olvane::mqtt {

namespace {

const char *onOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

bool PublishedDevice::connected(DeviceInfo info, DeviceState state) {
    std::lock_guard lock(mutex_);
    if (online_ && info_.id == info.id) {
        // A session replaced: only what changed meanwhile is news.
        applyLevelsLocked(state.levels);
        applyDirectionLocked(state.direction);
        applyDacOutputsLocked(state);
        applyWatchdogLocked(state.watchdog);
        return false;
    }
    if (info_.id != info.id) {
        // Another device now answers at this host: the old one is gone.
        if (everOnline_)
            publisher_.publish(topics_.availability(info_.id), "offline", true);
        state_.volts = {};
    }
    // A device that cannot report its volts keeps those the bridge applied.
    if (!info.dacReadback)
        state.volts = state_.volts;
    info_ = std::move(info);
    state_ = state;
    latchSeen_ = 0;
    noteLatch();
    online_ = true;
    everOnline_ = true;
    publishAllLocked();
    return true;
}

// Only the change from online to offline publishes, so repeated calls send one message. The state
// is kept for the next connect.
bool PublishedDevice::disconnected() {
    std::lock_guard lock(mutex_);
    if (!online_)
        return false;
    online_ = false;
    publisher_.publish(topics_.availability(info_.id), "offline", true);
    return true;
}

void PublishedDevice::confirmOffline() {
    std::lock_guard lock(mutex_);
    if (!online_ && !info_.id.empty())
        publisher_.publish(topics_.availability(info_.id), "offline", true);
}

void PublishedDevice::markOffline() {
    std::lock_guard lock(mutex_);
    online_ = false;
}

void PublishedDevice::publishAll() {
    std::lock_guard lock(mutex_);
    publishAllLocked();
}

void PublishedDevice::publishAllLocked() {
    if (!everOnline_)
        return;
    const std::string &id = info_.id;
    if (!online_) {
        publisher_.publish(topics_.availability(id), "offline", true);
        return;
    }
    if (homeAssistant_)
        for (const auto &m : homeAssistant_->discovery(info_, state_.direction))
            publisher_.publish(m.topic, m.payload, true);
    for (int n = 0; n < kLines; ++n) {
        publisher_.publish(topics_.lineDirection(id, n),
                           isInput(state_.direction, n) ? "in" : "out", true);
        publisher_.publish(topics_.line(id, n), onOff(((state_.levels >> n) & 1u) != 0), true);
    }
    for (int ch = 0; ch < kChannels; ++ch)
        publishVolts(ch);
    publishDacEnabled();
    publishWatchdog();
    // Last, so that whoever waits for it finds the states there.
    publisher_.publish(topics_.availability(id), "online", true);
}

bool PublishedDevice::applyLevels(uint32_t levels) {
    std::lock_guard lock(mutex_);
    return applyLevelsLocked(levels);
}

bool PublishedDevice::applyLevelsLocked(uint32_t levels) {
    const uint32_t changed = (levels ^ state_.levels) & protocol::kLineMask;
    state_.levels = levels;
    noteLatch();
    for (int n = 0; n < kLines; ++n)
        if (((changed >> n) & 1u) != 0)
            publisher_.publish(topics_.line(info_.id, n), onOff(((levels >> n) & 1u) != 0), true);
    return changed != 0;
}

void PublishedDevice::applyDirection(uint32_t direction) {
    std::lock_guard lock(mutex_);
    applyDirectionLocked(direction);
}

void PublishedDevice::applyDirectionLocked(uint32_t direction) {
    const uint32_t changed = (direction ^ state_.direction) & protocol::kLineMask;
    state_.direction = direction;
    noteLatch();
    if (homeAssistant_)
        for (const auto &m : homeAssistant_->directionChanged(info_, direction, changed))
            publisher_.publish(m.topic, m.payload, true);
    for (int n = 0; n < kLines; ++n)
        if (((changed >> n) & 1u) != 0)
            publisher_.publish(topics_.lineDirection(info_.id, n),
                               isInput(direction, n) ? "in" : "out", true);
}

void PublishedDevice::applyConfigured(int line, bool input, bool latch) {
    const uint32_t bit = 1u << line;
    std::lock_guard lock(mutex_);
    applyDirectionLocked(input ? state_.direction | bit : state_.direction & ~bit);
    latch_ = latch ? latch_ | bit : latch_ & ~bit;
    latchSeen_ |= bit;
}

void PublishedDevice::applyVolts(int channel, double volts) {
    std::lock_guard lock(mutex_);
    ++dacChanges_;
    state_.volts[static_cast<size_t>(channel)] = volts;
    publishVolts(channel);
}

uint64_t PublishedDevice::dacChanges() const {
    std::lock_guard lock(mutex_);
    return dacChanges_;
}

DeviceState PublishedDevice::dacState(const std::array<double, kChannels> &volts, bool enabled) {
    DeviceState reported;
    std::copy(volts.begin(), volts.end(), reported.volts.begin());
    reported.dacEnabled = enabled;
    return reported;
}

void PublishedDevice::applyDacRead(const std::array<double, kChannels> &volts, bool enabled,
                                   uint64_t since) {
    std::lock_guard lock(mutex_);
    // Published after the bridge's own change, it would show the old value
    // again until the next read.
    if (since == dacChanges_)
        applyDacOutputsLocked(dacState(volts, enabled));
}

void PublishedDevice::applyDacChange(const std::array<double, kChannels> &volts, bool enabled) {
    std::lock_guard lock(mutex_);
    ++dacChanges_;
    applyDacOutputsLocked(dacState(volts, enabled));
}

void PublishedDevice::applyDacStreamed(const std::array<double, kChannels> &volts, bool enabled) {
    std::lock_guard lock(mutex_);
    if (dacHeld_ > 0)
        dacStreamed_ = dacState(volts, enabled);
    else
        applyDacOutputsLocked(dacState(volts, enabled));
}

void PublishedDevice::holdDac() {
    std::lock_guard lock(mutex_);
    ++dacHeld_;
}

void PublishedDevice::releaseDac() {
    std::lock_guard lock(mutex_);
    if (--dacHeld_ == 0 && dacStreamed_) {
        applyDacOutputsLocked(*dacStreamed_);
        dacStreamed_.reset();
    }
}

void PublishedDevice::applyDacOutputsLocked(const DeviceState &reported) {
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto &v = reported.volts[static_cast<size_t>(ch)];
        auto &known = state_.volts[static_cast<size_t>(ch)];
        if (v && v != known) {
            known = v;
            publishVolts(ch);
        }
    }
    if (reported.dacEnabled && reported.dacEnabled != state_.dacEnabled) {
        state_.dacEnabled = reported.dacEnabled;
        publishDacEnabled();
    }
}

void PublishedDevice::applyWatchdog(WatchdogState watchdog) {
    std::lock_guard lock(mutex_);
    applyWatchdogLocked(watchdog);
}

void PublishedDevice::applyWatchdogLocked(const std::optional<WatchdogState> &watchdog) {
    if (!watchdog || watchdog == state_.watchdog)
        return;
    state_.watchdog = watchdog;
    publishWatchdog();
}

void PublishedDevice::publishVolts(int channel) {
    if (const auto &v = state_.volts[static_cast<size_t>(channel)])
        publisher_.publish(topics_.dac(info_.id, channel), voltsText(*v), true);
}

void PublishedDevice::publishDacEnabled() {
    if (state_.dacEnabled)
        publisher_.publish(topics_.dacEnabled(info_.id), onOff(*state_.dacEnabled), true);
}

void PublishedDevice::publishWatchdog() {
    if (const auto &w = state_.watchdog) {
        publisher_.publish(topics_.watchdog(info_.id),
                           nlohmann::json{{"tripped", w->tripped}, {"trips", w->trips}}.dump(),
                           true);
    }
}

void PublishedDevice::noteLatch() {
    const uint32_t outputs = ~state_.direction & protocol::kLineMask;
    latch_ = (latch_ & ~outputs) | (state_.levels & outputs);
    latchSeen_ |= outputs;
}

bool PublishedDevice::keptLevel(int line) const {
    std::lock_guard lock(mutex_);
    const uint32_t bit = 1u << line;
    return ((latchSeen_ & bit) != 0 ? latch_ : state_.levels) & bit;
}

bool PublishedDevice::online() const {
    std::lock_guard lock(mutex_);
    return online_;
}

uint32_t PublishedDevice::levels() const {
    std::lock_guard lock(mutex_);
    return state_.levels;
}

bool PublishedDevice::isInputLine(int line) const {
    std::lock_guard lock(mutex_);
    return isInput(state_.direction, line);
}

Range PublishedDevice::range(int channel) const {
    std::lock_guard lock(mutex_);
    return info_.ranges[static_cast<size_t>(channel)];
}

std::array<Range, kChannels> PublishedDevice::ranges() const {
    std::lock_guard lock(mutex_);
    return info_.ranges;
}

// Returned by value, as a reference would outlive the lock while connected() may replace info_.
std::string PublishedDevice::id() const {
    std::lock_guard lock(mutex_);
    return info_.id;
}

std::string PublishedDevice::serial() const {
    std::lock_guard lock(mutex_);
    return info_.serial;
}

} // namespace olvane::mqtt

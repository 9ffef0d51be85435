#include "DeviceLink.h"

#include "protocol/ErrorCodes.h"
#include "winkernel.h"
#include <Olvane.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace olvane::mqtt {

namespace {

constexpr uint32_t kWordLength = 4;
// What one DIO_WaitChange asks for: with 1000 devices, 500 requests a second
// while nothing changes; a stop waits for at most one wait.
constexpr uint32_t kWaitMs = 2000;
constexpr auto kDirectionReadEvery = std::chrono::seconds(2);
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);
// Connects tried straight away after a session fails, before the device is
// published offline.
constexpr int kQuietAttempts = 2;
constexpr size_t kMaxPendingCommands = 64;
constexpr size_t kSerialSize = 64;
constexpr size_t kModelSize = 64;

const char *onOff(bool on) {
    return on ? "ON" : "OFF";
}

std::string voltsText(double volts) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, volts);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

// A whole payload as a finite number, nothing else.
std::optional<double> parseVolts(const std::string &payload) {
    double v = 0;
    const char *first = payload.data();
    const char *last = first + payload.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    if (payload.empty() || ec != std::errc() || end != last || !std::isfinite(v))
        return std::nullopt;
    return v;
}

const char *callOf(Topics::Command kind) {
    switch (kind) {
    case Topics::Command::LineSet:
        return "DIO_WriteMasked";
    case Topics::Command::LineDirectionSet:
        return "DIO_Configure";
    case Topics::Command::DacSet:
        return "DAC_OutputV";
    case Topics::Command::DacEnableSet:
        return "DAC_Enable";
    }
    return "";
}

} // namespace

DeviceLink::DeviceLink(std::string host, LinkSettings settings,
                       std::function<bool(DeviceLink &, const std::string &)> identified,
                       std::function<void(DeviceLink &)> schedule)
    : host_(std::move(host)), settings_(settings), identified_(std::move(identified)),
      schedule_(std::move(schedule)) {}

DeviceLink::~DeviceLink() {
    requestStop();
    join();
}

void DeviceLink::start() {
    watcher_ = std::thread([this] { watch(); });
}

void DeviceLink::requestStop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void DeviceLink::join() {
    if (watcher_.joinable())
        watcher_.join();
}

bool DeviceLink::sleepFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void DeviceLink::watch() {
    std::chrono::milliseconds retry = kFirstRetry;
    int quietAttempts = 0;
    while (!stopRequested()) {
        if (connect()) {
            retry = kFirstRetry;
            // Back from here when a call fails: a session the library gave
            // up on (a reply later than its budget, on a busy machine) is
            // replaced at once, and the device counts as offline only when a
            // few attempts in a row cannot reach it.
            serve();
            closeSessions();
            quietAttempts = kQuietAttempts;
            continue;
        }
        if (quietAttempts > 0) {
            --quietAttempts;
            continue;
        }
        goOffline();
        if (!sleepFor(retry))
            break;
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
    }
    closeSessions();
    std::lock_guard lock(mutex_);
    online_ = false;
}

bool DeviceLink::stopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void DeviceLink::serve() {
    uint32_t levels = 0;
    uint32_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        levels = state_.levels;
        handle = watchHandle_;
    }
    auto nextDirectionRead = std::chrono::steady_clock::now() + kDirectionReadEvery;
    while (true) {
        uint32_t code = 0;
        const char *call = "";
        if (!waitForChange(levels, code, call)) {
            noteFailure(code, call);
            return;
        }
        if (stopRequested())
            return;
        const bool changed = applyLevels(levels);
        // Other clients may switch lines, which shows in no level when the
        // latch matches the input: the direction is read after a change, and
        // now and then without one.
        const auto now = std::chrono::steady_clock::now();
        if (!changed && now < nextDirectionRead)
            continue;
        nextDirectionRead = now + kDirectionReadEvery;
        uint32_t length = kWordLength;
        uint32_t direction = 0;
        if (const uint32_t rc = DIO_ReadDirection(handle, &length, &direction); rc != 0) {
            noteFailure(rc, "DIO_ReadDirection");
            return;
        }
        applyDirection(direction);
    }
}

void DeviceLink::closeSessions() {
    std::lock_guard lock(mutex_);
    if (watchHandle_ != 0)
        Disconnect(watchHandle_);
    if (commandHandle_ != 0 && commandHandle_ != watchHandle_)
        Disconnect(commandHandle_);
    watchHandle_ = commandHandle_ = 0;
}

void DeviceLink::noteFailure(uint32_t code, const char *call) {
    std::lock_guard lock(mutex_);
    lastFailure_ = code;
    lastFailedCall_ = call;
}

bool DeviceLink::waitForChange(uint32_t &levels, uint32_t &code, const char *&call) {
    uint32_t handle = 0;
    bool canWait = false;
    {
        std::lock_guard lock(mutex_);
        handle = watchHandle_;
        canWait = canWait_;
    }
    uint32_t length = kWordLength;
    if (canWait) {
        uint32_t now = levels;
        const uint32_t rc = DIO_WaitChange(handle, &length, &now, kWaitMs);
        if (rc == code::InvalidFunction) {
            std::lock_guard lock(mutex_);
            canWait_ = false; // a device that predates the wait: poll it
            return true;
        }
        if (rc != 0) {
            code = rc;
            call = "DIO_WaitChange";
            return false;
        }
        levels = now;
        return true;
    }
    if (!sleepFor(settings_.poll))
        return true;
    if (const uint32_t rc = DIO_ReadAll(handle, &length, &levels); rc != 0) {
        code = rc;
        call = "DIO_ReadAll";
        return false;
    }
    return true;
}

bool DeviceLink::connect() {
    const uint32_t handle = ConnectA(host_.c_str(), 0);
    if (handle == 0) {
        noteFailure(GetLastError(), "ConnectA");
        return false;
    }
    DeviceInfo info;
    DeviceState state;
    char serial[kSerialSize] = {};
    char model[kModelSize] = {};
    uint32_t limit = 0;
    uint32_t inUse = 0;
    const char *call = "GetDeviceInfoA";
    uint32_t rc = GetDeviceInfoA(handle, serial, sizeof serial, model, sizeof model, &info.firmware,
                                 &limit, &inUse);
    info.serial = serial;
    info.model = model;
    uint32_t length = kWordLength;
    if (rc == 0) {
        call = "DIO_ReadDirection";
        rc = DIO_ReadDirection(handle, &length, &state.direction);
    }
    if (rc == 0) {
        call = "DIO_ReadAll";
        rc = DIO_ReadAll(handle, &length, &state.levels);
    }
    for (int ch = 0; rc == 0 && ch < kChannels; ++ch) {
        auto &r = info.ranges[static_cast<size_t>(ch)];
        call = "DAC_GetRange";
        rc = DAC_GetRange(handle, ch, 0, &r.low, &r.high);
    }
    if (rc != 0) {
        Disconnect(handle);
        noteFailure(rc, call);
        return false;
    }
    if (!identified_(*this, info.serial)) {
        std::fprintf(stderr, "olvane-mqtt: %s: %s is served through another host; leaving it\n",
                     host_.c_str(), info.serial.c_str());
        Disconnect(handle);
        std::lock_guard lock(mutex_);
        stopping_ = true;
        return false;
    }
    // Commands get a session of their own so they never queue behind a wait;
    // a device with no session to spare shares the watcher's.
    uint32_t commands = ConnectA(host_.c_str(), 0);
    if (commands == 0)
        commands = handle;
    std::lock_guard lock(mutex_);
    watchHandle_ = handle;
    commandHandle_ = commands;
    if (online_ && info_.serial == info.serial) {
        // A session replaced: only what changed meanwhile is news.
        applyLevelsLocked(state.levels);
        applyDirectionLocked(state.direction);
        return true;
    }
    if (info_.serial != info.serial) {
        // Another device now answers at this host: the old one is gone.
        if (everOnline_)
            settings_.publisher.publish(settings_.topics.availability(id_), "offline", true);
        state_.volts = {};
    }
    state.volts = state_.volts;
    info_ = std::move(info);
    id_ = discoveryId(info_.serial);
    state_ = state;
    online_ = true;
    everOnline_ = true;
    std::fprintf(stderr, "olvane-mqtt: %s: %s online\n", host_.c_str(), info_.serial.c_str());
    publishAllLocked();
    return true;
}

void DeviceLink::goOffline() {
    std::lock_guard lock(mutex_);
    if (online_) {
        std::fprintf(stderr, "olvane-mqtt: %s: %s offline (%s: %u)\n", host_.c_str(),
                     info_.serial.c_str(), lastFailedCall_, lastFailure_);
        online_ = false;
        settings_.publisher.publish(settings_.topics.availability(id_), "offline", true);
    }
}

void DeviceLink::publishAll() {
    std::lock_guard lock(mutex_);
    publishAllLocked();
}

void DeviceLink::publishAllLocked() {
    if (!everOnline_)
        return;
    auto &out = settings_.publisher;
    const Topics &t = settings_.topics;
    if (!online_) {
        out.publish(t.availability(id_), "offline", true);
        return;
    }
    if (settings_.discovery)
        for (const auto &m : settings_.discovery->entities(info_, state_.direction))
            out.publish(m.topic, m.payload, true);
    for (int n = 0; n < kLines; ++n) {
        out.publish(t.lineDirection(id_, n), isInput(state_.direction, n) ? "in" : "out", true);
        out.publish(t.line(id_, n), onOff(((state_.levels >> n) & 1u) != 0), true);
    }
    for (int ch = 0; ch < kChannels; ++ch)
        if (const auto &v = state_.volts[static_cast<size_t>(ch)])
            out.publish(t.dac(id_, ch), voltsText(*v), true);
    // Last, so that whoever waits for it finds the states there.
    out.publish(t.availability(id_), "online", true);
}

bool DeviceLink::applyLevels(uint32_t levels) {
    std::lock_guard lock(mutex_);
    return applyLevelsLocked(levels);
}

bool DeviceLink::applyLevelsLocked(uint32_t levels) {
    const uint32_t changed = (levels ^ state_.levels) & protocol::kLineMask;
    state_.levels = levels;
    for (int n = 0; n < kLines; ++n) {
        if (((changed >> n) & 1u) != 0) {
            settings_.publisher.publish(settings_.topics.line(id_, n),
                                        onOff(((levels >> n) & 1u) != 0), true);
        }
    }
    return changed != 0;
}

void DeviceLink::applyDirection(uint32_t direction) {
    std::lock_guard lock(mutex_);
    applyDirectionLocked(direction);
}

void DeviceLink::applyDirectionLocked(uint32_t direction) {
    const uint32_t changed = (direction ^ state_.direction) & protocol::kLineMask;
    state_.direction = direction;
    for (int n = 0; n < kLines; ++n) {
        if (((changed >> n) & 1u) == 0)
            continue;
        const bool input = isInput(direction, n);
        if (settings_.discovery) {
            const Message gone = settings_.discovery->removeLine(info_, n, !input);
            const Message now = settings_.discovery->line(info_, n, input);
            settings_.publisher.publish(gone.topic, gone.payload, true);
            settings_.publisher.publish(now.topic, now.payload, true);
        }
        settings_.publisher.publish(settings_.topics.lineDirection(id_, n), input ? "in" : "out",
                                    true);
    }
}

void DeviceLink::submit(Command command) {
    std::unique_lock lock(mutex_);
    if (commands_.size() >= kMaxPendingCommands) {
        lock.unlock();
        publishError(code::Busy, callOf(command.kind),
                     "too many commands waiting for this device; refused");
        return;
    }
    commands_.push_back(std::move(command));
    if (!scheduled_) {
        scheduled_ = true;
        lock.unlock();
        schedule_(*this);
    }
}

void DeviceLink::runCommands() {
    while (true) {
        Command command;
        {
            std::lock_guard lock(mutex_);
            if (commands_.empty()) {
                scheduled_ = false;
                return;
            }
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        execute(command);
    }
}

void DeviceLink::execute(const Command &c) {
    const char *call = callOf(c.kind);
    if (c.retained) {
        // A retained command would be replayed onto a real output at every
        // subscribe; the bridge only acts on live ones.
        publishError(code::AccessDenied, call,
                     "retained set ignored: publish commands without the retain flag");
        return;
    }
    uint32_t handle = 0;
    uint32_t direction = 0;
    Range range;
    uint32_t unreachable = 0;
    {
        std::lock_guard lock(mutex_);
        handle = commandHandle_;
        direction = state_.direction;
        if (c.kind == Topics::Command::DacSet)
            range = info_.ranges[static_cast<size_t>(c.index)];
        // Between a failed session and the next (handle 0) it is unreachable too.
        if (!online_ || handle == 0)
            unreachable = lastFailure_ != 0 ? lastFailure_ : code::ConnectionAborted;
    }
    if (unreachable != 0) {
        publishError(unreachable, call, "device unreachable: command refused, not queued");
        return;
    }
    uint32_t rc = 0;
    switch (c.kind) {
    case Topics::Command::LineSet:
        if (c.payload != "ON" && c.payload != "OFF") {
            publishError(code::InvalidParameter, call, "set takes ON or OFF");
            return;
        }
        if (isInput(direction, c.index)) {
            publishError(code::InvalidParameter, call,
                         "line " + std::to_string(c.index) + " is an input");
            return;
        }
        rc = setLine(handle, c.index, c.payload == "ON");
        break;
    case Topics::Command::LineDirectionSet:
        if (c.payload != "in" && c.payload != "out") {
            publishError(code::InvalidParameter, call, "direction/set takes in or out");
            return;
        }
        rc = setDirection(handle, c.index, c.payload == "in");
        call = "DIO_Configure";
        break;
    case Topics::Command::DacSet: {
        if (!std::isfinite(range.low) || !std::isfinite(range.high) || range.low > range.high) {
            publishError(code::InvalidData, "DAC_GetRange",
                         "the device reported no usable range for channel " +
                             std::to_string(c.index));
            return;
        }
        const auto asked = parseVolts(c.payload);
        if (!asked) {
            publishError(code::InvalidParameter, call,
                         "channel " + std::to_string(c.index) + " takes a number of volts, " +
                             voltsText(range.low) + ".." + voltsText(range.high));
            return;
        }
        // A slider or a script a little past the end means that end: the
        // output goes there, and the sender learns what was applied.
        const double volts = std::clamp(*asked, range.low, range.high);
        rc = DAC_OutputV(handle, c.index, volts);
        if (rc != 0)
            break;
        // Reported before the state, so a reader that saw the state has seen it too.
        if (volts != *asked) {
            publishError(code::InvalidParameter, call,
                         "channel " + std::to_string(c.index) + ": " + voltsText(*asked) +
                             " V is outside " + voltsText(range.low) + ".." +
                             voltsText(range.high) + " V; applied " + voltsText(volts) + " V");
        }
        std::lock_guard lock(mutex_);
        state_.volts[static_cast<size_t>(c.index)] = volts;
        settings_.publisher.publish(settings_.topics.dac(id_, c.index), voltsText(volts), true);
        break;
    }
    case Topics::Command::DacEnableSet:
        if (c.payload != "ON") {
            publishError(code::InvalidParameter, call, "dac/enable/set takes ON");
            return;
        }
        rc = DAC_Enable(handle);
        break;
    }
    if (rc != 0)
        publishError(rc, call, "the device refused the command");
}

uint32_t DeviceLink::setLine(uint32_t handle, int line, bool on) {
    uint32_t length = kWordLength;
    uint32_t mask = 1u << line;
    uint32_t data = on ? mask : 0;
    // One masked request: no other line is read or written, so a line moved
    // meanwhile by another client keeps its level. A device without the
    // masked write refuses it (1), and the bridge reports that rather than
    // overwrite the other outputs.
    return DIO_WriteMasked(handle, &length, &mask, &data);
}

uint32_t DeviceLink::setDirection(uint32_t handle, int line, bool input) {
    // Directions have no masked write: the words are read and written back
    // with one bit changed, and each line's latch set to its present level,
    // so a line turned output keeps the level it had as an input.
    uint32_t length = kWordLength;
    uint32_t direction = 0;
    uint32_t levels = 0;
    if (const uint32_t rc = DIO_ReadDirection(handle, &length, &direction); rc != 0)
        return rc;
    if (const uint32_t rc = DIO_ReadAll(handle, &length, &levels); rc != 0)
        return rc;
    const uint32_t bit = 1u << line;
    direction = input ? direction | bit : direction & ~bit;
    if (const uint32_t rc = DIO_Configure(handle, &length, &levels, &direction); rc != 0)
        return rc;
    std::lock_guard lock(mutex_);
    applyDirectionLocked(direction);
    return 0;
}

void DeviceLink::publishError(uint32_t code, const std::string &call, const std::string &message) {
    const char *name = errorCodeName(code);
    const nlohmann::json error = {
        {"code", code}, {"name", name ? name : "unknown"}, {"call", call}, {"message", message}};
    std::string id;
    {
        std::lock_guard lock(mutex_);
        id = id_;
    }
    settings_.publisher.publish(settings_.topics.error(id), error.dump(), false);
}

} // namespace olvane::mqtt

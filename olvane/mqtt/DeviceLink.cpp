#include "DeviceLink.h"

#include "DeviceText.h"
#include "Log.h"
#include "protocol/ErrorCodes.h"
#include "winkernel.h"
#include <OlvaneClient.hpp>

#include <algorithm>
#include <cmath>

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

} // namespace

DeviceLink::DeviceLink(
    std::string host, LinkSettings settings,
    std::function<std::optional<std::string>(DeviceLink &, const std::string &)> identified,
    std::function<void(DeviceLink &)> schedule)
    : host_(std::move(host)), settings_(settings), identified_(std::move(identified)),
      schedule_(std::move(schedule)),
      device_(settings.topics, settings.homeAssistant, settings.publisher) {}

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
    device_.markOffline();
}

bool DeviceLink::stopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void DeviceLink::serve() {
    uint32_t levels = device_.levels();
    uint32_t handle = 0;
    {
        std::lock_guard lock(mutex_);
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
        const bool changed = device_.applyLevels(levels);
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
        device_.applyDirection(direction);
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
    const auto connected = client::connect(host_);
    const uint32_t handle = connected.handle;
    if (handle == 0) {
        noteFailure(connected.code, "ConnectA");
        return false;
    }
    DeviceInfo info;
    DeviceState state;
    std::string serial;
    if (!readDevice(handle, serial, info, state)) {
        Disconnect(handle);
        return false;
    }
    auto id = identified_(*this, serial);
    if (!id) {
        log(host_ + ": " + serial + " is served through another host; leaving it");
        Disconnect(handle);
        std::lock_guard lock(mutex_);
        stopping_ = true;
        return false;
    }
    // Commands get a session of their own so they never queue behind a wait;
    // a device with no session to spare shares the watcher's.
    uint32_t commands = client::connect(host_).handle;
    if (commands == 0)
        commands = handle;
    {
        std::lock_guard lock(mutex_);
        watchHandle_ = handle;
        commandHandle_ = commands;
    }
    info.id = std::move(*id);
    const std::string as = info.id == serial ? "" : " as " + info.id;
    if (device_.connected(std::move(info), state))
        log(host_ + ": " + serial + " online" + as);
    return true;
}

bool DeviceLink::readDevice(uint32_t handle, std::string &rawSerial, DeviceInfo &info,
                            DeviceState &state) {
    char serial[kSerialSize] = {};
    char model[kModelSize] = {};
    uint32_t limit = 0;
    uint32_t inUse = 0;
    const char *call = "GetDeviceInfoA";
    uint32_t rc = GetDeviceInfoA(handle, serial, sizeof serial, model, sizeof model, &info.firmware,
                                 &limit, &inUse);
    // Anything may answer at a host: its texts are made UTF-8 before any
    // JSON sees them, and the id comes from the raw bytes.
    rawSerial = serial;
    info.serial = validUtf8(rawSerial);
    info.model = validUtf8(model);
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
    if (rc != 0)
        noteFailure(rc, call);
    return rc == 0;
}

void DeviceLink::goOffline() {
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        failure = std::string(lastFailedCall_) + ": " + std::to_string(lastFailure_);
    }
    if (device_.disconnected())
        log(host_ + ": " + device_.serial() + " offline (" + failure + ")");
}

void DeviceLink::publishAll() {
    device_.publishAll();
}

void DeviceLink::submit(Command command) {
    std::unique_lock lock(mutex_);
    if (commands_.size() >= kMaxPendingCommands) {
        lock.unlock();
        publishError(code::Busy, callOf(command),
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

std::array<Range, kChannels> DeviceLink::ranges() const {
    return device_.ranges();
}

void DeviceLink::execute(const Command &command) {
    uint32_t handle = 0;
    uint32_t unreachable = 0;
    {
        std::lock_guard lock(mutex_);
        handle = commandHandle_;
        // Between a failed session and the next (handle 0) it is unreachable too.
        if (!device_.online() || handle == 0)
            unreachable = lastFailure_ != 0 ? lastFailure_ : code::ConnectionAborted;
    }
    if (unreachable != 0) {
        publishError(unreachable, callOf(command),
                     "device unreachable: command refused, not queued");
        return;
    }
    const uint32_t rc = std::visit([&](const auto &c) { return run(handle, c); }, command);
    if (rc != 0)
        publishError(rc, callOf(command), "the device refused the command");
}

uint32_t DeviceLink::run(uint32_t handle, const SetLine &c) {
    if (device_.isInputLine(c.line)) {
        publishError(code::InvalidParameter, "DIO_WriteMasked",
                     "line " + std::to_string(c.line) + " is an input");
        return 0;
    }
    return setLine(handle, c.line, c.on);
}

uint32_t DeviceLink::run(uint32_t handle, const SetDirection &c) {
    return setDirection(handle, c.line, c.input);
}

uint32_t DeviceLink::run(uint32_t handle, const SetVolts &c) {
    const Range range = device_.range(c.channel);
    const std::string channel = "channel " + std::to_string(c.channel);
    if (!std::isfinite(range.low) || !std::isfinite(range.high) || range.low > range.high) {
        publishError(code::InvalidData, "DAC_GetRange",
                     "the device reported no usable range for " + channel);
        return 0;
    }
    // A slider or a script a little past the end means that end: the
    // output goes there, and the sender learns what was applied.
    const double volts = std::clamp(c.volts, range.low, range.high);
    if (const uint32_t rc = DAC_OutputV(handle, c.channel, volts); rc != 0)
        return rc;
    // Reported before the state, so a reader that saw the state has seen it too.
    if (volts != c.volts) {
        publishError(code::InvalidParameter, "DAC_OutputV",
                     channel + ": " + voltsText(c.volts) + " V is outside " + voltsText(range.low) +
                         ".." + voltsText(range.high) + " V; applied " + voltsText(volts) + " V");
    }
    device_.applyVolts(c.channel, volts);
    return 0;
}

uint32_t DeviceLink::run(uint32_t handle, const EnableDac &) {
    return DAC_Enable(handle);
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
    device_.applyDirection(direction);
    return 0;
}

void DeviceLink::publishError(uint32_t code, const std::string &call, const std::string &message) {
    settings_.publisher.publish(settings_.topics.error(device_.id()),
                                errorPayload({code, call, message}), false);
}

} // namespace olvane::mqtt

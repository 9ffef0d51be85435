#include "CommandRunner.h"

#include "DeviceReads.h"
#include "protocol/ErrorCodes.h"
#include <Olvane.h>

#include <algorithm>
#include <cmath>

namespace olvane::mqtt {

namespace {

constexpr uint32_t kWordLength = 4;
constexpr size_t kMaxPendingCommands = 64;

std::string lineText(int line) {
    return "line " + std::to_string(line);
}

} // namespace

CommandRunner::CommandRunner(PublishedDevice &device, const Topics &topics, Publisher &publisher,
                             std::function<CommandSession()> session,
                             std::function<void()> schedule)
    : device_(device), topics_(topics), publisher_(publisher), session_(std::move(session)),
      schedule_(std::move(schedule)) {}

void CommandRunner::submit(Command command) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        refuse(code::ConnectionAborted, callOf(command), "the bridge is stopping; refused");
        return;
    }
    if (queue_.size() >= kMaxPendingCommands) {
        lock.unlock();
        refuse(code::Busy, callOf(command), "too many commands waiting for this device; refused");
        return;
    }
    queue_.push_back(std::move(command));
    if (!scheduled_) {
        scheduled_ = true;
        lock.unlock();
        schedule_();
    }
}

void CommandRunner::stop() {
    std::deque<Command> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    for (const Command &command : dropped)
        refuse(code::ConnectionAborted, callOf(command),
               "the bridge is stopping: command dropped, not run");
}

bool CommandRunner::next(Command &command) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        scheduled_ = false;
        return false;
    }
    command = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void CommandRunner::run() {
    for (Command command; next(command);)
        execute(command);
}

void CommandRunner::execute(const Command &command) {
    const CommandSession session = session_();
    if (session.handle == 0) {
        refuse(session.unreachable, callOf(command),
               "device unreachable: command refused, not queued");
        return;
    }
    const uint32_t rc =
        std::visit([&](const auto &c) { return perform(session.handle, c); }, command);
    if (rc == code::NotReady)
        refuse(rc, callOf(command),
               "the device's watchdog has tripped: it refuses output changes until it is "
               "cleared (watchdog/clear)");
    else if (rc != 0)
        refuse(rc, callOf(command), "the device refused the command");
}

uint32_t CommandRunner::perform(uint32_t handle, const SetLine &c) {
    // A line the bridge knows as an input is refused without a round trip;
    // one it knows as an output may have become an input since, which only
    // the device can tell.
    if (device_.isInputLine(c.line)) {
        refuse(code::InvalidParameter, callOf(c), lineText(c.line) + " is an input");
        return 0;
    }
    return writeOutput(handle, c);
}

uint32_t CommandRunner::writeOutput(uint32_t handle, const SetLine &c) {
    // A write ends the line's pulse on the device, where the write leaves it.
    pulses_[static_cast<size_t>(c.line)] = {};
    uint32_t length = kWordLength;
    uint32_t mask = 1u << c.line;
    uint32_t data = c.on ? mask : 0;
    bool conditional = false;
    {
        std::lock_guard lock(mutex_);
        conditional = canWriteOutputs_;
    }
    // One masked request, so a line moved meanwhile by another client keeps
    // its level; conditional on the line being an output on the device.
    if (conditional) {
        const uint32_t rc = DIO_WriteOutputs(handle, &length, &mask, &data);
        if (rc == code::InvalidParameter) {
            refuse(rc, callOf(c), lineText(c.line) + " is an input");
            refreshDirection(handle);
            return 0;
        }
        if (rc != code::InvalidFunction)
            return rc;
        std::lock_guard lock(mutex_);
        canWriteOutputs_ = false; // a device that predates it: the cache decides
    }
    // A device without the masked write refuses it too (1), and the bridge
    // reports that rather than overwrite the other outputs.
    return DIO_WriteMasked(handle, &length, &mask, &data);
}

void CommandRunner::refreshDirection(uint32_t handle) {
    uint32_t length = kWordLength;
    uint32_t direction = 0;
    if (DIO_ReadDirection(handle, &length, &direction) == 0)
        device_.applyDirection(direction);
}

uint32_t CommandRunner::perform(uint32_t handle, const SetDirection &c) {
    // One masked request: no other line is read or written, so a line
    // another client turns meanwhile keeps its direction. The request sets
    // the line's latch too: to the one it has, as far as the bridge saw it.
    uint32_t length = kWordLength;
    uint32_t mask = 1u << c.line;
    uint32_t latch = device_.keptLevel(c.line) ? mask : 0;
    uint32_t direction = c.input ? mask : 0;
    bool masked = false;
    {
        std::lock_guard lock(mutex_);
        masked = canConfigureMasked_;
    }
    uint32_t rc = code::InvalidFunction;
    if (masked)
        rc = DIO_ConfigureMasked(handle, &length, &mask, &latch, &direction);
    if (rc == code::InvalidFunction) {
        {
            std::lock_guard lock(mutex_);
            canConfigureMasked_ = false; // a device that predates it
        }
        rc = rewriteDirection(handle, c, latch != 0);
    }
    if (rc == 0)
        device_.applyConfigured(c.line, c.input, latch != 0);
    return rc;
}

uint32_t CommandRunner::rewriteDirection(uint32_t handle, const SetDirection &c, bool latch) {
    // Without the masked configure the words are read and written back with
    // one bit changed, every other line's latch at its present level.
    uint32_t length = kWordLength;
    uint32_t direction = 0;
    uint32_t levels = 0;
    if (const uint32_t rc = DIO_ReadDirection(handle, &length, &direction); rc != 0)
        return rc;
    if (const uint32_t rc = DIO_ReadAll(handle, &length, &levels); rc != 0)
        return rc;
    const uint32_t bit = 1u << c.line;
    direction = c.input ? direction | bit : direction & ~bit;
    levels = latch ? levels | bit : levels & ~bit;
    return DIO_Configure(handle, &length, &levels, &direction);
}

uint32_t CommandRunner::perform(uint32_t handle, const SetVolts &c) {
    const Range range = device_.range(c.channel);
    const std::string channel = "channel " + std::to_string(c.channel);
    if (!std::isfinite(range.low) || !std::isfinite(range.high) || range.low > range.high) {
        refuse(code::InvalidData, "DAC_GetRange",
               "the device reported no usable range for " + channel);
        return 0;
    }
    // A slider or a script a little past the end means that end: the
    // output goes there, and the sender learns what was applied.
    const double volts = std::clamp(c.volts, range.low, range.high);
    struct Hold {
        PublishedDevice &device;
        explicit Hold(PublishedDevice &d) : device(d) { device.holdDac(); }
        ~Hold() { device.releaseDac(); }
    } hold(device_);
    if (const uint32_t rc = DAC_OutputV(handle, c.channel, volts); rc != 0)
        return rc;
    // Reported before the state, so a reader that saw the state has seen it too.
    if (volts != c.volts) {
        refuse(code::InvalidParameter, "DAC_OutputV",
               channel + ": " + voltsText(c.volts) + " V is outside " + voltsText(range.low) +
                   ".." + voltsText(range.high) + " V; applied " + voltsText(volts) + " V");
    }
    device_.applyVolts(c.channel, volts);
    return 0;
}

uint32_t CommandRunner::perform(uint32_t handle, const EnableDac &c) {
    if (const uint32_t rc = c.on ? DAC_Enable(handle) : DAC_Disable(handle); rc != 0)
        return rc;
    // Published now rather than at the next poll, where the device tells it.
    std::array<double, kChannels> volts{};
    bool enabled = false;
    if (readDacOutputs(handle, volts, enabled) == 0)
        device_.applyDacChange(volts, enabled);
    return 0;
}

bool CommandRunner::pulseLevel(int line, uint32_t levels) const {
    const Pulse &running = pulses_[static_cast<size_t>(line)];
    // Pressed again while its pulse runs: the pulse goes on to the new end,
    // rather than flipping the line back early.
    if (std::chrono::steady_clock::now() < running.end)
        return running.level;
    return ((levels >> line) & 1u) == 0;
}

uint32_t CommandRunner::perform(uint32_t handle, const PulseLine &c) {
    if (device_.isInputLine(c.line)) {
        refuse(code::InvalidParameter, callOf(c), lineText(c.line) + " is an input");
        return 0;
    }
    // A pulse flips the line from where it rests and back, so a relay wired
    // to close on high and one wired to close on low both get one press.
    uint32_t length = kWordLength;
    uint32_t levels = 0;
    if (const uint32_t rc = DIO_ReadAll(handle, &length, &levels); rc != 0)
        return rc;
    const bool level = pulseLevel(c.line, levels);
    uint32_t mask = 1u << c.line;
    uint32_t data = level ? mask : 0;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = DIO_Pulse(handle, &length, &mask, &data, c.ms);
    if (rc == code::InvalidParameter) {
        // The length was checked where the command arrived: only the line
        // being an input on the device is left.
        refuse(rc, callOf(c), lineText(c.line) + " is an input");
        refreshDirection(handle);
        return 0;
    }
    if (rc == 0)
        pulses_[static_cast<size_t>(c.line)] = {start + std::chrono::milliseconds(c.ms), level};
    return rc;
}

uint32_t CommandRunner::perform(uint32_t handle, const ClearWatchdog &) {
    if (const uint32_t rc = WDT_Clear(handle); rc != 0)
        return rc;
    // Published now rather than at the next poll.
    WatchdogState watchdog;
    uint32_t timeoutMs = 0;
    if (readWatchdog(handle, watchdog, timeoutMs) == 0)
        device_.applyWatchdog(watchdog);
    return 0;
}

void CommandRunner::refuse(uint32_t code, const std::string &call, const std::string &message) {
    publisher_.publish(topics_.error(device_.id()), errorPayload({code, call, message}), false);
}

} // namespace olvane::mqtt

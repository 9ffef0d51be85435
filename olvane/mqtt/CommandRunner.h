// The commands received for one device, queued and run in order by the
// bridge's command workers on the device's command session, so a command
// never waits behind the watcher's pending wait. Every refusal and failure is
// answered on the device's error topic.
#pragma once

#include "Command.h"
#include "PublishedDevice.h"
#include "Publisher.h"
#include "Topics.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace olvane::mqtt {

// The session commands run on: a handle, or 0 with the code that says why
// the device cannot be reached.
struct CommandSession {
    uint32_t handle = 0;
    uint32_t unreachable = 0;
};

class CommandRunner {
public:
    // `session` is asked before each command; `schedule` hands the runner to
    // a command worker, which calls run().
    CommandRunner(PublishedDevice &device, const Topics &topics, Publisher &publisher,
                  std::function<CommandSession()> session, std::function<void()> schedule);
    CommandRunner(const CommandRunner &) = delete;
    CommandRunner &operator=(const CommandRunner &) = delete;

    // Queues a command (refused on the error topic when too many wait, or
    // once the runner stops).
    void submit(Command command);
    // Runs the queued commands in order; called by one worker at a time.
    void run();
    // Drops the queued commands, each answered on the error topic; the one
    // running, if any, finishes. Later commands are refused.
    void stop();

private:
    bool next(Command &command);
    void execute(const Command &command);
    uint32_t perform(uint32_t handle, const SetLine &command);
    uint32_t perform(uint32_t handle, const SetDirection &command);
    uint32_t perform(uint32_t handle, const SetVolts &command);
    uint32_t perform(uint32_t handle, const EnableDac &command);
    uint32_t perform(uint32_t handle, const PulseLine &command);
    uint32_t perform(uint32_t handle, const ClearWatchdog &command);
    // The level a pulse drives the line to: the opposite of its level now,
    // or the level of the bridge's own pulse still running on it.
    bool pulseLevel(int line, uint32_t levels) const;
    uint32_t writeOutput(uint32_t handle, const SetLine &command);
    // A direction set on a device without the masked configure, the line's
    // latch at `latch`.
    uint32_t rewriteDirection(uint32_t handle, const SetDirection &command, bool latch);
    // The direction the device holds, read again after it refused a write.
    void refreshDirection(uint32_t handle);
    void refuse(uint32_t code, const std::string &call, const std::string &message);

    PublishedDevice &device_;
    const Topics &topics_;
    Publisher &publisher_;
    std::function<CommandSession()> session_;
    std::function<void()> schedule_;

    // The bridge's own pulses, as it asked for them; touched by run() only.
    struct Pulse {
        std::chrono::steady_clock::time_point end;
        bool level = false;
    };
    std::array<Pulse, kLines> pulses_{};

    std::mutex mutex_; // guards the members below
    std::deque<Command> queue_;
    bool scheduled_ = false;
    bool stopping_ = false;
    bool canWriteOutputs_ = true;    // false once the device refused the op as unknown
    bool canConfigureMasked_ = true; // the same for the masked configure
};

} // namespace olvane::mqtt

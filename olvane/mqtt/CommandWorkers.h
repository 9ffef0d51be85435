// A few threads that run device commands, so a slow device holds up only its
// own commands and the broker's network thread never blocks on a device.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace olvane::mqtt {

class CommandRunner;

class CommandWorkers {
public:
    explicit CommandWorkers(int threads);
    ~CommandWorkers();
    CommandWorkers(const CommandWorkers &) = delete;
    CommandWorkers &operator=(const CommandWorkers &) = delete;

    // Runs runner.run() on a worker. A runner is queued at most once at a
    // time (it sees to that), so the queue never holds more entries than
    // there are devices.
    void schedule(CommandRunner &runner);
    // Ends the threads once their current commands are done; runners still
    // queued are dropped. Safe to call twice.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<CommandRunner *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace olvane::mqtt

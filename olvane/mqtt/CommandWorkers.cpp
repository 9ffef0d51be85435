#include "CommandWorkers.h"

#include "CommandRunner.h"

namespace olvane::mqtt {

CommandWorkers::CommandWorkers(int threads) {
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

CommandWorkers::~CommandWorkers() {
    stop();
}

void CommandWorkers::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &t : threads_)
        t.join();
    threads_.clear();
}

void CommandWorkers::schedule(CommandRunner &runner) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&runner);
    }
    ready_.notify_one();
}

void CommandWorkers::work() {
    while (true) {
        CommandRunner *runner = nullptr;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            runner = queue_.front();
            queue_.pop_front();
        }
        runner->run();
    }
}

} // namespace olvane::mqtt

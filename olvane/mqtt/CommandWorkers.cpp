#include "CommandWorkers.h"

#include "DeviceLink.h"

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

void CommandWorkers::schedule(DeviceLink &link) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&link);
    }
    ready_.notify_one();
}

void CommandWorkers::work() {
    while (true) {
        DeviceLink *link = nullptr;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            link = queue_.front();
            queue_.pop_front();
        }
        link->runCommands();
    }
}

} // namespace olvane::mqtt

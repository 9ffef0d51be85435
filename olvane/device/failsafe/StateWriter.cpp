#include "failsafe/StateWriter.h"

namespace olvane::device {

StateWriter::StateWriter(Save save, std::optional<SavedState> last, Report report,
                         std::chrono::milliseconds interval)
    : save_(std::move(save)), report_(std::move(report)), interval_(interval), given_(last),
      thread_([this] { run(); }) {}

StateWriter::~StateWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void StateWriter::changed(const SavedState &state) {
    if (state == given_)
        return;
    given_ = state;
    ++handed_;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = state;
        wake = idle_;
    }
    // While the thread sits out its interval it takes the newest state when
    // the interval ends: no wake-up, no system call on the request's path.
    if (wake)
        wake_.notify_one();
}

void StateWriter::flush() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !pending_ && !saving_; });
}

uint64_t StateWriter::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

void StateWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_)
            return;
        idle_ = false;
        saving_ = true;
        const SavedState state = *pending_;
        pending_.reset();
        const auto started = std::chrono::steady_clock::now();
        lock.unlock();
        const int error = save_(state);
        if (error != 0 && report_)
            report_(error);
        lock.lock();
        ++saves_;
        saving_ = false;
        done_.notify_all();
        // At most one save per interval; a stop cuts the pause short so the
        // last state is saved before the process ends.
        wake_.wait_until(lock, started + interval_, [this] { return stopping_; });
    }
}

} // namespace olvane::device

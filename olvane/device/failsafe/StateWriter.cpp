#include "failsafe/StateWriter.h"

#include <algorithm>

namespace olvane::device {

StateWriter::StateWriter(Save save, std::optional<SavedState> last, Report report,
                         std::chrono::milliseconds interval, std::chrono::milliseconds maxRetry)
    : save_(std::move(save)), report_(std::move(report)), interval_(interval),
      maxRetry_(std::max(interval, maxRetry)), given_(last), thread_([this] { run(); }) {}

StateWriter::~StateWriter() {
    stop();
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
        retrying_ = false;
        wake = idle_;
    }
    // While the thread sits out its interval it takes the newest state when
    // the interval ends: no wake-up, no system call on the request's path.
    if (wake)
        wake_.notify_one();
}

void StateWriter::flush() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return (!pending_ || retrying_ || stopping_) && !saving_; });
}

uint64_t StateWriter::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

uint64_t StateWriter::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

StateWriter::Stopped StateWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return *stopped_;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // The thread is gone: what it left is this thread's alone.
    Stopped result;
    if (pending_) {
        result.error = save_(*pending_);
        ++saves_;
        failures_ += result.error != 0 ? 1 : 0;
        if (result.error != 0)
            result.lost = pending_;
        result.recovered = result.error == 0 && failing_;
        pending_.reset();
    }
    std::lock_guard lock(mutex_);
    stopped_ = result;
    done_.notify_all();
    return result;
}

void StateWriter::tell(std::unique_lock<std::mutex> &lock, int error) {
    if (!report_)
        return;
    lock.unlock();
    report_(error);
    lock.lock();
}

void StateWriter::run() {
    std::unique_lock lock(mutex_);
    auto pause = interval_;
    while (!stopping_) {
        idle_ = true;
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_)
            return;
        idle_ = false;
        saving_ = true;
        const SavedState state = *pending_;
        pending_.reset();
        retrying_ = false;
        const auto started = std::chrono::steady_clock::now();
        lock.unlock();
        const int error = save_(state);
        lock.lock();
        ++saves_;
        saving_ = false;
        if (error != 0) {
            ++failures_;
            // A newer state given meanwhile replaces the one that failed.
            if (!pending_) {
                pending_ = state;
                retrying_ = true;
            }
            pause = failing_ ? std::min(pause * 2, maxRetry_) : interval_;
            if (!failing_) {
                failing_ = true;
                tell(lock, error);
            }
        } else {
            pause = interval_;
            if (failing_) {
                failing_ = false;
                tell(lock, 0);
            }
        }
        done_.notify_all();
        // At most one save per pause; a stop cuts it short, and stop() makes
        // the last try itself.
        wake_.wait_until(lock, started + pause, [this] { return stopping_; });
    }
}

} // namespace olvane::device

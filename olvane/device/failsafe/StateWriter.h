// Keeps a device's state file up to date without slowing a request: the
// device hands each new state over (a copy under a lock), and a thread of the
// writer's own saves the newest one, at most once per interval, so a storm of
// writes costs the disk ten saves a second and an idle device none.
#pragma once

#include "failsafe/SavedState.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace olvane::device {

class StateWriter {
public:
    // Saves a state: 0 or an errno (saveState, bound to a folder and serial).
    using Save = std::function<int(const SavedState &)>;
    // Told of a save that failed, on the writer's thread.
    using Report = std::function<void(int error)>;

    static constexpr std::chrono::milliseconds kInterval{100};

    // `last` is the state the file already holds (nothing: no file yet), so
    // that an unchanged state is never written again.
    StateWriter(Save save, std::optional<SavedState> last, Report report = {},
                std::chrono::milliseconds interval = kInterval);
    // Saves what is still pending, then ends the thread.
    ~StateWriter();
    StateWriter(const StateWriter &) = delete;
    StateWriter &operator=(const StateWriter &) = delete;

    // The device's state after a change; a state equal to the last one given
    // costs nothing. Called from one thread (the device's).
    void changed(const SavedState &state);
    // Waits until every state given so far is saved or failed to save.
    void flush();
    // How many saves were made, failed ones included.
    uint64_t saves() const;
    // How many new states were handed over (each one a save unless a newer
    // one comes within the interval); the caller's thread alone.
    uint64_t handed() const { return handed_; }

private:
    void run();

    Save save_;
    Report report_;
    std::chrono::milliseconds interval_;
    std::optional<SavedState> given_; // the caller's thread alone
    uint64_t handed_ = 0;             // the caller's thread alone
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<SavedState> pending_;
    bool idle_ = true; // the thread waits for a state, not for its interval to pass
    bool saving_ = false;
    bool stopping_ = false;
    uint64_t saves_ = 0;
    std::thread thread_;
};

} // namespace olvane::device

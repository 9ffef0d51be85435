// Keeps a device's state file up to date without slowing a request: the
// device hands each new state over (a copy under a lock), and a thread of the
// writer's own saves the newest one, at most once per interval, so a storm of
// writes costs the disk ten saves a second and an idle device none. A save
// that fails is tried again, ever less often but at least once per
// kMaxRetry, until one succeeds: a full or read-only disk that comes back
// gets the newest state without another change.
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
    // Told on the writer's thread when saving starts to fail (the errno) and
    // when it works again (0): once each way, not once per try.
    using Report = std::function<void(int error)>;

    static constexpr std::chrono::milliseconds kInterval{100};
    static constexpr std::chrono::milliseconds kMaxRetry{1000};

    // What stop() left: the state the file misses when its last save failed.
    struct Stopped {
        int error = 0;                  // 0: the file holds the last state given
        std::optional<SavedState> lost; // the state not saved, when error != 0
        bool recovered = false;         // saving had failed, and the last try worked
    };

    // `last` is the state the file already holds (nothing: no file yet), so
    // that an unchanged state is never written again. Retries start after
    // `interval` and double up to `maxRetry`.
    StateWriter(Save save, std::optional<SavedState> last, Report report = {},
                std::chrono::milliseconds interval = kInterval,
                std::chrono::milliseconds maxRetry = kMaxRetry);
    // Stops as stop() does, when it was not stopped before.
    ~StateWriter();
    StateWriter(const StateWriter &) = delete;
    StateWriter &operator=(const StateWriter &) = delete;

    // The device's state after a change; a state equal to the last one given
    // costs nothing. Called from one thread (the device's).
    void changed(const SavedState &state);
    // Waits until every state given so far is saved, or its last try failed.
    void flush();
    // How many saves were made, failed ones included.
    uint64_t saves() const;
    // How many of them failed.
    uint64_t failures() const;
    // How many new states were handed over (each one a save unless a newer
    // one comes within the interval); the caller's thread alone.
    uint64_t handed() const { return handed_; }
    // Ends the thread, then makes one last try at a state not saved yet, at
    // once and on the caller's thread. Report is not called from here: the
    // result says it. A second call returns what the first did.
    Stopped stop();

private:
    void run();
    // Calls report_ without the lock.
    void tell(std::unique_lock<std::mutex> &lock, int error);

    Save save_;
    Report report_;
    std::chrono::milliseconds interval_;
    std::chrono::milliseconds maxRetry_;
    std::optional<SavedState> given_; // the caller's thread alone
    uint64_t handed_ = 0;             // the caller's thread alone
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<SavedState> pending_;
    bool retrying_ = false; // pending_ is a state whose last save failed
    bool failing_ = false;  // the last save failed
    bool idle_ = true;      // the thread waits for a state, not for its interval to pass
    bool saving_ = false;
    bool stopping_ = false;
    uint64_t saves_ = 0;
    uint64_t failures_ = 0;
    std::optional<Stopped> stopped_;
    std::thread thread_;
};

} // namespace olvane::device

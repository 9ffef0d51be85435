/*
 * Counts the slots in use under a mutex; release wakes a thread waiting in acquire.
 */
#include "LookupSlots.h"

namespace olvane::library {

bool LookupSlots::acquire(const Deadline &deadline) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, deadline.when(), [this] { return used_ < capacity_; }))
        return false;
    ++used_;
    return true;
}

void LookupSlots::release() {
    {
        std::lock_guard lock(mutex_);
        --used_;
    }
    // One freed slot can serve only one waiter.
    freed_.notify_one();
}

} // namespace olvane::library

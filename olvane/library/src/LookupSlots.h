// A cap on name lookups in flight. A lookup runs on a thread of its own that
// lives as long as the system resolver takes, whatever the caller's deadline;
// without a cap, slow name servers leave one thread behind per call.
#pragma once

#include "Deadline.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace olvane::library {

class LookupSlots {
public:
    explicit LookupSlots(size_t capacity) : capacity_(capacity) {}

    // Takes a slot, waiting for one at most until the deadline (an expired
    // deadline still takes a free slot); false when none came free in time.
    bool acquire(const Deadline &deadline);
    void release();

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable freed_;
    size_t used_ = 0;
};

} // namespace olvane::library

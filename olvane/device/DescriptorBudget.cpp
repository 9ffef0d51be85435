/*
 * Computes how many connections fit in the process's descriptor limit, given what is already open.
 */
#include "DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace olvane::device {

size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kMaxConnections;
    if (limit.rlim_cur < limit.rlim_max) {
        // Changed in a copy, so a failed setrlimit still returns the limit in force.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited or huge limit caps nothing below kMaxConnections.
    return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 30));
}

size_t openDescriptors() {
    std::error_code ec;
    const std::filesystem::directory_iterator fds("/proc/self/fd", ec);
    if (ec)
        return 0;
    // One of them is the directory being listed.
    const auto count = static_cast<size_t>(std::distance(begin(fds), end(fds)));
    return count > 0 ? count - 1 : 0;
}

size_t connectionCap(size_t limit, size_t open) {
    const size_t reserved = open + kSpareDescriptors;
    // Compared first because the unsigned subtraction would wrap: limit 100 with 120 reserved
    // gives room 0, which the clamp turns into 1.
    const size_t room = limit > reserved ? limit - reserved : 0;
    return std::clamp<size_t>(room, 1, kMaxConnections);
}

} // namespace olvane::device

// Tells a process forked from this one from the process it came from. A child
// has only the thread that called fork: locks and calls of the parent's other
// threads stay held in it for good, so what the parent opened must not be
// waited on there.
#pragma once

#include <cstdint>

namespace olvane::library {

// How many forks lie between the first call in this process's line and now:
// a value taken before a fork differs from one taken in the child after it.
uint64_t forkGeneration();

} // namespace olvane::library

/*
 * Counts forks with a pthread_atfork child handler that the first call installs.
 */
#include "ForkGeneration.h"

#include <atomic>
#include <pthread.h>

namespace olvane::library {

namespace {

std::atomic<uint64_t> generation{0};

void enterChild() {
    generation.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

uint64_t forkGeneration() {
    // The static runs this once; a second registration would count each fork twice.
    static const bool registered = pthread_atfork(nullptr, nullptr, enterChild) == 0;
    (void)registered;
    return generation.load(std::memory_order_relaxed);
}

} // namespace olvane::library

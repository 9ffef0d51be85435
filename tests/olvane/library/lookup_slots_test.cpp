// The cap on name lookups in flight, on its own: the library's lookups hold a
// slot for as long as the system resolver takes, however slow.
#include "LookupSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace olvane::library;
using namespace std::chrono_literals;

namespace {

constexpr size_t kCap = 16;

// The slots free now, counted by taking them all and giving them back.
size_t freeSlots(LookupSlots &slots) {
    size_t taken = 0;
    // The bound lets one acquire past the cap through, so slots that hand out too many give 17
    // here instead of a plausible 16. The count holds only while no other thread takes or releases
    // slots.
    while (taken <= kCap && slots.acquire(Deadline::in(0ms)))
        ++taken;
    for (size_t i = 0; i < taken; ++i)
        slots.release();
    return taken;
}

TEST(LookupSlotsTest, PastTheCapALookupFailsAtItsDeadline) {
    LookupSlots slots(kCap);
    for (size_t i = 0; i < kCap; ++i)
        ASSERT_TRUE(slots.acquire(Deadline::in(0ms))) << i;
    EXPECT_EQ(freeSlots(slots), 0u);
    EXPECT_FALSE(slots.acquire(Deadline::in(0ms)));
    EXPECT_FALSE(slots.acquire(Deadline::in(20ms)));
    // The two timed-out acquires must leave the count as it was, neither taking a slot nor giving
    // one back.
    EXPECT_EQ(freeSlots(slots), 0u);
    slots.release();
    EXPECT_TRUE(slots.acquire(Deadline::in(0ms))) << "a freed slot is taken at once";
}

TEST(LookupSlotsTest, AWaitingLookupTakesTheSlotFreedWithinItsDeadline) {
    LookupSlots slots(kCap);
    for (size_t i = 0; i < kCap; ++i)
        ASSERT_TRUE(slots.acquire(Deadline::in(0ms)));
    std::atomic<bool> waiting{false};
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        waiting = true;
        got = slots.acquire(Deadline::in(30s));
    });
    // The flag is set just before the acquire, so the release below may come before or during the
    // wait; the waiter must get the slot either way.
    while (!waiting)
        std::this_thread::yield();
    slots.release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(freeSlots(slots), 0u);
}

TEST(LookupSlotsTest, ManyThreadsNeverHoldMoreThanTheCap) {
    LookupSlots slots(kCap);
    std::atomic<size_t> holding{0};
    std::atomic<size_t> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 48; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                if (!slots.acquire(Deadline::in(30s)))
                    continue;
                // Counted after the acquire and uncounted before the release, so the tally never
                // exceeds the slots really held.
                const size_t now = ++holding;
                size_t seen = most.load();
                // A failed exchange reloads seen: with now 12 and seen 10, another thread storing
                // 13 ends the loop and 13 stays.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --holding;
                slots.release();
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_LE(most.load(), kCap);
    EXPECT_EQ(freeSlots(slots), kCap);
}

} // namespace

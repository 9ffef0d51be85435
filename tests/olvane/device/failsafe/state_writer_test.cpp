// The coalescing writer: the newest state always reaches the file, a storm
// of changes costs at most one save per interval, and a stop saves what is
// still pending.
#include "Polling.h"
#include "StateWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

using namespace olvane::device;
using namespace std::chrono_literals;

namespace {

// Saves into memory, as saveState would into the folder.
struct Saved {
    std::mutex mutex;
    std::vector<SavedState> states;
    std::atomic<int> error{0};

    StateWriter::Save save() {
        return [this](const SavedState &s) {
            std::lock_guard lock(mutex);
            states.push_back(s);
            return error.load();
        };
    }
    std::vector<SavedState> all() {
        std::lock_guard lock(mutex);
        return states;
    }
};

SavedState withLatch(uint32_t latch) {
    SavedState s;
    s.latch = latch;
    return s;
}

TEST(StateWriterTest, AStormEndsWithItsLastStateAndFewSaves) {
    Saved saved;
    StateWriter writer(saved.save(), SavedState{});
    const auto start = std::chrono::steady_clock::now();
    constexpr uint32_t kChanges = 20000;
    for (uint32_t i = 1; i <= kChanges; ++i)
        writer.changed(withLatch(i));
    writer.flush();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto states = saved.all();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), withLatch(kChanges));
    // One save at once, then at most one per interval that passed.
    EXPECT_LE(static_cast<long>(states.size()), 2 + elapsed / StateWriter::kInterval);
    EXPECT_EQ(writer.saves(), states.size());
    // Every state saved was one the writer was given, in order.
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_LT(states[i - 1].latch, states[i].latch);
}

TEST(StateWriterTest, AnUnchangedStateIsNeverSaved) {
    Saved saved;
    StateWriter writer(saved.save(), withLatch(5));
    writer.changed(withLatch(5));
    writer.flush();
    EXPECT_TRUE(saved.all().empty());
    writer.changed(withLatch(6));
    writer.changed(withLatch(6));
    writer.flush();
    EXPECT_EQ(saved.all(), std::vector<SavedState>{withLatch(6)});
}

TEST(StateWriterTest, AStopSavesWhatIsPending) {
    Saved saved;
    {
        // An interval far longer than the test: the second state waits in it.
        StateWriter writer(saved.save(), SavedState{}, {}, std::chrono::hours(1));
        writer.changed(withLatch(1));
        writer.flush();
        writer.changed(withLatch(2));
    }
    EXPECT_EQ(saved.all(), (std::vector<SavedState>{withLatch(1), withLatch(2)}));
}

TEST(StateWriterTest, AFailedSaveIsReportedAndTheNextChangeTriesAgain) {
    Saved saved;
    saved.error = EROFS;
    std::atomic<int> reported{0};
    StateWriter writer(
        saved.save(), SavedState{}, [&](int error) { reported = error; }, 1ms);
    writer.changed(withLatch(1));
    writer.flush();
    EXPECT_EQ(reported.load(), EROFS);
    saved.error = 0;
    writer.changed(withLatch(2));
    writer.flush();
    EXPECT_EQ(saved.all().back(), withLatch(2));
}

// A disk that refuses several saves and then comes back: the state is tried
// again without another change, and the failure and the recovery are told
// once each.
TEST(StateWriterTest, AFailedSaveIsTriedAgainUntilItWorksAndToldOnceEachWay) {
    Saved saved;
    saved.error = ENOSPC;
    std::mutex mutex;
    std::vector<int> reports;
    StateWriter writer(
        saved.save(), SavedState{},
        [&](int error) {
            std::lock_guard lock(mutex);
            reports.push_back(error);
        },
        1ms, 4ms);
    writer.changed(withLatch(1));
    ASSERT_TRUE(olvane::test::waitUntil([&] { return saved.all().size() >= 4; }));
    saved.error = 0;
    ASSERT_TRUE(olvane::test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return reports.size() == 2;
    }));
    writer.flush();
    for (const auto &s : saved.all())
        EXPECT_EQ(s, withLatch(1));
    // Every try counts as a save, the failed ones as failures too (metrics).
    EXPECT_EQ(writer.saves(), saved.all().size());
    EXPECT_EQ(writer.failures(), writer.saves() - 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<int>{ENOSPC, 0}));
}

// The last try at the stop: its result says which state the file misses.
TEST(StateWriterTest, AStopTriesOnceMoreAndSaysWhatIsLost) {
    for (const int error : {0, ENOSPC}) {
        Saved saved;
        saved.error = ENOSPC;
        StateWriter writer(saved.save(), SavedState{}, {}, std::chrono::hours(1));
        writer.changed(withLatch(1));
        writer.flush();
        writer.changed(withLatch(2));
        saved.error = error;
        const StateWriter::Stopped stopped = writer.stop();
        EXPECT_EQ(stopped.error, error);
        EXPECT_EQ(stopped.recovered, error == 0);
        EXPECT_EQ(saved.all().back(), withLatch(2));
        if (error != 0)
            EXPECT_EQ(stopped.lost, withLatch(2));
        else
            EXPECT_FALSE(stopped.lost);
        EXPECT_EQ(writer.stop().error, error) << "a second stop says the same";
    }
}

} // namespace

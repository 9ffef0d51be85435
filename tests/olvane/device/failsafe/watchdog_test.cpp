// The watchdog's rules on a clock the test moves: when it arms, what feeds
// it, that it trips once per arming, and what a clear keeps.
#include "Watchdog.h"

#include <gtest/gtest.h>

using namespace olvane::device;
using namespace std::chrono_literals;

namespace {

using Clock = Watchdog::Clock;
const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(WatchdogTest, ArmsAtTheFirstRequestOnly) {
    Watchdog dog(100ms, t0);
    EXPECT_FALSE(dog.deadline());
    EXPECT_FALSE(dog.expire(t0 + 1h)) << "nobody came: nothing to guard";
    dog.feed(t0 + 2h);
    EXPECT_EQ(dog.deadline(), t0 + 2h + 100ms);
    EXPECT_TRUE(dog.status(t0 + 2h).armed);
}

TEST(WatchdogTest, FeedingPutsTheTripOff) {
    Watchdog dog(100ms, t0);
    for (const auto at : {0ms, 90ms, 180ms})
        dog.feed(t0 + at);
    EXPECT_FALSE(dog.expire(t0 + 279ms));
    EXPECT_TRUE(dog.expire(t0 + 280ms));
}

TEST(WatchdogTest, TripsOncePerArming) {
    Watchdog dog(100ms, t0);
    dog.feed(t0);
    EXPECT_TRUE(dog.expire(t0 + 150ms));
    EXPECT_FALSE(dog.expire(t0 + 1h)) << "no repeated trips while nobody is there";
    dog.feed(t0 + 2h);
    EXPECT_FALSE(dog.deadline()) << "a request does not arm a tripped watchdog";
    const WatchdogStatus s = dog.status(t0 + 2h + 40ms);
    EXPECT_EQ(s.timeoutMs, 100u);
    EXPECT_FALSE(s.armed);
    EXPECT_TRUE(s.tripped);
    EXPECT_EQ(s.trips, 1u);
    EXPECT_EQ(s.sinceFeedMs, 40u) << "requests while tripped are still seen";
}

TEST(WatchdogTest, AClearKeepsTheCountAndTheNextRequestArms) {
    Watchdog dog(100ms, t0);
    dog.feed(t0);
    ASSERT_TRUE(dog.expire(t0 + 100ms));
    dog.feed(t0 + 1s); // the clearing request
    dog.clear();
    EXPECT_FALSE(dog.tripped());
    EXPECT_FALSE(dog.deadline()) << "the clear itself does not arm it";
    EXPECT_EQ(dog.status(t0 + 1s).trips, 1u);
    dog.feed(t0 + 2s);
    EXPECT_TRUE(dog.expire(t0 + 2s + 100ms));
    EXPECT_EQ(dog.status(t0 + 3s).trips, 2u);
}

TEST(WatchdogTest, OffNeverArmsNorCutsWaits) {
    Watchdog dog(0ms, t0);
    dog.feed(t0);
    EXPECT_FALSE(dog.deadline());
    EXPECT_FALSE(dog.expire(t0 + 1h));
    EXPECT_EQ(dog.cutWait(5000ms), 5000ms);
    const WatchdogStatus s = dog.status(t0 + 1s);
    EXPECT_EQ(s.timeoutMs, 0u);
    EXPECT_EQ(s.sinceFeedMs, 1000u);
}

TEST(WatchdogTest, WaitsAreCutAtHalfTheTimeout) {
    const Watchdog dog(1000ms, t0);
    const struct {
        std::chrono::milliseconds asked, cut;
    } cases[] = {{5000ms, 500ms}, {500ms, 500ms}, {200ms, 200ms}, {0ms, 0ms}};
    for (const auto &c : cases)
        EXPECT_EQ(dog.cutWait(c.asked), c.cut) << c.asked.count();
}

} // namespace

// The watchdog's rules on a clock the test moves: when it arms, what feeds
// it, that it trips once per arming, what a clear keeps, how sessions hold
// it in sessions mode, and the keep-alive that finds a dead peer in time.
#include "PeerLiveness.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

using namespace olvane::device;
using namespace std::chrono_literals;

namespace {

using Clock = Watchdog::Clock;
const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(WatchdogTest, ArmsAtTheFirstChangeOfAnOutputOnly) {
    Watchdog dog(100ms, t0);
    EXPECT_FALSE(dog.deadline());
    EXPECT_FALSE(dog.expire(t0 + 1h)) << "nobody came: nothing to guard";
    dog.feed(t0 + 2h);
    EXPECT_FALSE(dog.deadline()) << "a read guards nothing";
    EXPECT_FALSE(dog.status(t0 + 2h).armed);
    dog.arm(t0 + 3h);
    EXPECT_EQ(dog.deadline(), t0 + 3h + 100ms);
    EXPECT_TRUE(dog.status(t0 + 3h).armed);
}

TEST(WatchdogTest, FeedingPutsTheTripOff) {
    Watchdog dog(100ms, t0);
    dog.arm(t0);
    for (const auto at : {90ms, 180ms})
        dog.feed(t0 + at);
    EXPECT_FALSE(dog.expire(t0 + 279ms));
    EXPECT_TRUE(dog.expire(t0 + 280ms));
}

TEST(WatchdogTest, TripsOncePerArming) {
    Watchdog dog(100ms, t0);
    dog.arm(t0);
    EXPECT_TRUE(dog.expire(t0 + 150ms));
    EXPECT_FALSE(dog.expire(t0 + 1h)) << "no repeated trips while nobody is there";
    dog.arm(t0 + 2h);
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
    dog.arm(t0);
    ASSERT_TRUE(dog.expire(t0 + 100ms));
    dog.feed(t0 + 1s); // the clearing request
    dog.clear();
    EXPECT_FALSE(dog.tripped());
    EXPECT_FALSE(dog.deadline()) << "the clear itself does not arm it";
    EXPECT_EQ(dog.status(t0 + 1s).trips, 1u);
    dog.feed(t0 + 1500ms);
    EXPECT_FALSE(dog.deadline()) << "nor does a read after it";
    dog.arm(t0 + 2s);
    EXPECT_TRUE(dog.expire(t0 + 2s + 100ms));
    EXPECT_EQ(dog.status(t0 + 3s).trips, 2u);
}

TEST(WatchdogTest, OffNeverArmsNorCutsWaits) {
    Watchdog dog(0ms, t0);
    dog.arm(t0);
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

// In sessions mode an open operator session holds it, however quiet; the
// timeout runs from the last one's end, and a session back in time stops it.
TEST(WatchdogTest, InSessionsModeTheLastSessionsEndStartsTheTimeout) {
    Watchdog dog(2000ms, t0, WatchdogMode::Sessions);
    dog.sessionOpened();
    dog.feed(t0);
    EXPECT_FALSE(dog.deadline()) << "a read does not arm it here either";
    dog.arm(t0 + 1s);
    EXPECT_FALSE(dog.deadline()) << "held by the open session";
    EXPECT_FALSE(dog.expire(t0 + 1h));
    EXPECT_TRUE(dog.status(t0 + 1h).armed);
    EXPECT_EQ(dog.status(t0 + 1h).sinceFeedMs, 0u) << "an open session feeds it all along";
    dog.sessionOpened();
    dog.sessionClosed(t0 + 2h);
    EXPECT_FALSE(dog.deadline()) << "one of two gone";
    dog.sessionClosed(t0 + 3h);
    EXPECT_EQ(dog.sessions(), 0);
    EXPECT_EQ(dog.deadline(), t0 + 3h + 2000ms);
    dog.sessionOpened(); // back before the timeout
    EXPECT_FALSE(dog.expire(t0 + 3h + 5s));
    dog.sessionClosed(t0 + 4h);
    EXPECT_FALSE(dog.expire(t0 + 4h + 1999ms));
    EXPECT_TRUE(dog.expire(t0 + 4h + 2000ms));
    EXPECT_EQ(dog.status(t0 + 4h + 2500ms).sinceFeedMs, 2500u);
    EXPECT_EQ(dog.cutWait(5000ms), 5000ms) << "no wait needs cutting to keep it fed";
}

// Requests mode counts sessions but never waits on them.
TEST(WatchdogTest, InRequestsModeAnOpenSessionHoldsNothing) {
    Watchdog dog(100ms, t0);
    dog.sessionOpened();
    dog.arm(t0);
    EXPECT_EQ(dog.deadline(), t0 + 100ms);
    EXPECT_TRUE(dog.expire(t0 + 100ms));
}

// Whatever the timeout, a peer gone unseen is dropped within it, by probes
// spaced at a quarter of it or a second.
TEST(PeerLivenessTest, ADeadPeerIsNoticedWithinTheTimeout) {
    const struct {
        std::chrono::milliseconds timeout;
        std::chrono::seconds step;
        int probes;
        std::chrono::milliseconds userTimeout;
    } cases[] = {
        {2000ms, 1s, 1, 2000ms},         {2999ms, 1s, 1, 2000ms},   {4000ms, 1s, 3, 4000ms},
        {10000ms, 2s, 4, 10000ms},       {10500ms, 2s, 4, 10000ms}, {60000ms, 15s, 3, 60000ms},
        {3600000ms, 900s, 3, 3600000ms},
    };
    for (const auto &c : cases) {
        const PeerLiveness l = livenessFor(c.timeout);
        const auto at = c.timeout.count();
        EXPECT_EQ(l.idle, c.step) << at;
        EXPECT_EQ(l.interval, c.step) << at;
        EXPECT_EQ(l.probes, c.probes) << at;
        EXPECT_EQ(l.userTimeout, c.userTimeout) << at;
        EXPECT_LE(noticedWithin(l), c.timeout) << at;
        PeerLiveness noUserTimeout = l;
        noUserTimeout.userTimeout = 0ms;
        EXPECT_LE(noticedWithin(noUserTimeout), c.timeout) << at << " by the probes alone";
    }
}

} // namespace

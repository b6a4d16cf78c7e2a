// The stamps of received DAQ cycles: milliseconds since the epoch that keep
// apart cycles received within one millisecond and do not follow a step of
// the wall clock.
#include "xcp/CycleClock.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Clocks the test moves by hand.
struct FakeClocks {
    std::atomic<qint64> wallMs{1700000000000};
    std::atomic<std::int64_t> steadyNs{5000};
    CycleClock clock{[this] { return wallMs.load(); }, [this] { return steadyNs.load(); }};
};

TEST(CycleClock, FollowsTheMonotonicClockFromTheWallTimeOfTheFirstStamp)
{
    FakeClocks c;
    EXPECT_DOUBLE_EQ(c.clock.stamp(), 1700000000000.0);
    c.steadyNs += 250000; // 0.25 ms later: a 4 kHz cycle
    EXPECT_NEAR(c.clock.stamp(), 1700000000000.25, 1e-3);

    // The wall clock steps back an hour, then forward a day: the stamps keep
    // advancing by the monotonic time alone.
    c.wallMs -= 3600 * 1000;
    c.steadyNs += 1000000;
    EXPECT_NEAR(c.clock.stamp(), 1700000000001.25, 1e-3);
    c.wallMs += 86400 * 1000;
    c.steadyNs += 1000000;
    EXPECT_NEAR(c.clock.stamp(), 1700000000002.25, 1e-3);
}

TEST(CycleClock, CyclesCloserThanTheResolutionStillGetIncreasingStamps)
{
    FakeClocks c;
    double last = c.clock.stamp();
    // The monotonic clock does not move at all between these cycles.
    for (int i = 0; i < 1000; ++i) {
        const double next = c.clock.stamp();
        ASSERT_GT(next, last) << i;
        last = next;
    }
    EXPECT_LT(last - 1700000000000.0, 1.0) << "only the resolution's worth of steps, not milliseconds";
}

TEST(CycleClock, TheSessionClockIsNearTheWallClockAndStrictlyIncreasingAcrossThreads)
{
    CycleClock& clock = CycleClock::session();
    const double before = double(QDateTime::currentMSecsSinceEpoch());
    const double first = clock.stamp();
    EXPECT_NEAR(first, before, 2000.0) << "milliseconds since the epoch";

    // Stamps taken on four threads at once are all distinct and, per thread, increasing.
    std::vector<std::vector<double>> stamps(4);
    std::vector<std::thread> threads;
    for (auto& list : stamps) {
        threads.emplace_back([&clock, &list] {
            for (int i = 0; i < 20000; ++i) list.push_back(clock.stamp());
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<double> all;
    for (const auto& list : stamps) {
        for (size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i], list[i - 1]);
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "no two cycles share a stamp";
    EXPECT_GT(all.front(), first);
    // 80000 stamps in a tight loop take far less than a millisecond each:
    // most pairs lie less than a millisecond apart, which whole-millisecond
    // stamps could not tell apart.
    int subMillisecond = 0;
    for (size_t i = 1; i < all.size(); ++i) subMillisecond += (all[i] - all[i - 1] < 1.0) ? 1 : 0;
    EXPECT_GT(subMillisecond, int(all.size()) / 2);
}

} // namespace

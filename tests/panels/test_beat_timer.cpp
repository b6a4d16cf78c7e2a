// Timers on a shared beat: the delay to the next beat, and two timers started
// at different moments ticking in the same pass of the event loop, so the
// panels they refresh are painted in one frame.
#include "TestSupport.h"
#include "windowfit/BeatTimer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using WindowFit::BeatTimer;

TEST(BeatTimer, DelayReachesTheNextBeatAndSkipsOneTooClose)
{
    struct Case {
        qint64 now;
        int period;
        int minimum;
        int delay;
    };
    const Case cases[] = {
        {0, 150, 21, 150},                  // on a beat: the next one
        {1, 150, 21, 149},
        {129, 150, 21, 21},                 // just far enough
        {130, 150, 21, 170},                // too close: the beat after
        {149, 150, 21, 151},
        {3'000'000'000'100, 150, 21, 50},   // a monotonic clock days after boot
        {7, 20, 21, 33},                    // a period below the minimum: several beats on
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatTimer::msToNextBeat(c.now, c.period, c.minimum), c.delay) << c.now << " " << c.period;
}

// Two timers of the same period, the second started 40 ms after a tick of
// the first: once each has ticked, they tick in the same pass of the event
// loop (no wait for events between them), beat after beat.
TEST(BeatTimer, TimersStartedApartTickInTheSamePass)
{
    int pass = 0;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    const QMetaObject::Connection counting
        = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&pass] { ++pass; });

    BeatTimer first(150, nullptr);
    BeatTimer second(150, nullptr);
    std::vector<int> firstPasses;
    std::vector<int> secondPasses;
    QObject::connect(&first, &BeatTimer::timeout, [&] { firstPasses.push_back(pass); });
    QObject::connect(&second, &BeatTimer::timeout, [&] { secondPasses.push_back(pass); });
    first.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return !firstPasses.empty(); }));
    QTimer::singleShot(40, &second, [&second] { second.start(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return secondPasses.size() >= 8; }, 10000));
    QObject::disconnect(counting);

    // The second timer's first tick may come a little apart (its first delay
    // is not a whole period); from its second tick on, the first timer ticked
    // in the same pass.
    for (size_t i = 1; i < secondPasses.size(); ++i) {
        bool shared = false;
        for (const int p : firstPasses) shared = shared || p == secondPasses[i];
        EXPECT_TRUE(shared) << "tick " << i << " of the second timer was in a pass of its own";
    }
    EXPECT_TRUE(first.isActive());
    first.stop();
    EXPECT_FALSE(first.isActive());
}

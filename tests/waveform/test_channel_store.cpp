// The view's sample store and range arithmetic without widgets: the channel
// ring with its block extremes, the percentile range, and the incremental
// percentile range of moving windows checked against the plain computation,
// and the sorted-block set of its tails checked against std::set.
#include "SortedBlocks.h"
#include "waveform/ChannelSamples.h"
#include "waveform/PercentileRange.h"
#include "waveform/WindowPercentiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(ChannelSamples, KeepsTheNewestSamplesAndReportsEveryDroppedOne)
{
    ChannelSamples s;
    QVector<qint64> dropped;
    QVector<double> droppedValues;
    for (int i = 0; i < 1000; ++i) {
        double v = 0;
        const qint64 d = s.append(i, i * 10.0, 300, &v);
        if (d >= 0) {
            dropped.append(d);
            droppedValues.append(v);
        }
    }
    ASSERT_EQ(s.size(), 300);
    EXPECT_EQ(s.firstIndex(), 700);
    EXPECT_EQ(s.endIndex(), 1000);
    EXPECT_EQ(s.firstTime(), 700);
    EXPECT_EQ(s.lastTime(), 999);
    for (int i = 0; i < s.size(); ++i) ASSERT_EQ(s.value(i), (700 + i) * 10.0);
    ASSERT_EQ(dropped.size(), 700);
    for (int i = 0; i < 700; ++i) {
        ASSERT_EQ(dropped[i], i);
        ASSERT_EQ(droppedValues[i], i * 10.0);
    }
    EXPECT_EQ(s.times().size(), 300);
    EXPECT_EQ(s.values(10, 12), (QVector<double>{7100, 7110}));

    // Longer data assigned (stored data) shrink by one per live sample.
    const quint64 generation = s.generation();
    s.assign({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5});
    EXPECT_NE(s.generation(), generation);
    EXPECT_EQ(s.firstIndex(), 0);
    EXPECT_EQ(s.append(6, 6, 3), 0);
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(s.firstTime(), 2);
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.append(1, 1, 3), -1);
}

TEST(ChannelSamples, BoundsAndExtentsEqualAPlainScanAcrossTheWrap)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-100, 100);
    ChannelSamples s;
    QVector<double> times, values; // the same samples, kept plainly
    const int limit = 1000;
    for (int i = 0; i < 5000; ++i) {
        double v = value(random);
        if (i % 97 == 0) v = NaN;
        if (i % 331 == 0) v = -INF;
        s.append(i * 0.5, v, limit);
        times.append(i * 0.5);
        values.append(v);
        if (times.size() > limit) {
            times.removeFirst();
            values.removeFirst();
        }
        if (i % 250 != 0 && i < 4990) continue;
        ASSERT_EQ(s.times(), times);
        for (int k = 0; k < 40; ++k) {
            const int a = int(random() % (s.size() + 1)), b = int(random() % (s.size() + 1));
            const int from = std::min(a, b), to = std::max(a, b);
            double lo = INF, hi = -INF;
            for (int j = from; j < to; ++j) {
                if (!std::isfinite(values[j])) continue;
                lo = std::min(lo, values[j]);
                hi = std::max(hi, values[j]);
            }
            double min = 0, max = 0;
            const bool found = s.valueExtent(from, to, min, max);
            ASSERT_EQ(found, lo <= hi) << from << ".." << to;
            if (found) {
                ASSERT_EQ(min, lo);
                ASSERT_EQ(max, hi);
            }
            const double t = times.first() + (random() % 2000) * 0.25 - 10;
            ASSERT_EQ(s.lowerBound(t), int(std::lower_bound(times.begin(), times.end(), t) - times.begin()));
            ASSERT_EQ(s.upperBound(t), int(std::upper_bound(times.begin(), times.end(), t) - times.begin()));
        }
    }
}

TEST(ChannelSamples, AdoptedArraysAreReadInPlaceUntilALiveSampleMovesThemIntoTheRing)
{
    const QVector<double> times{0, 1, 2, 3, 4, 5}, values{10, -11, NaN, 13, INF, 15};
    ChannelSamples s;
    s.append(-1, 1, 10);
    const quint64 before = s.generation();
    s.adopt(times, values);
    EXPECT_NE(s.generation(), before);
    ASSERT_EQ(s.size(), 6);
    EXPECT_EQ(s.firstIndex(), 0);
    EXPECT_EQ(s.times().constData(), times.constData()) << "shared, not copied";
    EXPECT_EQ(s.values().constData(), values.constData());
    EXPECT_TRUE(s.sharedArrays(nullptr, nullptr));
    EXPECT_EQ(s.value(1), -11);
    EXPECT_TRUE(std::isnan(s.value(2)));
    EXPECT_EQ(s.lowerBound(2.5), 3);
    EXPECT_EQ(s.upperBound(3), 4);
    double lo = 0, hi = 0;
    ASSERT_TRUE(s.valueExtent(0, 6, lo, hi));
    EXPECT_EQ(lo, -11);
    EXPECT_EQ(hi, 15);
    int runs = 0;
    s.forEachValueRun(1, 6, [&](const double* first, int count, int step) {
        ++runs;
        EXPECT_EQ(first, values.constData() + 1);
        EXPECT_EQ(count, 5);
        EXPECT_EQ(step, 1);
    });
    EXPECT_EQ(runs, 1);

    // A live sample: the channel copies the samples into its own ring (same
    // samples, same numbering); the arrays stay as they were.
    const quint64 adopted = s.generation();
    EXPECT_EQ(s.append(6, 16, 100), -1);
    EXPECT_EQ(s.generation(), adopted);
    EXPECT_FALSE(s.sharedArrays(nullptr, nullptr));
    EXPECT_EQ(s.times(), (QVector<double>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.value(6), 16);
    EXPECT_EQ(times.size(), 6);
    // At the channel's limit the oldest adopted sample goes, as from a ring.
    s.adopt(times, values);
    double dropped = 0;
    EXPECT_EQ(s.append(6, 16, 6, &dropped), 0);
    EXPECT_EQ(dropped, 10);
    EXPECT_EQ(s.firstTime(), 1);
    EXPECT_EQ(s.lastTime(), 6);

    // Arrays of unequal length: the shorter one counts and nothing is shared.
    s.adopt(times, values.mid(0, 4));
    EXPECT_EQ(s.size(), 4);
    EXPECT_FALSE(s.sharedArrays(nullptr, nullptr));
    EXPECT_EQ(s.times(), times.mid(0, 4));
    // A copy is a store of its own.
    ChannelSamples copy(s);
    EXPECT_NE(copy.serial(), s.serial());
    EXPECT_EQ(copy.times(), s.times());
    copy.append(9, 9, 100);
    EXPECT_EQ(s.size(), 4);
}

QVector<double> ramp(int from, int to)
{
    QVector<double> v;
    for (int i = from; i <= to; ++i) v.append(i);
    return v;
}

TEST(PercentileRange, FixedAnswersAndPaddedPercentiles)
{
    struct Case {
        const char* what;
        QVector<double> values;
        double lower, upper;
    };
    const QVector<Case> cases = {
        {"no value", {}, 0, 100},
        {"one value", {5}, 4.5, 5.5},
        {"one zero", {0}, -1, 1},
        {"1..100: ranks 1 and 99", ramp(1, 100), -7.8, 109.8},
        {"10 values: no clipping", ramp(1, 10), 0.1, 10.9},
        {"500 x 3.0", QVector<double>(500, 3.0), 2, 4},
        {"500 x 50.0", QVector<double>(500, 50.0), 45, 55},
        {"equal zeros", QVector<double>(7, 0.0), -1, 1},
        {"NaN and infinities do not count", {NaN, 1, 2, INF, 3, -INF}, 0.8, 3.2},
        {"only NaN", {NaN, NaN}, 0, 100},
    };
    for (const Case& c : cases) {
        const TKelPlotRange r = PercentileRange::of(c.values);
        EXPECT_NEAR(r.lower, c.lower, 1e-9) << c.what;
        EXPECT_NEAR(r.upper, c.upper, 1e-9) << c.what;
    }
    // From 101 values on the largest value drops out as well.
    QVector<double> outliers = ramp(1, 99);
    outliers << -1e6 << 1e6;
    const TKelPlotRange r = PercentileRange::of(outliers);
    EXPECT_NEAR(r.lower, 1 - 9.8, 1e-9);
    EXPECT_NEAR(r.upper, 99 + 9.8, 1e-9);
}

// The range of values read in place equals the range of their copy, bit for
// bit, whichever way the ranks are found: by copying, by one more pass after
// the counts per leading digit, or digit by digit down to the whole value
// (tiny limits force each way on few values).
TEST(PercentileRange, ValuesReadInPlaceGiveTheRangeOfTheirCopy)
{
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 50.0);
    struct Case {
        const char* what;
        QVector<double> values;
    };
    QVector<double> mixed;
    for (int i = 0; i < 5000; ++i) {
        double v = normal(random);
        if (i % 101 == 0) v = NaN;
        if (i % 211 == 0) v = i % 2 ? INF : -INF;
        if (i % 307 == 0) v = i % 2 ? 0.0 : -0.0;
        mixed << v;
    }
    QVector<double> steps;
    for (int i = 0; i < 3000; ++i) steps << double(i % 7) - 3.0; // many equal values in every digit
    QVector<double> tiny;
    for (int i = 0; i < 2000; ++i) tiny << (i % 2 ? 1.0 : 1.0 + 1e-12 * i); // prefixes alike to the last bits
    const QVector<Case> cases = {
        {"mixed with NaN, infinities and signed zeros", mixed},
        {"few distinct values", steps},
        {"values alike up to their last bits", tiny},
        {"one flat value", QVector<double>(4000, 2.5)},
        {"a single finite value", QVector<double>{NaN, 7.0, INF}},
        {"no finite value", QVector<double>{NaN, -INF}},
    };
    const PercentileRange::TSpanLimits limits[] = {{0, 4}, {0, 1 << 20}, {1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        const TKelPlotRange expected = PercentileRange::of(c.values);
        // The values in two runs, the first every other double of an interleaved array.
        const int half = c.values.size() / 2;
        QVector<double> interleaved;
        for (int i = 0; i < half; ++i) interleaved << c.values[i] << -999.0;
        const QVector<PercentileRange::TValueSpan> spans = {{interleaved.constData(), half, 2},
                                                            {c.values.constData() + half, c.values.size() - half, 1}};
        for (const PercentileRange::TSpanLimits& limit : limits) {
            const TKelPlotRange r = PercentileRange::ofSpans(spans, limit);
            EXPECT_EQ(r.lower, expected.lower) << c.what << " " << limit.copyLimit << "/" << limit.gatherLimit;
            EXPECT_EQ(r.upper, expected.upper) << c.what << " " << limit.copyLimit << "/" << limit.gatherLimit;
        }
    }
}

// The plain answer: every finite value inside the windows, ordered.
TKelPlotRange plainRange(const QVector<WindowPercentiles::Window>& windows)
{
    QVector<double> all;
    for (const auto& w : windows) w.samples->appendValues(w.from, w.to, all);
    return PercentileRange::of(all);
}

TEST(WindowPercentiles, MovingWindowsGiveThePlainAnswerEveryTime)
{
    std::mt19937 random(11);
    const int channels = 6, limit = 3000;
    std::vector<ChannelSamples> samples(channels);
    WindowPercentiles tracker;
    double t = 0;
    int questions = 0;
    for (int tick = 0; tick < 400; ++tick) {
        // New samples arrive, the oldest drop out (and are announced).
        const int arriving = int(random() % 120);
        for (int i = 0; i < arriving; ++i, t += 1) {
            for (int c = 0; c < channels; ++c) {
                double v = std::round(std::sin(t * 0.003 * (c + 1)) * 50 + (random() % 7));
                if (c == 2 && random() % 50 == 0) v = NaN;
                if (c == 3) v = tick < 200 ? t * 0.01 : -t * 0.01; // a drift, then its reverse
                double droppedValue = 0;
                const qint64 dropped = samples[c].append(t, v, limit, &droppedValue);
                if (dropped >= 0) tracker.onDropped(samples[c], dropped, droppedValue);
            }
        }
        // The x window of the tick: sliding, full, or a jump by the user.
        double xMin = t - 1500, xMax = t;
        if (tick % 37 == 0) xMin = -1e9;
        if (tick % 53 == 0) {
            xMin = t - 2500;
            xMax = t - 1800;
        }
        QVector<WindowPercentiles::Window> windows;
        for (int c = 0; c < channels; ++c) {
            if (tick % 61 == 5 && c == 1) continue; // a channel hidden for a tick
            windows.append({&samples[c], samples[c].lowerBound(xMin), samples[c].upperBound(xMax)});
        }
        if (tick == 300) samples[4].assign(ramp(0, 10), ramp(100, 110)); // replaced data
        if (tick == 300) windows[4 - (tick % 61 == 5 ? 1 : 0)] = {&samples[4], 0, samples[4].size()};
        tracker.setWindows(windows);
        const TKelPlotRange live = tracker.range();
        const TKelPlotRange plain = plainRange(windows);
        ASSERT_EQ(live.lower, plain.lower) << "tick " << tick;
        ASSERT_EQ(live.upper, plain.upper) << "tick " << tick;
        ++questions;
    }
    EXPECT_EQ(questions, 400);
    // The tails were refilled far less often than asked: the work per tick
    // follows the samples that moved, not all of them.
    EXPECT_LT(tracker.refills(), 200);
}

TEST(WindowPercentiles, SingleAndEmptyContent)
{
    ChannelSamples s;
    WindowPercentiles tracker;
    tracker.setWindows({{&s, 0, 0}});
    EXPECT_EQ(tracker.range(), PercentileRange::ofNone());
    s.append(0, 5, 10);
    tracker.setWindows({{&s, 0, 1}});
    EXPECT_EQ(tracker.range(), (TKelPlotRange{4.5, 5.5}));
    s.append(1, -0.0, 10);
    s.append(2, 0.0, 10);
    tracker.setWindows({{&s, 1, 3}});
    EXPECT_EQ(tracker.range(), (TKelPlotRange{-1, 1}));
}

// Every key by rank, front and back equal the ordered set's after each step.
void expectSameKeys(const SortedBlocks<int>& blocks, const std::set<int>& plain, const char* what, int step)
{
    ASSERT_EQ(blocks.size(), plain.size()) << what << " step " << step;
    if (plain.empty()) return;
    ASSERT_EQ(blocks.front(), *plain.begin()) << what << " step " << step;
    ASSERT_EQ(blocks.back(), *plain.rbegin()) << what << " step " << step;
    size_t rank = 0;
    for (int key : plain) ASSERT_EQ(blocks.at(rank++), key) << what << " step " << step << " rank " << rank - 1;
}

TEST(SortedBlocks, EveryMixOfChangesKeepsTheKeysOfAnOrderedSet)
{
    enum class Step { Insert, Erase, EraseFront, EraseBack, RunBelow, RunAbove };
    struct Case {
        const char* what;
        int steps;
        std::vector<int> weights; // of the steps, in the order above
        int keys;                 // keys drawn from [0, keys)
        int cut;                  // up to this many keys cut at an end
        bool full;                // starts with every key
    };
    const std::vector<Case> cases = {
        {"grows by single keys into many blocks", 6000, {10, 1, 0, 0, 0, 0}, 20000, 0, false},
        {"shrinks by single keys: blocks merge and go", 12000, {1, 3, 0, 0, 0, 0}, 3000, 0, true},
        {"cut at both ends across blocks", 3000, {8, 2, 1, 1, 0, 0}, 50000, 700, false},
        {"runs before and after, then cut", 3000, {4, 2, 1, 1, 1, 1}, 40000, 300, false},
        {"duplicates and missing keys", 4000, {5, 5, 0, 0, 0, 0}, 200, 0, false},
    };
    for (const Case& c : cases) {
        std::mt19937 random(29);
        std::discrete_distribution<int> pick(c.weights.begin(), c.weights.end());
        SortedBlocks<int> blocks;
        std::set<int> plain;
        for (int k = 0; c.full && k < c.keys; ++k) {
            blocks.insert(k);
            plain.insert(k);
        }
        for (int step = 0; step < c.steps; ++step) {
            const int key = int(random() % unsigned(c.keys));
            const size_t cut = c.cut > 0 ? random() % unsigned(c.cut + 1) : 0;
            const Step kind = Step(pick(random));
            switch (kind) {
            case Step::Insert:
                blocks.insert(key);
                plain.insert(key);
                break;
            case Step::Erase:
                ASSERT_EQ(blocks.erase(key), plain.erase(key) == 1) << c.what << " step " << step;
                break;
            case Step::EraseFront:
                blocks.eraseFront(cut);
                for (size_t i = 0; i < cut && !plain.empty(); ++i) plain.erase(plain.begin());
                break;
            case Step::EraseBack:
                blocks.eraseBack(cut);
                for (size_t i = 0; i < cut && !plain.empty(); ++i) plain.erase(std::prev(plain.end()));
                break;
            case Step::RunBelow:
            case Step::RunAbove: {
                const bool below = kind == Step::RunBelow;
                const int edge = plain.empty() ? 0 : below ? *plain.begin() : *plain.rbegin();
                std::vector<int> run;
                for (int i = 0, n = int(random() % 400); i < n; ++i) run.push_back(below ? edge - n + i : edge + 1 + i);
                blocks.insertRun(run);
                plain.insert(run.begin(), run.end());
                break;
            }
            }
            if (step % 97 == 0 || step + 1 == c.steps) {
                ASSERT_NO_FATAL_FAILURE(expectSameKeys(blocks, plain, c.what, step));
            }
            ASSERT_EQ(blocks.size(), plain.size()) << c.what << " step " << step;
        }
        blocks.clear();
        EXPECT_TRUE(blocks.empty()) << c.what;
    }
}

} // namespace

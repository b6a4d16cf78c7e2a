// Arrays a loader sizes before it reads into them: every array gets its own
// count of zeros, on several threads when they are large, and an array with
// nothing wanted stays empty.
#include "data/HugePages.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(HugePages, ResizeAllSizesEachArrayWithZeros)
{
    struct Case {
        const char* name;
        QVector<int> counts;
    };
    // 40 MB in all is sized on several threads; more arrays than threads,
    // some of them wanting nothing.
    QVector<int> large(20, 256 * 1024);
    large[3] = 0;
    large[19] = 7;
    const Case cases[] = {
        {"small, on the calling thread", {5, 0, 1, 1000}},
        {"large, on several threads", large},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<QVector<double>> arrays(c.counts.size());
        // A copy that shares the arrays keeps them as they were.
        const QVector<QVector<double>> shared = arrays;
        hugepages::resizeAll(arrays, c.counts);
        ASSERT_EQ(arrays.size(), c.counts.size());
        for (const QVector<double>& untouched : shared)
            EXPECT_TRUE(untouched.isEmpty());
        for (int i = 0; i < arrays.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(arrays[i].size(), c.counts[i]);
            EXPECT_TRUE(std::all_of(arrays[i].begin(), arrays[i].end(), [](double v) { return v == 0.0; }));
        }
    }
}

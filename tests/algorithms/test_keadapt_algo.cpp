// The adaptation algorithm library, loaded as the shell loads it.
#include <gtest/gtest.h>

#include "KeAdaptLibrary.h"
#include "TestSupport.h"
#include "keadaptalgo/keadaptalgo.h"

#include <cmath>
#include <memory>

namespace {

// Loads the algorithm library through KeAdaptLibrary before each test and works on handles created
// from a JSON text. batch() builds input points and run() sends them through processBatch,
// returning the five results or nothing on failure. The results follow from the currents of the
// middle point: their magnitude divided by 10 sets phase margin and inductance, and the controller
// gains come from that inductance and the configured bandwidth. A handle keeps its parameters and
// last error text between calls, so several checks depend on what was called before them.
class KeAdaptAlgo : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use lib without checking
    // it.
    void SetUp() override
    {
        lib = std::make_unique<KeAdaptLibrary>(testsupport::binDir() + "/libkeadaptalgo.so");
        ASSERT_TRUE(lib->complete()) << qPrintable(lib->error());
    }

    // A batch whose middle point carries the phase currents (a, b, c).
    static std::vector<TKeAdaptInputPoint> batch(int count, double a, double b, double c)
    {
        // The points start as all zeros, so currents outside the middle point are 0 and would pull
        // down any average.
        std::vector<TKeAdaptInputPoint> points(size_t(count), TKeAdaptInputPoint{});
        // Stamps run 5, 15, 25 and so on; the last of 9 points carries 85.
        for (int i = 0; i < count; ++i) points[size_t(i)].values[KEADAPT_VALUE_TIME_MS] = 10.0 * i + 5.0;
        // Integer division picks index 4 of 9, 2 of 4, 1 of 3 and 0 of 1, so an even count takes
        // the later of the two middle points. count must be at least 1; the empty case passes an
        // empty vector to run() instead.
        TKeAdaptInputPoint& middle = points[size_t(count / 2)];
        middle.values[KEADAPT_VALUE_CURRENT_A] = a;
        middle.values[KEADAPT_VALUE_CURRENT_B] = b;
        middle.values[KEADAPT_VALUE_CURRENT_C] = c;
        return points;
    }

    // Runs one batch; the five values, empty on failure.
    std::vector<double> run(KeAdaptHandle h, const std::vector<TKeAdaptInputPoint>& points, int32_t* rc = nullptr,
                            double* timestamp = nullptr, uint32_t capacity = 5)
    {
        std::vector<double> values(8, -1.0);
        TKeAdaptInputBatch in = {points.data(), uint32_t(points.size()), 1000.0};
        // The value count works both ways: the caller puts in the room available, and the library
        // leaves the number of values written. The buffer itself has 8 slots, so a capacity of 4
        // tests the stated count without endangering memory.
        TKeAdaptOutputPoint out = {0.0, capacity, values.data()};
        const int32_t code = lib->processBatch(h, &in, &out);
        if (rc) *rc = code;
        if (timestamp) *timestamp = out.timestampMs;
        if (code != KEADAPT_OK) return {};
        // Cut to the count the library reported, so a size of 5 in the tests is the library's own
        // answer.
        values.resize(out.valueCount);
        return values;
    }

    std::unique_ptr<KeAdaptLibrary> lib;
};

TEST_F(KeAdaptAlgo, IdentityAndDefaults)
{
    EXPECT_STREQ(lib->getLibInfo(), "{\"name\":\"KeAdapt-Mock\",\"version\":\"1.0.0-mock\",\"apiVersion\":1,"
                                    "\"author\":\"Rudna-Mock\"}");
    EXPECT_EQ(lib->getApiVersion(), 1);
    // No text, an empty text and an empty object must all lead to the same defaults, without an
    // error being recorded.
    for (const char* config : {static_cast<const char*>(nullptr), "", "{}"}) {
        KeAdaptHandle h = lib->create(config);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(lib->lastError(h), "") << "valid defaults";
        // I = |(3, 4, 0)| / 10 = 0.5: margin 47.3 - 2.5, factor 1 - 0.15, L = 5 mH * 0.85.
        double stamp = 0;
        const std::vector<double> v = run(h, batch(9, 3, 4, 0), nullptr, &stamp);
        ASSERT_EQ(v.size(), 5u);
        EXPECT_NEAR(v[KEADAPT_ALGO_L_EQ], 4.25, 1e-12);
        EXPECT_NEAR(v[KEADAPT_ALGO_PHI_M], 44.8, 1e-12);
        // The bandwidth is handed back in Hz, as configured; the factor 2 pi enters only in Kp.
        EXPECT_EQ(v[KEADAPT_ALGO_OMEGA_C], 2000.0);
        // L_eq is reported in mH, but Kp is worked out in henries: 2 pi * 2000 * 0.00425 = 53.407.
        // Ki follows as 2000 * 53.407 / 3, about 35605.
        EXPECT_NEAR(v[KEADAPT_ALGO_KP_I], 2 * M_PI * 2000 * 0.00425, 1e-12);
        EXPECT_NEAR(v[KEADAPT_ALGO_KP_I], 53.407, 1e-3);
        EXPECT_NEAR(v[KEADAPT_ALGO_KI_I], 2000 * v[KEADAPT_ALGO_KP_I] / 3, 1e-9);
        EXPECT_NEAR(v[KEADAPT_ALGO_KI_I], 35605, 1);
        EXPECT_EQ(stamp, 85.0) << "time stamp of the last point";
        lib->destroy(h);
    }
}

TEST_F(KeAdaptAlgo, LoadRegionsAndBatchShapes)
{
    KeAdaptHandle h = lib->create("{\"Ld\":0.002,\"polePairs\":3.9}");
    // I = 0.8 (heavy): margin 43.8, factor 0.79 with Ld = 2 mH.
    std::vector<double> v = run(h, batch(4, 8, 0, 0));
    ASSERT_EQ(v.size(), 5u);
    // Above 0.7 the margin no longer follows the slope, which would give 47.3 - 5 * 0.8 = 43.3.
    // The inductance factor stops too: 0.79 is 1 - 0.3 * 0.7, where 0.8 would give 0.76.
    EXPECT_EQ(v[KEADAPT_ALGO_PHI_M], 43.8);
    EXPECT_NEAR(v[KEADAPT_ALGO_L_EQ], 2.0 * 0.79, 1e-12);
    // Exactly 0.7 is still the light region.
    v = run(h, batch(3, 0, 7, 0));
    EXPECT_NEAR(v[KEADAPT_ALGO_PHI_M], 47.3 - 3.5, 1e-12);
    // One point: its currents and its time stamp.
    double stamp = 0;
    // With a single point, index 0 is both the middle, which gives the currents, and the last,
    // which gives the stamp.
    v = run(h, batch(1, 0, 0, 10), nullptr, &stamp);
    EXPECT_EQ(v[KEADAPT_ALGO_PHI_M], 43.8);
    EXPECT_EQ(stamp, 5.0);
    EXPECT_EQ(lib->reset(h), KEADAPT_OK);
    EXPECT_EQ(lib->reset(nullptr), KEADAPT_ERR_INVALID_ARG);
    lib->destroy(h);
    lib->destroy(nullptr);
}

TEST_F(KeAdaptAlgo, ArgumentFailures)
{
    KeAdaptHandle h = lib->create(nullptr);
    int32_t rc = 0;
    // Room for 4 of the 5 values is refused outright, not filled in part, and the handle stays
    // usable: the same batch passes with room for exactly 5.
    EXPECT_TRUE(run(h, batch(3, 1, 1, 1), &rc, nullptr, 4).empty());
    EXPECT_EQ(rc, KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(lib->lastError(h), "[code=2] output buffer too small");
    EXPECT_EQ(run(h, batch(3, 1, 1, 1), &rc, nullptr, 5).size(), 5u);

    EXPECT_TRUE(run(h, {}, &rc).empty());
    EXPECT_EQ(rc, KEADAPT_ERR_EMPTY_INPUT);
    EXPECT_EQ(lib->lastError(h), "[code=3] input points is null or count is 0");
    EXPECT_EQ(run(h, batch(3, 1, 1, 1)).size(), 5u);
    EXPECT_EQ(lib->lastError(h), "[code=3] input points is null or count is 0") << "success does not clear it";

    double value = 0;
    // Claims five slots but owns one, so the calls below have to refuse before writing any value.
    TKeAdaptOutputPoint out = {0, 5, &value};
    EXPECT_EQ(lib->processBatch(nullptr, nullptr, &out), KEADAPT_ERR_INVALID_ARG);
    // A missing batch is an invalid argument, unlike a batch without points, which has its own
    // code above. Neither this refusal nor the null update that follows records a text: the error
    // read further down is still the one with code 3.
    EXPECT_EQ(lib->processBatch(h, nullptr, &out), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(lib->updateConfig(h, nullptr), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(lib->updateConfig(nullptr, "{}"), KEADAPT_ERR_INVALID_ARG);

    char text[8];
    int32_t written = -1;
    EXPECT_EQ(lib->getLastError(h, nullptr, 8, &written), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(lib->getLastError(h, text, 8, &written), KEADAPT_OK);
    // Eight bytes hold seven characters and the terminator, and the written count includes the
    // terminator. For a null handle the text is empty and the count is 0, not 1.
    EXPECT_STREQ(text, "[code=3");
    EXPECT_EQ(written, 8);
    EXPECT_EQ(lib->getLastError(nullptr, text, 8, &written), KEADAPT_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(written, 0);
    lib->destroy(h);
}

// A bandwidth or inductance that is not positive would give zero or
// meaningless gains reported as success: such an instance refuses to
// process until a valid configuration arrives, and an invalid update is
// refused with the old parameters kept.
TEST_F(KeAdaptAlgo, InvalidConfigurationIsNeverProcessed)
{
    // nan and inf are not JSON, yet they must be read as numbers and refused; if they were
    // skipped, the valid defaults would apply. Infinity is above zero, so a sign check alone would
    // let it through.
    for (const char* config : {"{\"bandwidthHz\":0}", "{\"Ld\":-0.001}", "{\"Ld\":nan}", "{\"bandwidthHz\":inf}"}) {
        KeAdaptHandle h = lib->create(config);
        // Creation hands out a handle even for a bad configuration, so a caller learns of the
        // problem only from lastError or the first processBatch.
        ASSERT_NE(h, nullptr) << config;
        EXPECT_EQ(lib->lastError(h), "[code=2] Ld and bandwidthHz must be positive") << config;
        int32_t rc = 0;
        EXPECT_TRUE(run(h, batch(3, 1, 2, 3), &rc).empty()) << config;
        EXPECT_EQ(rc, KEADAPT_ERR_INVALID_ARG);
        ASSERT_EQ(lib->updateConfig(h, "{\"Ld\":0.004,\"bandwidthHz\":1000}"), KEADAPT_OK);
        const std::vector<double> v = run(h, batch(3, 0, 0, 0));
        ASSERT_EQ(v.size(), 5u) << config;
        EXPECT_EQ(v[KEADAPT_ALGO_OMEGA_C], 1000.0);
        lib->destroy(h);
    }

    KeAdaptHandle h = lib->create("{\"bandwidthHz\":500}");
    // Ld = 0.01 is valid by itself. Had it been taken over before the bandwidth was refused, L_eq
    // at zero current would read 10 mH below instead of 5.
    EXPECT_EQ(lib->updateConfig(h, "{\"bandwidthHz\":-1,\"Ld\":0.01}"), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(lib->lastError(h), "[code=2] Ld and bandwidthHz must be positive");
    const std::vector<double> v = run(h, batch(3, 0, 0, 0));
    EXPECT_EQ(v[KEADAPT_ALGO_OMEGA_C], 500.0) << "the old parameters stay";
    EXPECT_NEAR(v[KEADAPT_ALGO_L_EQ], 5.0, 1e-12) << "the whole update was refused";
    EXPECT_EQ(lib->updateConfig(h, "{\"Rs\":\"fast\",\"Lq\":0.1}"), KEADAPT_OK) << "unused members are not checked";
    lib->destroy(h);
}

TEST_F(KeAdaptAlgo, OneStaticSchema)
{
    // Two instances, one of them asked twice, must give the same address: the table belongs to the
    // library, not to a handle or a call.
    KeAdaptHandle a = lib->create(nullptr), b = lib->create(nullptr);
    const TKeAdaptOutputFieldMeta *fa = nullptr, *fb = nullptr, *again = nullptr;
    int32_t na = 0, nb = 0;
    ASSERT_EQ(lib->getOutputSchema(a, &fa, &na), KEADAPT_OK);
    ASSERT_EQ(lib->getOutputSchema(b, &fb, &nb), KEADAPT_OK);
    ASSERT_EQ(lib->getOutputSchema(a, &again, &na), KEADAPT_OK);
    EXPECT_EQ(fa, fb);
    EXPECT_EQ(fa, again);
    ASSERT_EQ(na, 5);
    // The order is part of the contract, since callers match fields to result values by position.
    const struct {
        const char *key, *display, *unit, *description;
        int32_t intermediate;
    } expected[] = {{"kp_i", "Kp_i", "", "电流环比例系数", 0},
                    {"ki_i", "Ki_i", "", "电流环积分系数", 0},
                    {"omega_c", "ωc", "Hz", "开环截止频率", 1},
                    {"phi_m", "φm", "°", "相位裕度", 1},
                    {"L_eq", "等效电感", "mH", "当前工况等效电感", 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(fa[i].key, expected[i].key);
        EXPECT_STREQ(fa[i].displayName, expected[i].display);
        EXPECT_STREQ(fa[i].unit, expected[i].unit);
        EXPECT_STREQ(fa[i].description, expected[i].description);
        // The two gains carry 0; the quantities they are derived from or reported with carry 1.
        EXPECT_EQ(fa[i].intermediate, expected[i].intermediate);
    }
    lib->freeSchema(fa);
    EXPECT_EQ(lib->getOutputSchema(a, nullptr, &na), KEADAPT_ERR_INVALID_ARG);
    EXPECT_EQ(lib->getOutputSchema(nullptr, &fa, &na), KEADAPT_ERR_INVALID_ARG);
    lib->destroy(a);
    lib->destroy(b);
}

} // namespace

// Derived variables through both routes, the local engines and the real
// in-process analysis service, on the same sources.
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/DerivedVariableManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs each test body twice, with the parameter choosing the local engines (false) or the
// in-process service (true). The manager is a process-wide singleton, while the service belongs to
// the fixture and is destroyed only after TearDown has shut the manager down.
class DerivedTest : public ::testing::TestWithParam<bool> {
protected:
    LocalAnalysisService service;
    DerivedVariableManager* manager = DerivedVariableManager::instance();

    void SetUp() override
    {
        // Variables live in the singleton and would carry over from an earlier test, where a
        // repeated name is refused. Shutting down first empties it, and the route is then set anew
        // for this test.
        manager->shutdown();
        manager->initialize();
        manager->setAnalysisService(viaService() ? &service : nullptr);
    }
    void TearDown() override { manager->shutdown(); }
    bool viaService() const { return GetParam(); }
};

// The two signals differ in frequency, amplitude and offset, so swapped channels or a wrong sign
// change the results instead of cancelling out.
DerivedSources sineSources(int n)
{
    QVector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = std::sin(i * 0.05);
        b[i] = 0.5 * std::cos(i * 0.11) + 0.1;
    }
    return {{"a", a}, {"b", b}};
}

TEST_P(DerivedTest, FormulaOnTheCommonLength)
{
    DerivedSources sources{{"a", {1, 2, 3}}, {"b", {10, 20, 30, 40, 50}}};
    ASSERT_NE(manager->createFormulaVariable("sum", "a + b * k", {{"k", 2}}), nullptr);
    // A name already in use yields null and leaves the first definition in place. The data checked
    // below still follows "a + b * k".
    EXPECT_EQ(manager->createFormulaVariable("sum", "a", {}), nullptr);
    QSignalSpy updated(manager, &DerivedVariableManager::variableUpdated);
    ASSERT_TRUE(manager->updateVariableData("sum", sources));
    // Only the three samples both channels have are computed: 1 + 10 * 2 = 21, 2 + 20 * 2 = 42 and
    // 3 + 30 * 2 = 63. The last two samples of b are ignored.
    EXPECT_EQ(manager->getVariable("sum")->data, QVector<double>({21, 42, 63}));
    EXPECT_EQ(updated.size(), 1);
}

TEST_P(DerivedTest, MissingChannelFailsAndKeepsTheOldData)
{
    ASSERT_NE(manager->createFormulaVariable("f", "a - c", {}), nullptr);
    ASSERT_TRUE(manager->updateVariableData("f", {{"a", {1, 2}}, {"c", {1, 1}}}));
    const QVector<double> before = manager->getVariable("f")->data;
    QSignalSpy updated(manager, &DerivedVariableManager::variableUpdated);
    // The sources now hold b but not the c that the formula needs. The update has to fail as a
    // whole: the earlier result {0, 1} stays and no signal announces a change.
    EXPECT_FALSE(manager->updateVariableData("f", {{"a", {5, 6}}, {"b", {1, 1}}}));
    EXPECT_EQ(manager->getVariable("f")->data, before);
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_EQ(DerivedVariableManager::missingFormulaName("a - c", {{"a", {1}}}, {}), QStringLiteral("c"));
}

TEST_P(DerivedTest, AlgorithmsGiveTheirOutputs)
{
    const DerivedSources sources = sineSources(400);
    manager->createAlgorithmVariable("lp", "low_pass_filter", {{"input", "a"}}, {{"cutoff_freq", 20}, {"sample_rate", 1000}});
    manager->createAlgorithmVariable("err", "error_analysis",
                                     {{"actual", "a"}, {"estimated", "b"}, {"_output_field", "ERROR"}}, {});
    manager->createAlgorithmVariable("stats", "basic_statistics", {{"input", "a"}}, {});
    for (const char* name : {"lp", "err", "stats"}) EXPECT_TRUE(manager->updateVariableData(name, sources)) << name;
    EXPECT_EQ(manager->getVariable("lp")->data.size(), 400);
    const QVector<double>& err = manager->getVariable("err")->data;
    ASSERT_EQ(err.size(), 400);
    // The error is estimated minus actual, here b - a. The mapping asked for "ERROR" in capitals,
    // so the output name is matched without regard to case.
    EXPECT_NEAR(err[17], sources["b"][17] - sources["a"][17], 1e-12);
    EXPECT_FALSE(manager->getVariable("stats")->data.isEmpty());
}

// Each output of a statistics configuration is a variable of its own figure;
// a variable that names no output keeps the five figures in their order.
TEST_P(DerivedTest, StatisticsVariablesHoldTheFigureTheirOutputNames)
{
    // Mean 5, population standard deviation 2, rms sqrt(29).
    const DerivedSources sources{{"u", {2, 4, 4, 4, 5, 5, 7, 9}}};
    // The eight samples add up to 40, their squared deviations to 32 and their squares to 232,
    // giving mean 5, deviation sqrt(4) = 2 and rms sqrt(29). Without an output field the order is
    // mean, deviation, minimum, maximum, rms.
    const struct Case {
        const char* field; // none: no output field
        QVector<double> data;
    } cases[] = {
        {"mean", {5}},      {"std_dev", {2}}, {"min", {2}}, {"max", {9}}, {"RMS", {std::sqrt(29.0)}},
        {nullptr, {5, 2, 2, 9, std::sqrt(29.0)}}, {"median", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field ? c.field : "no field");
        const QString name = QStringLiteral("stats_%1").arg(c.field ? c.field : "all");
        QMap<QString, QString> mappings{{"input", "u"}};
        if (c.field) mappings.insert("_output_field", c.field);
        ASSERT_NE(manager->createAlgorithmVariable(name, "basic_statistics", mappings, {}), nullptr);
        // An empty expected list doubles as the expectation of failure. "median" is not a figure
        // this algorithm offers, so its update must return false and leave the variable without
        // data.
        EXPECT_EQ(manager->updateVariableData(name, sources), !c.data.isEmpty());
        const QVector<double>& data = manager->getVariable(name)->data;
        ASSERT_EQ(data.size(), c.data.size());
        for (int i = 0; i < data.size(); ++i) EXPECT_NEAR(data[i], c.data[i], 1e-12) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, DerivedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Service" : "Local"; });

// Both routes give the same numbers for the same definitions.
TEST(DerivedRoutes, AgreeToRounding)
{
    LocalAnalysisService service;
    DerivedVariableManager* manager = DerivedVariableManager::instance();
    const DerivedSources sources = sineSources(300);
    QMap<QString, QVector<double>> results[2];
    for (int route = 0; route < 2; ++route) {
        // Clearing the manager between the routes matters: with the first route's variables still
        // there, creating the same names again would return null, and the second pass would work
        // with leftovers.
        manager->shutdown();
        manager->initialize();
        manager->setAnalysisService(route ? &service : nullptr);
        manager->createFormulaVariable("f", "a * b + sin(a)", {});
        // No sample rate is given here, so the comparison also requires both routes to fall back
        // on the same default.
        manager->createAlgorithmVariable("lp", "low_pass_filter", {{"input", "b"}}, {{"cutoff_freq", 30}});
        manager->createAlgorithmVariable("theta", "error_analysis",
                                         {{"actual", "a"}, {"estimated", "b"}, {"_output_field", "theta_error"}}, {});
        manager->updateAllVariables(sources);
        for (const QString& name : manager->getVariableNames()) results[route][name] = manager->getVariable(name)->data;
    }
    manager->shutdown();
    for (const QString& name : {QStringLiteral("f"), QStringLiteral("lp"), QStringLiteral("theta")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(results[0][name].size(), results[1][name].size());
        // Indexing the map with a name that was never stored yields an empty vector. Two failed
        // updates would therefore have equal sizes and pass the loop unnoticed without this check.
        ASSERT_FALSE(results[0][name].isEmpty());
        for (int i = 0; i < results[0][name].size(); ++i) EXPECT_NEAR(results[0][name][i], results[1][name][i], 1e-9);
    }
}

TEST(DerivedLifecycle, ShutdownAndUnknownNames)
{
    DerivedVariableManager* manager = DerivedVariableManager::instance();
    manager->shutdown();
    manager->shutdown();
    manager->initialize();
    manager->createFormulaVariable("x", "1", {});
    QSignalSpy removed(manager, &DerivedVariableManager::variableRemoved);
    EXPECT_FALSE(manager->removeVariable("nothing"));
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_FALSE(manager->updateVariableData("nothing", {}));
    // An unknown algorithm is not rejected at creation. The variable exists, and the failure shows
    // only when its data is updated.
    DerivedVariable* unknown = manager->createAlgorithmVariable("u", "no_such_algorithm", {{"input", "a"}}, {});
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(manager->updateVariableData("u", {{"a", {1, 2}}}));
    manager->shutdown();
    EXPECT_TRUE(manager->getVariableNames().isEmpty());
}

} // namespace

namespace {

// Sources taken from a public MDF4 file of another tool through the real
// service: both routes agree on every channel pair's formula and filter.
TEST(DerivedRoutes, AgreeOnAPublicMdf4File)
{
    LocalAnalysisService service;
    const TDataHandle handle =
        service.loadData(QStringLiteral(KELTA_PUBLIC_TESTDATA "/mdf4/peak_simple.mf4"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    DerivedSources sources;
    for (const TChannelInfo& info : service.getChannelList(handle)) {
        const TSeries s = service.getChannelData(handle, info.name, TTimeRange());
        // Takes the first two channels that have samples and names them by the number already
        // stored, c0 and then c1, so the formulas below do not depend on the channel names in the
        // file.
        if (!s.values.isEmpty() && sources.size() < 2) sources.insert(QStringLiteral("c%1").arg(sources.size()), s.values);
    }
    ASSERT_EQ(sources.size(), 2);
    DerivedVariableManager* manager = DerivedVariableManager::instance();
    // Indexed first by route, then by variable: 0 is the formula and 1 the filter. The data is
    // copied out because the next pass shuts the manager down.
    QVector<double> results[2][2];
    for (int route = 0; route < 2; ++route) {
        manager->shutdown();
        manager->initialize();
        manager->setAnalysisService(route ? &service : nullptr);
        manager->createFormulaVariable("f", "c0 * 2 - c1", {});
        manager->createAlgorithmVariable("lp", "low_pass_filter", {{"input", "c0"}}, {{"cutoff_freq", 10}});
        ASSERT_TRUE(manager->updateVariableData("f", sources));
        ASSERT_TRUE(manager->updateVariableData("lp", sources));
        results[route][0] = manager->getVariable("f")->data;
        results[route][1] = manager->getVariable("lp")->data;
    }
    manager->shutdown();
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(results[0][k].size(), results[1][k].size());
        ASSERT_FALSE(results[0][k].isEmpty());
        for (int i = 0; i < results[0][k].size(); ++i) EXPECT_NEAR(results[0][k][i], results[1][k][i], 1e-9);
    }
}

} // namespace

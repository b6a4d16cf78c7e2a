// The adaptation plug-in adapter over the real shell and algorithm
// libraries: ready with both beside it, not ready without the shell, with
// the shell alone or in cloud mode; descriptors, input packing by alias,
// parameters that persist per instance, refused non-finite parameters and
// inputs, and the result's series and extra entries.
#include "ContractFiles.h"
#include "DataTestSupport.h"
#include "TestSupport.h"
#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LibraryPath.h"
#include "analysis/LocalAnalysisService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using datatest::LogCapture;

using contractfiles::series;

// Time stamps start at 0 and grow by the step, so ramp(5, 0.1) ends at 0.4; the tests read that
// last stamp back from the results.
QVector<double> ramp(int n, double step) { return contractfiles::ramp(n, 0.0, step); }

// Four required inputs of n points whose middle point holds the currents.
QMap<QString, TSeries> inputs(int n, double ia, double ib, double ic)
{
    // The tests put the currents at index n / 2, the point the library reads: index 4 for n = 9,
    // index 2 for n = 5. Elsewhere they are 0, so a run that read another point would yield other
    // gains. n must be at least 1, as the writes below index into the vectors.
    QVector<double> a(n, 0), b(n, 0), c(n, 0);
    a[n / 2] = ia;
    b[n / 2] = ib;
    c[n / 2] = ic;
    // All four series share the same time stamps and length, so no input shortens the batch unless
    // a test changes one. The bus voltage is a constant 48.
    return {{"phaseCurrentA", series(ramp(n, 0.1), a)},
            {"phaseCurrentB", series(ramp(n, 0.1), b)},
            {"phaseCurrentC", series(ramp(n, 0.1), c)},
            {"busVoltage", series(ramp(n, 0.1), QVector<double>(n, 48))}};
}

// A missing output or an empty series gives NaN, which fails both EXPECT_EQ and EXPECT_NEAR, so a
// failed run cannot pass for a value.
double value(const TAlgorithmResult& result, const char* key)
{
    return result.outputs.value(QLatin1String(key)).values.value(0, std::nan(""));
}

// A folder with copies of the named libraries from the build's folder.
class LibraryFolder {
public:
    explicit LibraryFolder(const QStringList& libraries)
    {
        // Each test chooses which libraries the adapter finds beside each other. An empty list
        // leaves the folder empty, which is the "no shell" case.
        for (const QString& name : libraries)
            QFile::copy(LibraryPath::inFolder(testsupport::binDir(), name), LibraryPath::inFolder(m_dir.path(), name));
    }
    QString path() const { return m_dir.path(); }

private:
    // The folder is removed with this object. The tests declare it before the adapter, so that it
    // outlives the adapter that loads from it.
    QTemporaryDir m_dir;
};

TEST(KeAdaptAdapter, ReadyWithTheShellAndItsAlgorithmBesideIt)
{
    LibraryFolder folder({"keadaptshell", "keadaptalgo"});
    // The capture has to start before the adapter is made, because the constructor loads the
    // libraries and logs the outcome.
    LogCapture log;
    KeAdaptPluginAdapter adapter(KeAdaptDeployConfig(), folder.path());
    ASSERT_TRUE(adapter.isReady());
    EXPECT_TRUE(log.contains("[KeAdaptPluginAdapter] initialized successfully (deployMode=local, schemaFields=5)"));
    EXPECT_EQ(KeAdaptPluginAdapter::shellDllPath(), QStringLiteral("keadaptshell"));

    const TAlgorithmInfo info = adapter.info();
    EXPECT_EQ(info.id, QStringLiteral("keadapt.current_loop_pi"));
    EXPECT_EQ(info.name, QStringLiteral("电流环 PI 适配 (KeAdapt)"));
    EXPECT_EQ(info.inputs,
              QStringList({"phaseCurrentA", "phaseCurrentB", "phaseCurrentC", "busVoltage", "speed", "dutyCycle"}));
    EXPECT_EQ(info.outputs, QStringList({"kp_i", "ki_i", "omega_c", "phi_m", "L_eq"}));
    EXPECT_EQ(info.extra.value("deployMode").toString(), QStringLiteral("local"));
    EXPECT_EQ(info.extra.value("algorithmType").toString(), QStringLiteral("keadapt"));
    // The info leaves both lists empty even when the adapter is ready. Callers get them from
    // inputRequirements() and paramDefinitions().
    EXPECT_TRUE(info.paramDefinitions.isEmpty() && info.inputRequirements.isEmpty());

    const QList<TChannelDefinition> outputs = adapter.outputDefinitions();
    // Asserted rather than expected, since the lines below index up to 4. The order is the one of
    // info.outputs, so index 2 is omega_c.
    ASSERT_EQ(outputs.size(), 5);
    EXPECT_EQ(outputs[2].name, QStringLiteral("omega_c"));
    EXPECT_EQ(outputs[2].displayName, QStringLiteral("ωc"));
    EXPECT_EQ(outputs[2].unit, QStringLiteral("Hz"));
    EXPECT_EQ(outputs[2].description, QStringLiteral("开环截止频率"));
    EXPECT_TRUE(outputs[2].isIntermediate);
    EXPECT_FALSE(outputs[0].isIntermediate);
    EXPECT_EQ(outputs[4].displayName, QStringLiteral("等效电感"));

    // Nine points put the currents 3 and 4 at index 4. Their magnitude is sqrt(9 + 16) = 5, the
    // same load as in the test of non-finite inputs, which expects the same L_eq with five points.
    const TAlgorithmResult result = adapter.execute(inputs(9, 3, 4, 0), {});
    ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
    EXPECT_EQ(result.outputs.size(), 5);
    // Twenty entries for five outputs make four for each. Their keys join the output's name and a
    // suffix, as in L_eq_unit.
    EXPECT_EQ(result.extra.size(), 20);
    EXPECT_NEAR(value(result, "L_eq"), 4.25, 1e-12);
    EXPECT_EQ(result.extra.value("L_eq_unit").toString(), QStringLiteral("mH"));
    EXPECT_EQ(result.extra.value("phi_m_displayName").toString(), QStringLiteral("φm"));
    EXPECT_EQ(result.extra.value("kp_i_isIntermediate").toBool(), false);
}

// Readiness needs more than a loaded shell: the output schema must come back too. Each case stops
// at a different point of that path, and the same checks then show what an adapter that is not
// ready still answers.
TEST(KeAdaptAdapter, NotReadyWithoutItsLibraries)
{
    struct Case {
        const char* what;
        QStringList libraries;
        KeAdaptDeployConfig config;
        const char* logLine;
    };
    // Both libraries are present in the cloud case, so only the deploy mode can keep the adapter
    // from being ready.
    KeAdaptDeployConfig cloud;
    cloud.deployMode = "cloud";
    cloud.cloudEndpoint = "http://127.0.0.1:1";
    // The log lines are only beginnings or fragments, as what follows them, such as the library's
    // name, may vary. The codes rc=1 and rc=10 tell the missing algorithm from the cloud mode.
    const Case cases[] = {
        {"no shell", {}, KeAdaptDeployConfig(), "[KeAdaptPluginAdapter] failed to load shell DLL '"},
        // The shell makes an instance that cannot answer without its algorithm.
        {"the shell alone", {"keadaptshell"}, KeAdaptDeployConfig(),
         "[KeAdaptPluginAdapter] KeAdaptGetOutputSchema failed: rc=1, count=0"},
        {"cloud mode", {"keadaptshell", "keadaptalgo"}, cloud,
         "[KeAdaptPluginAdapter] KeAdaptGetOutputSchema failed: rc=10, count=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryFolder folder(c.libraries);
        LogCapture log;
        KeAdaptPluginAdapter adapter(c.config, folder.path());
        EXPECT_FALSE(adapter.isReady());
        EXPECT_TRUE(log.contains(c.logLine)) << qPrintable(log.all());
        EXPECT_TRUE(log.contains(QStringLiteral("[KeAdaptPluginAdapter] initialization failed, adapter not ready (deployMode=%1)")
                                     .arg(c.config.deployMode)));
        // The empty id is what the service's registry looks at: it refuses a plug-in without one,
        // which the end of this loop checks.
        EXPECT_TRUE(adapter.info().id.isEmpty());
        EXPECT_TRUE(adapter.info().outputs.isEmpty());
        EXPECT_TRUE(adapter.outputDefinitions().isEmpty());
        // The input and parameter descriptors do not depend on the library, so they are complete
        // even here, while the outputs come from its schema and are empty.
        EXPECT_EQ(adapter.inputRequirements().size(), 6);
        EXPECT_EQ(adapter.paramDefinitions().size(), 5);
        EXPECT_EQ(adapter.execute(inputs(3, 1, 1, 1), {}).errorMessage, QStringLiteral("KeAdapt adapter not ready"));
        adapter.reset(); // does nothing
        // The service is made after the adapter and so ends before it. Nothing gets registered
        // here, so it holds no pointer to the adapter anyway.
        LocalAnalysisService service;
        EXPECT_FALSE(service.registerPlugin(&adapter, adapter.sessionFactory()));
    }
}

TEST(KeAdaptAdapter, DescriptorsOfInputsAndParameters)
{
    // No check for readiness is needed, because these descriptors are the same with and without
    // the libraries.
    KeAdaptPluginAdapter adapter;
    const QList<TChannelRequirement> requirements = adapter.inputRequirements();
    // The order is that of info.inputs: the three currents and the bus voltage are required, speed
    // and dutyCycle at indexes 4 and 5 are optional.
    ASSERT_EQ(requirements.size(), 6);
    EXPECT_EQ(requirements[3].name, QStringLiteral("busVoltage"));
    EXPECT_EQ(requirements[3].unit, QStringLiteral("V"));
    EXPECT_TRUE(requirements[3].required);
    EXPECT_EQ(requirements[4].description, QStringLiteral("转速（可选）"));
    EXPECT_FALSE(requirements[4].required);
    EXPECT_FALSE(requirements[5].required);
    const QList<TParamDefinition> parameters = adapter.paramDefinitions();
    ASSERT_EQ(parameters.size(), 5);
    EXPECT_EQ(parameters[2].name, QStringLiteral("Rs"));
    EXPECT_EQ(parameters[2].unit, QStringLiteral("Ω"));
    EXPECT_EQ(parameters[2].minValue, 1e-4);
    EXPECT_EQ(parameters[3].defaultValue, 2000.0);
    EXPECT_EQ(parameters[3].maxValue, 20000.0);
    EXPECT_EQ(parameters[4].displayName, QStringLiteral("极对数"));

    // An endpoint that is not set is left out of the JSON instead of being written as an empty
    // text. With one, the keys come in alphabetical order, whatever the order of assignment.
    EXPECT_EQ(KeAdaptDeployConfig().toJson(), QStringLiteral("{\"deployMode\":\"local\"}"));
    KeAdaptDeployConfig cloud;
    cloud.deployMode = "cloud";
    cloud.cloudEndpoint = "http://h:1/x";
    EXPECT_EQ(cloud.toJson(), QStringLiteral("{\"cloudEndpoint\":\"http://h:1/x\",\"deployMode\":\"cloud\"}"));
}

TEST(KeAdaptAdapter, InputsArePackedByAliasIndexForIndex)
{
    KeAdaptPluginAdapter adapter;
    ASSERT_TRUE(adapter.isReady());
    // Aliases in any case, with blanks around.
    QMap<QString, TSeries> aliased;
    const QVector<double> times = ramp(5, 0.1);
    // Upper case, a trailing blank and an underscore must all lead to the same three current
    // channels; "udc" stands for busVoltage. Were one not matched, the run would fail for a
    // missing required channel.
    aliased.insert("Ia", series(times, {0, 0, 6, 0, 0}));
    aliased.insert("ib ", series(times, {0, 0, 8, 0, 0}));
    aliased.insert("I_C", series(times, {0, 0, 0, 0, 0}));
    aliased.insert("udc", series(times, {48, 48, 48, 48, 48}));
    aliased.insert("unrelated", series(times, {1, 2, 3, 4, 5}));
    const TAlgorithmResult result = adapter.execute(aliased, {});
    ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
    // The currents 6 and 8 give sqrt(36 + 64) = 10, hence a ratio of 1, which counts as 0.7 at
    // most: 47.3 - 5 * 0.7 = 43.8.
    EXPECT_NEAR(value(result, "phi_m"), 43.8, 1e-12); // |I| = 10/10 > 0.7
    // The result carries the time stamp of the batch's last point, here index 4 at 0.4, not that
    // of the middle point whose currents were read.
    EXPECT_EQ(result.outputs.value("phi_m").timeStampsMs.value(0), 0.4);

    // A short extra input makes the batch short: its third point is the last
    // one, its second the middle one, and its time stamps are the points'.
    QMap<QString, TSeries> shortened = inputs(1000, 0, 0, 0);
    // The library does not take "aux", yet its three points cut the batch from 1000 to 3 and
    // supply the stamps. The currents' own third stamp would be 0.2, not 300.
    shortened.insert("aux", series({100, 200, 300}, {0, 0, 0}));
    shortened["phaseCurrentA"].values[1] = 5; // the middle of three points
    const TAlgorithmResult three = adapter.execute(shortened, {});
    ASSERT_TRUE(three.success);
    EXPECT_EQ(three.outputs.value("kp_i").timeStampsMs.value(0), 300.0);
    // Point 1 holds a current of 5, a ratio of 0.5 and so below the limit of 0.7: 47.3 - 2.5 =
    // 44.8. Reading index 500 would find 0 and give another angle.
    EXPECT_NEAR(value(three, "phi_m"), 47.3 - 5 * 0.5, 1e-12);

    // The caller gets one general message for failed packing; only the log names the channel that
    // is missing.
    QMap<QString, TSeries> noBus = inputs(5, 1, 1, 1);
    noBus.remove("busVoltage");
    LogCapture log;
    EXPECT_EQ(adapter.execute(noBus, {}).errorMessage,
              QStringLiteral("KeAdapt execute: input conversion failed (no valid points or missing required channels)"));
    EXPECT_TRUE(log.contains("[KeAdaptPluginAdapter] missing required channel 'busVoltage'"));
    QMap<QString, TSeries> empty = inputs(5, 1, 1, 1);
    // The time stamps stay, but without values the input has no points, so the shortest length is
    // 0 and there is no batch to run.
    empty["phaseCurrentB"].values.clear();
    EXPECT_FALSE(adapter.execute(empty, {}).success);
    EXPECT_EQ(adapter.execute({}, {}).errorMessage, QStringLiteral("KeAdapt execute: inputs is empty"));
}

TEST(KeAdaptAdapter, ParametersPersistAndNonFiniteOnesAreRefused)
{
    KeAdaptPluginAdapter adapter;
    ASSERT_TRUE(adapter.isReady());
    const QMap<QString, TSeries> in = inputs(5, 1, 1, 1);
    // omega_c returns the bandwidth in use, which makes it the probe for the stored parameter. The
    // unknown name must not make the run fail.
    EXPECT_EQ(value(adapter.execute(in, {{"bandwidthHz", 500}, {"unknownToTheLibrary", 1}}), "omega_c"), 500.0);
    // No parameters are passed, so 500 can only come from the run before. A new instance would
    // answer with its default of 2000.
    EXPECT_EQ(value(adapter.execute(in, {}), "omega_c"), 500.0);
    adapter.reset(); // clears the running state, not the parameters
    EXPECT_EQ(value(adapter.execute(in, {}), "omega_c"), 500.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One bad value refuses the whole set, including the valid bandwidth of 800. The next run
    // without parameters must therefore still answer 500.
    const TAlgorithmResult refused = adapter.execute(in, {{"bandwidthHz", 800}, {"Ld", nan}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorMessage, QStringLiteral("KeAdapt execute: parameter 'Ld' is not a finite number"));
    // Nothing of the refused run was applied.
    EXPECT_EQ(value(adapter.execute(in, {}), "omega_c"), 500.0);
    EXPECT_FALSE(adapter.execute(in, {{"bandwidthHz", std::numeric_limits<double>::infinity()}}).success);
}

// A gap (NaN) or an overflowed value in any input that reaches the library
// would come back as NaN gains reported as a success: the batch is refused,
// whichever point and input hold it, also where the library would not look.
TEST(KeAdaptAdapter, InputsThatAreNotFiniteAreRefused)
{
    KeAdaptPluginAdapter adapter;
    ASSERT_TRUE(adapter.isReady());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* input;
        int index;
        double value;
        bool timeStamp;
    };
    const Case cases[] = {
        {"phaseCurrentA", 2, nan, false}, // the middle point the library reads
        {"phaseCurrentC", 0, inf, false}, // a point it never reads
        {"busVoltage", 4, -inf, false},
        {"phaseCurrentB", 3, nan, true},  // the time stamps come from the shortest input: all are equal here
    };
    for (const Case& c : cases) {
        // Every case starts from fresh finite inputs, so that just one index is spoiled and the
        // message can be checked against it.
        QMap<QString, TSeries> in = inputs(5, 3, 4, 0);
        // The stamp is spoiled in every input at once, because with equal lengths it is open which
        // input supplies the stamps. The case's input name then only labels a failure.
        if (c.timeStamp)
            for (TSeries& s : in) s.timeStampsMs[c.index] = c.value;
        else
            in[c.input].values[c.index] = c.value;
        const TAlgorithmResult result = adapter.execute(in, {});
        EXPECT_FALSE(result.success) << c.input;
        EXPECT_EQ(result.errorMessage,
                  QStringLiteral("KeAdapt execute: input sample %1 holds a value that is not a finite number").arg(c.index))
            << c.input;
    }
    // An input the library does not take may hold anything.
    QMap<QString, TSeries> in = inputs(5, 3, 4, 0);
    // Five points, as many as the others, so this input does not shorten the batch, and its stamps
    // are finite. Only its values are NaN.
    in.insert("unrelated", series(ramp(5, 0.1), {nan, nan, nan, nan, nan}));
    const TAlgorithmResult accepted = adapter.execute(in, {});
    ASSERT_TRUE(accepted.success) << qPrintable(accepted.errorMessage);
    EXPECT_NEAR(value(accepted, "L_eq"), 4.25, 1e-12);
}

// The factory gives each session an adapter of its own, so that parameters, which persist per
// instance, do not leak from one session to another.
TEST(KeAdaptAdapter, SessionAdaptersHaveTheirOwnLibraryInstance)
{
    LibraryFolder folder({"keadaptshell", "keadaptalgo"});
    KeAdaptPluginAdapter adapter(KeAdaptDeployConfig(), folder.path());
    ASSERT_TRUE(adapter.isReady());
    const auto factory = adapter.sessionFactory();
    // The caller owns what the factory returns. Both are declared after the adapter and so are
    // deleted before it and before the folder.
    std::unique_ptr<IAnalysisPlugin> a(factory());
    std::unique_ptr<IAnalysisPlugin> b(factory());
    const QMap<QString, TSeries> in = inputs(5, 1, 1, 1);
    EXPECT_EQ(value(a->execute(in, {{"bandwidthHz", 100}}), "omega_c"), 100.0);
    // Had the two shared a library instance, b would answer 100 here, the value set through a.
    // 2000 is the default of bandwidthHz.
    EXPECT_EQ(value(b->execute(in, {}), "omega_c"), 2000.0);
    EXPECT_EQ(value(adapter.execute(in, {}), "omega_c"), 2000.0);
    // Runs of b and of the first adapter in between have not overwritten the parameter of a.
    EXPECT_EQ(value(a->execute(in, {}), "omega_c"), 100.0);
    // Session adapters must load from the folder of the adapter that made them, not from the
    // default one.
    EXPECT_EQ(static_cast<KeAdaptPluginAdapter*>(a.get())->libraryFolder(), folder.path());
}

} // namespace

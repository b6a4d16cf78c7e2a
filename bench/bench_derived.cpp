// Derived variables applied as the main window applies an algorithm
// configuration: 16 variables (a low-pass filter on each of 16 channels of
// 1,000,000 samples) created in the manager and computed in one
// updateAllVariables through the in-process analysis service. The reference
// is the same 16 algorithm runs asked of the service directly, so the ratio
// is what the manager adds (copying the channels in, picking the output).
// Both keep their 16 outputs, as the window keeps the variables it draws.
// Goal: the manager's path takes at most 1.25 times the direct runs.
// Median of 5 rounds, each alternated with its reference.
#include "BenchStats.h"
#include "analysis/AlgorithmBroker.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/DerivedVariableManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kVariables = 16;
constexpr int kSamples = 1000000;
constexpr double kGoal = 1.25;

DerivedSources channels()
{
    DerivedSources sources;
    for (int c = 0; c < kVariables; ++c) {
        QVector<double> values(kSamples);
        for (int i = 0; i < kSamples; ++i) values[i] = std::sin(i * 1e-3 * (c + 1)) + 0.1 * c;
        sources.insert(QStringLiteral("ch%1").arg(c), values);
    }
    return sources;
}

const QMap<QString, double> kParameters = {{"cutoff_freq", 50}, {"sample_rate", 1000}};

// Seconds to create and compute the 16 variables; all must compute.
double applyThroughManager(DerivedVariableManager* manager, const DerivedSources& sources)
{
    for (const QString& name : manager->getVariableNames()) manager->removeVariable(name);
    int computed = 0;
    const auto connection = QObject::connect(manager, &DerivedVariableManager::variableUpdated,
                                             [&computed](const QString&) { ++computed; });
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < kVariables; ++c)
        manager->createAlgorithmVariable(QStringLiteral("lp_ch%1").arg(c), QStringLiteral("low_pass_filter"),
                                         {{"input", QStringLiteral("ch%1").arg(c)}, {"_output_field", "output"}},
                                         kParameters);
    manager->updateAllVariables(sources);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    if (computed != kVariables) std::printf("only %d of %d variables computed\n", computed, kVariables);
    return seconds;
}

double directRuns(LocalAnalysisService& service, const DerivedSources& sources)
{
    static QList<QVector<double>> kept; // the previous round's outputs go before the timing, as the manager's do
    kept.clear();
    QElapsedTimer timer;
    timer.start();
    int ok = 0;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        TSeries input;
        input.values = it.value();
        const TAlgorithmResult result =
            service.runAlgorithm(QStringLiteral("low_pass_filter"), {{QStringLiteral("input"), input}}, kParameters, {});
        kept << result.outputs.value("output").values;
        ok += result.success && kept.last().size() == kSamples ? 1 : 0;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (ok != kVariables) std::printf("only %d of %d direct runs succeeded\n", ok, kVariables);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    AlgorithmBroker::instance()->initialize();
    LocalAnalysisService service;
    DerivedVariableManager* manager = DerivedVariableManager::instance();
    manager->initialize();
    manager->setAnalysisService(&service);
    const DerivedSources sources = channels();

    std::vector<double> applied, direct, ratios;
    for (int round = 0; round < 5; ++round) {
        applied.push_back(applyThroughManager(manager, sources));
        direct.push_back(directRuns(service, sources));
        ratios.push_back(applied.back() / direct.back());
    }
    std::printf("apply 16 derived variables x 1,000,000 samples: %.3f s; the same runs direct: %.3f s\n",
                median(applied), median(direct));
    std::printf("ratio %.2f, goal <= %.2f: %s\n", median(ratios), kGoal, median(ratios) <= kGoal ? "met" : "NOT met");
    manager->shutdown();
    return 0;
}

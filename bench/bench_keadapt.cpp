// An adaptation run of the real plug-in (its shell and algorithm libraries
// beside this program) over 1,000,000 recorded samples of four inputs, as the
// main window runs it: input series over the channels and their time axis,
// then the batches on one plug-in session of the in-process service.
// Reference: the same run over 1,000 samples, alternated with it. Goal: the
// long run costs at most twice the short one, since the batches (between 200
// and 300, at most 50 samples each) do not grow with the recording.
// Each figure is the median of 7 rounds.
#include "BenchStats.h"
#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"
#include "keadaptui/KeAdaptBatchRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

namespace {

const QString kAlgorithm = QStringLiteral("keadapt.current_loop_pi");
constexpr int kRounds = 7;

struct Recording {
    QVector<double> axis;
    QMap<QString, QVector<double>> channels;
};

Recording makeRecording(int n)
{
    Recording r;
    r.axis.resize(n);
    QVector<double> a(n), b(n), c(n), bus(n, 48.0);
    for (int i = 0; i < n; ++i) {
        r.axis[i] = i * 0.1;
        a[i] = 5.0 * ((i % 100) / 100.0);
        b[i] = -a[i] / 2;
        c[i] = -a[i] / 2;
    }
    r.channels = {{"Ia", a}, {"Ib", b}, {"Ic", c}, {"Udc", bus}};
    return r;
}

// One run as the main window makes it; its time in ms and its batch count.
double runMs(LocalAnalysisService* service, const Recording& recording, int* batches)
{
    const QMap<QString, QString> mappings = {
        {"phaseCurrentA", "Ia"}, {"phaseCurrentB", "Ib"}, {"phaseCurrentC", "Ic"}, {"busVoltage", "Udc"}};
    QElapsedTimer timer;
    timer.start();
    QMap<QString, TSeries> inputs;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        inputs.insert(it.key(), KeAdaptBatchRun::inputSeries(recording.channels.value(it.value()), recording.axis));
    const KeAdaptTrend trend = KeAdaptBatchRun::run(service, kAlgorithm, inputs, {{"bandwidthHz", 1500.0}});
    const double ms = timer.nsecsElapsed() / 1e6;
    *batches = trend.succeeded;
    if (trend.failed != 0) std::printf("%d batches failed\n", trend.failed);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const KeAdaptDeployConfig config;
    KeAdaptPluginAdapter adapter(config);
    if (!adapter.isReady()) {
        std::printf("the adaptation libraries are not beside the program\n");
        return 1;
    }
    LocalAnalysisService service;
    service.registerPlugin(&adapter, adapter.sessionFactory());

    const Recording longRecording = makeRecording(1000000);
    const Recording shortRecording = makeRecording(1000);
    std::vector<double> longRuns, shortRuns;
    int longBatches = 0, shortBatches = 0;
    for (int r = 0; r < kRounds; ++r) {
        longRuns.push_back(runMs(&service, longRecording, &longBatches));
        shortRuns.push_back(runMs(&service, shortRecording, &shortBatches));
    }
    const double ratio = median(longRuns) / median(shortRuns);
    std::printf("adaptation run, 1,000,000 samples x 4 inputs: %.2f ms (%d batches)\n", median(longRuns), longBatches);
    std::printf("reference, 1,000 samples x 4 inputs: %.2f ms (%d batches)\n", median(shortRuns), shortBatches);
    std::printf("ratio %.2f, goal <= 2\n", ratio);
    service.destroyPluginSessions(QString(), QString());
    service.unregisterPlugin(&adapter);
    return 0;
}

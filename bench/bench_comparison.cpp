// Comparing stored data in the main window (offscreen, Release): three data
// sets of 20 channels x 1,000,000 points in the in-process analysis service;
// two are shown, the third is overlaid as the tree's "叠加到对比" does, and
// the time runs from the request to the redrawn view (the merge of all three
// through the service, the view's load and a paint of the plot). Reference:
// the same 60 channels, merged beforehand, loaded into the view and painted,
// which is the part of the overlay that is not the merge. Goal: the overlay
// under 2 s. Rounds alternate with their references; medians of 5 rounds.
//
//   bench_comparison
#include "BenchStats.h"
#include "acquisition/ProjectBinding.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "mainwindow/MainWindow.h"
#include "plot/TKelPlotView.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/ModeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int SOURCES = 3;
const int CHANNELS = 20;
const int POINTS = 1000000;
const int ROUNDS = 5;
const double GOAL_MS = 2000.0;

TAnalysisDataset makeDataset(int source)
{
    TAnalysisDataset dataset;
    dataset.info.source = QString("/bench/run%1.mf4").arg(source + 1);
    dataset.info.format = "mf4";
    QVector<double> times(POINTS);
    for (int i = 0; i < POINTS; ++i) times[i] = 1000.0 * source + i * 0.1;
    for (int c = 0; c < CHANNELS; ++c) {
        TChannel channel;
        channel.name = QString("ch%1").arg(c, 2, 10, QChar('0'));
        channel.unit = "V";
        channel.timeStampsMs = times;
        channel.values.resize(POINTS);
        for (int i = 0; i < POINTS; ++i) channel.values[i] = std::sin(i * 1e-4 * (c + 1)) * (c + 1) + source;
        dataset.channels << channel;
    }
    dataset.info.channelCount = CHANNELS;
    dataset.info.pointCount = qint64(CHANNELS) * POINTS;
    return dataset;
}

double msSince(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AcquisitionProjectBinding::install();
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("Bench.workspace"))) return 1;
    if (!manager->createProject("Bench", dir.filePath("Bench")) || !manager->setCurrentProject("Bench")) return 1;

    auto* window = new MainWindow(false, QString());
    window->setProcessStarter([](const QString&, const QStringList&) { return false; });
    window->resize(1600, 900);
    window->show();
    QCoreApplication::processEvents();
    WaveformWidget* view = window->waveformWidget();
    LocalAnalysisService* service = window->localAnalysisService();
    QStringList handles;
    for (int s = 0; s < SOURCES; ++s) {
        const TDataHandle handle = service->insertDataset(makeDataset(s));
        if (handle.id.isEmpty()) return 1;
        handles << handle.id;
    }
    const QMap<QString, XcpChannelData> premerged = ComparisonDataMerger::merge(service, handles);
    if (premerged.size() != SOURCES * CHANNELS) return 1;
    std::printf("Main window, %d sources x %d channels x %d points, overlay of the third (offscreen)\n", SOURCES,
                CHANNELS, POINTS);

    std::vector<double> overlay, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        window->loadAsMain(handles[0]);
        window->onOverlayExternalData("Bench", handles[1]);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        window->onOverlayExternalData("Bench", handles[2]);
        view->getPlotView()->grab();
        overlay.push_back(msSince(clock));
        if (view->getChannelNames().size() != SOURCES * CHANNELS)
            std::fprintf(stderr, "round %d: %d curves\n", round, int(view->getChannelNames().size()));

        window->loadAsMain(handles[0]);
        QCoreApplication::processEvents();
        clock.restart();
        view->loadData(premerged, true, 0);
        view->finishMainDataLoad(handles.join('+'));
        view->getPlotView()->grab();
        reference.push_back(msSince(clock));
    }

    const double overlayMs = median(overlay), referenceMs = median(reference);
    std::printf("overlay of the third source to the redrawn view %9.1f ms   goal %7.1f ms  ratio to goal %.2f\n",
                overlayMs, GOAL_MS, overlayMs / GOAL_MS);
    std::printf("  reference (the same channels merged beforehand) %7.1f ms   ratio %.2f\n", referenceMs,
                overlayMs / referenceMs);
    std::fflush(stdout);
    delete window;
    delete manager;
    return 0;
}

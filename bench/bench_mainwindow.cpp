// The main window's session figures (offscreen, Release):
//  - a project switch from the tool bar's selector between two projects of
//    1,000 variables each, with 16 waveform channels of 10,000 samples shown
//    (the switch stores the watch list, makes the project current, loads its
//    data and empties the views);
//  - the restore chain at start for that workspace, from loadWorkStateAsync
//    to its last step (the chain waits 2 x 100 ms between its steps by design);
//  - the work-state save of a project with 16 channel styles.
//
//   bench_mainwindow
#include "BenchStats.h"
#include "BenchVariables.h"
#include "acquisition/ProjectBinding.h"
#include "data/DataPacket.h"
#include "foundation/Logger.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int VARIABLES = 1000;
const int CHANNELS = 16;
const int SAMPLES = 10000;
const int RUNS = 9;

bool makeWorkspace(const QString& file, const QString& folder)
{
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", file)) return false;
    for (const char* name : {"A", "B"}) {
        Project* project = manager->createProject(name, folder + "/" + name);
        if (!project) return false;
        project->setVariables(benchVariables(QString("g_%1").arg(name), VARIABLES));
    }
    return manager->saveWorkspace();
}

// 16 channels of 10,000 samples for the current project, as a stopped DAQ leaves them.
void fillView(WaveformWidget* view, const QString& project)
{
    for (int c = 0; c < CHANNELS; ++c) view->addWaveform(QString("ch%1").arg(c), QString(), Qt::darkGreen);
    view->setDaqData(true);
    view->startAcquisition(true);
    const double base = view->baseTimeMs();
    for (int i = 0; i < SAMPLES; ++i) {
        DataPacket packet;
        packet.projectName = project;
        for (int c = 0; c < CHANNELS; ++c) packet.points.append({QString("ch%1").arg(c), base + i, double(i % 100), 0.0});
        view->onBatchDataReceived(packet);
    }
    view->stopAcquisition();
    view->setDataSaved(true); // saved: the switch asks nothing
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("home/.config").toUtf8());
    QApplication app(argc, argv);
    Logger::instance()->setConsoleLogLevel(ERROR);
    Logger::instance()->enableFileLogging(false);
    AcquisitionProjectBinding::install();
    const QString workspace = dir.filePath("Bench.workspace");
    if (!makeWorkspace(workspace, dir.path())) return 1;
    ProjectManager::instance()->closeWorkspace();

    // The restore chain, each run in a new window.
    std::vector<double> restoreMs;
    for (int run = 0; run < RUNS; ++run) {
        MainWindow window(false, workspace);
        window.show();
        bool done = false;
        QMetaObject::Connection watch = QObject::connect(
            Logger::instance(), &Logger::messageLogged, &window, [&](const QString& line, LogLevel) {
                if (line.contains(QStringLiteral("✓ 视图及项目数据加载完成"))) done = true;
            });
        QElapsedTimer timer;
        timer.start();
        window.loadWorkStateAsync();
        while (!done && timer.elapsed() < 30000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        restoreMs.push_back(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(watch);
        if (!done) return 2;
    }

    // Project switches, with the view full each time.
    MainWindow window(false, QString());
    window.show();
    if (!ProjectManager::instance()->openWorkspace(workspace)) return 3;
    window.updateProjectComboBox();
    std::vector<double> switchMs;
    for (int run = 0; run < RUNS; ++run) {
        const QString from = window.projectComboBox()->currentText();
        const QString to = from == "A" ? "B" : "A";
        fillView(window.waveformWidget(), from);
        QElapsedTimer timer;
        timer.start();
        window.projectComboBox()->setCurrentText(to);
        switchMs.push_back(timer.nsecsElapsed() / 1e6);
        if (ProjectManager::instance()->currentProjectName() != to) return 4;
    }

    // The work-state file written with one more project's record.
    std::vector<double> stateMs;
    ProjectWorkState state;
    state.dataId = "{bench}";
    state.mainXMax = 1000;
    state.mainYMax = 1;
    for (int c = 0; c < CHANNELS; ++c) state.waveformStyles.insert(QString("ch%1").arg(c), {QColor(Qt::red), Qt::DashLine, 1.5});
    WorkStateManager states(dir.filePath("workstates.dat"));
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        states.saveProjectWorkState(QString("project%1").arg(run), state);
        stateMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::printf("main window, offscreen: 2 projects x %d variables, %d channels x %d samples shown (%d runs)\n",
                VARIABLES, CHANNELS, SAMPLES, RUNS);
    std::printf("  project switch                median %8.1f ms  (min %.1f, max %.1f)\n", median(switchMs),
                *std::min_element(switchMs.begin(), switchMs.end()), *std::max_element(switchMs.begin(), switchMs.end()));
    std::printf("  restore chain at start        median %8.1f ms  (min %.1f, max %.1f; 200 ms of it are the "
                "chain's own delays)\n",
                median(restoreMs), *std::min_element(restoreMs.begin(), restoreMs.end()),
                *std::max_element(restoreMs.begin(), restoreMs.end()));
    std::printf("  work-state save (%d records)   median %8.2f ms\n", RUNS, median(stateMs));
    return 0;
}

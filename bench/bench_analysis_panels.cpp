// The analysis panels in the main window (offscreen, Release):
//  1. One ruler move with 16 curves of 1,000,000 points each: the ruler X1
//     dragged by one step, which the view measures on every curve and hands
//     to the ruler-parameter panel, the variable table and the statistics
//     panel in range mode (the samples between the rulers, through the
//     in-process analysis service). Reference: the same move with the
//     statistics panel in "全量" mode, which does not recalculate. Goal:
//     under 50 ms.
//  2. A threshold check of a channel of 200,000 samples of which 100,000
//     exceed, from the click on "应用阈值" to the filled table. Reference:
//     the same check with limits that nothing exceeds. Goal: under 1 s.
// Rounds alternate with their references; the medians of 5 rounds each.
//
//   bench_analysis_panels
#include "BenchStats.h"
#include "acquisition/ProjectBinding.h"
#include "mainwindow/MainWindow.h"
#include "panels/ErrorThresholdPanel.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/StatisticsPanel.h"
#include "plot/TKelPlotView.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/ModeManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int CURVES = 16;
const int POINTS = 1000000;
const int THRESHOLD_POINTS = 200000;
const int ROUNDS = 5;
const double MOVE_GOAL_MS = 50.0;
const double THRESHOLD_GOAL_MS = 1000.0;

void send(QWidget* target, QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos.toPoint()), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Drags ruler X1 by `steps` pixels and back, one move event per step; the
// time of each move in ms.
std::vector<double> dragRuler(WaveformWidget* view, int steps)
{
    TKelPlotView* plot = view->getPlotView();
    QWidget* target = plot->eventTargetWidget();
    const double y = plot->height() / 2.0;
    double x = plot->xToPixel(view->rulerX1());
    send(target, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> times;
    for (int i = 0; i < steps; ++i) {
        x += (i < steps / 2) ? 3 : -3;
        QElapsedTimer clock;
        clock.start();
        send(target, QEvent::MouseMove, {x, y}, Qt::NoButton, Qt::LeftButton);
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    send(target, QEvent::MouseButtonRelease, {x, y}, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    return times;
}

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
    MultiVarParamWindow* table = window->multiVarParamWindow();
    StatisticsPanel* stats = window->statisticsPanel();

    // 1. Sixteen curves of a million points, 1 ms apart, with their table rows.
    QVector<double> times(POINTS);
    for (int i = 0; i < POINTS; ++i) times[i] = i;
    for (int c = 0; c < CURVES; ++c) {
        const QString name = QString("ch%1").arg(c, 2, 10, QChar('0'));
        QVector<double> values(POINTS);
        for (int i = 0; i < POINTS; ++i) values[i] = std::sin(i * 1e-4 * (c + 1)) * (c + 1);
        table->addVariable(name, name, QString(), QColor(), true);
        view->addWaveform(name, name, table->getVariableColor(name));
        view->setWaveformData(name, times, values);
    }
    view->setXAxisRange(0, POINTS - 1);
    stats->refreshChannelList();
    QCoreApplication::processEvents();
    std::printf("Main window, %d curves x %d points; threshold check of %d samples (offscreen)\n", CURVES, POINTS,
                THRESHOLD_POINTS);

    std::vector<double> move, moveReference;
    for (int round = 0; round < ROUNDS; ++round) {
        stats->rangeButton()->setChecked(true);
        const int before = stats->calculationCount();
        const std::vector<double> timed = dragRuler(view, 10);
        if (stats->calculationCount() - before < 10)
            std::fprintf(stderr, "round %d: %d recalculations for 10 moves\n", round,
                         stats->calculationCount() - before);
        move.push_back(median(timed));
        stats->allButton()->setChecked(true);
        moveReference.push_back(median(dragRuler(view, 10)));
    }

    // 2. One channel of 200,000 samples, 1,000 above 10 and 1,000 below it in turn.
    for (int c = 0; c < CURVES; ++c) view->removeWaveform(QString("ch%1").arg(c, 2, 10, QChar('0')));
    QVector<double> tTimes(THRESHOLD_POINTS), tValues(THRESHOLD_POINTS);
    for (int i = 0; i < THRESHOLD_POINTS; ++i) {
        tTimes[i] = i;
        tValues[i] = (i / 1000) % 2 ? 5.0 + (i % 7) * 0.1 : 15.0 + (i % 5) * 0.1;
    }
    view->addWaveform("err", QString(), Qt::blue);
    view->setWaveformData("err", tTimes, tValues);
    ErrorThresholdPanel* threshold = window->errorThresholdPanel();
    threshold->refreshChannelList();
    threshold->channelComboBox()->setCurrentText("err");
    std::vector<double> check, checkReference;
    for (int round = 0; round < ROUNDS; ++round) {
        for (const bool exceeding : {true, false}) {
            threshold->upperSpinBox()->setValue(exceeding ? 10 : 100);
            threshold->lowerSpinBox()->setValue(-10);
            QElapsedTimer clock;
            clock.start();
            threshold->applyButton()->click();
            const double ms = clock.nsecsElapsed() / 1e6;
            const int rows = threshold->exceedanceTable()->rowCount();
            if (rows != (exceeding ? THRESHOLD_POINTS / 2 : 0))
                std::fprintf(stderr, "round %d: %d rows\n", round, rows);
            (exceeding ? check : checkReference).push_back(ms);
            QCoreApplication::processEvents();
        }
    }

    const double moveMs = median(move), moveRef = median(moveReference);
    const double checkMs = median(check), checkRef = median(checkReference);
    std::printf("ruler move, statistics in range mode %8.2f ms   goal %6.1f ms  ratio to goal %.2f\n", moveMs,
                MOVE_GOAL_MS, moveMs / MOVE_GOAL_MS);
    std::printf("  reference (statistics not recalculating) %8.2f ms   ratio %.2f\n", moveRef, moveMs / moveRef);
    std::printf("threshold check, 100,000 exceedances  %8.2f ms   goal %6.1f ms  ratio to goal %.2f\n", checkMs,
                THRESHOLD_GOAL_MS, checkMs / THRESHOLD_GOAL_MS);
    std::printf("  reference (no exceedance)           %8.2f ms   ratio %.2f\n", checkRef, checkMs / checkRef);
    std::fflush(stdout);
    delete window;
    delete manager;
    return 0;
}

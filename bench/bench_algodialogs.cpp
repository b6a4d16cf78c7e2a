// Prints what the algorithm dialogs cost on the GUI thread (run in Release,
// offscreen):
// - 10,000 cell updates of the gain-scan map streamed as a 100 x 100 scan
//   delivers them (queued from a worker thread), with the repaints they
//   cause, beside the same stream delivered to an empty slot; goal: the
//   whole stream under 1 s.
// - filling the algorithm dialog's input mapping table (the flux observer's
//   five inputs) for 2,000 channels, beside filling five bare combo boxes
//   with the same names.
// Each figure is the median of five rounds alternated with its reference.
#include "BenchStats.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/ContourPlotWidget.h"
#include "plot/TKelPlotView.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kGridSide = 100;
constexpr int kRounds = 5;
constexpr int kChannels = 2000;
constexpr double kStreamGoalMs = 1000.0;

// Emits one point per grid cell from its own thread, as the scanner's worker does.
class PointSource : public QThread {
    Q_OBJECT
signals:
    void pointCompleted(int i, int j, double value, bool diverged);

protected:
    void run() override
    {
        for (int i = 0; i < kGridSide; ++i)
            for (int j = 0; j < kGridSide; ++j)
                emit pointCompleted(i, j, std::hypot(i - 40.0, j - 60.0), (i * j) % 97 == 0);
    }
};

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Milliseconds the GUI thread needs to take the whole stream once the worker posted it.
double drainStream(const std::function<void(int, int, double, bool)>& sink)
{
    PointSource source;
    int received = 0;
    QObject::connect(&source, &PointSource::pointCompleted, qApp,
                     [&](int i, int j, double v, bool d) {
                         sink(i, j, v, d);
                         ++received;
                     },
                     Qt::QueuedConnection);
    source.start();
    source.wait();
    QElapsedTimer timer;
    timer.start();
    while (received < kGridSide * kGridSide) QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(); // the repaint the last cells asked for
    return timer.nsecsElapsed() / 1e6;
}

void contourStream()
{
    QVector<double> grid;
    for (int i = 0; i < kGridSide; ++i) grid << i * 0.01;
    ContourPlotWidget widget;
    widget.resize(800, 600);
    widget.show();
    PaintCounter counter;
    widget.plotView()->installEventFilter(&counter);
    std::vector<double> contour, reference;
    std::vector<int> paints;
    for (int round = 0; round < kRounds; ++round) {
        widget.setAxisInfo(grid, grid, "K1", "K2");
        QCoreApplication::processEvents();
        counter.paints = 0;
        contour.push_back(drainStream([&](int i, int j, double v, bool d) { widget.updatePoint(i, j, v, d); }));
        paints.push_back(counter.paints);
        reference.push_back(drainStream([](int, int, double, bool) {}));
    }
    const double a = median(contour), b = median(reference);
    std::printf("contour map, 10,000 streamed cell updates: %8.1f ms  (delivery alone %6.1f ms, ratio %5.1f)  "
                "repaints %d  goal < %.0f ms: %s\n",
                a, b, b > 0 ? a / b : 0.0, int(median(paints)), kStreamGoalMs, a < kStreamGoalMs ? "met" : "MISSED");
}

void mappingTable()
{
    QStringList channels;
    for (int i = 0; i < kChannels; ++i) channels << QStringLiteral("channel_%1").arg(i, 4, 10, QLatin1Char('0'));
    AlgorithmApplyDialog dialog;
    dialog.selectAlgorithmById("pmsm_flux_observer");
    std::vector<double> table, reference;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        dialog.setAvailableVariables(channels);
        table.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        {
            std::vector<QComboBox*> boxes;
            for (int box = 0; box < 5; ++box) {
                auto* chooser = new QComboBox;
                chooser->addItem(QStringLiteral("-- 选择变量 --"));
                chooser->addItems(channels);
                boxes.push_back(chooser);
            }
            for (QComboBox* box : boxes) delete box;
        }
        reference.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double a = median(table), b = median(reference);
    std::printf("apply dialog, mapping table for %d channels: %8.1f ms  (five bare combo boxes %6.1f ms, ratio %5.2f)\n",
                kChannels, a, b, b > 0 ? a / b : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    contourStream();
    mappingTable();
    return 0;
}

#include "bench_algodialogs.moc"

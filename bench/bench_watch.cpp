// GUI cost of the watch window (Release, offscreen): one polling cycle of 200
// variables (requests refused at once by the session, then 200 results shown
// and painted) at the fastest interval the refresh rule gives 200 rows, and
// the DAQ display of 512 variables streamed at 1 kHz for one second; and one
// repaint of a list of 6 live values whose texts change every step, with the
// cells' laid-out texts kept against QStyledItemDelegate shaping them each
// time (median of 7 alternated rounds).
#include "BenchStats.h"
#include "data/DataService.h"
#include "project/ProjectManager.h"
#include "theme/ThemeManager.h"
#include "watch/WatchWindow.h"

#include <QApplication>
#include <QStyledItemDelegate>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <vector>

namespace {

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Adds `count` float variables named `prefix`0, `prefix`1, ... to the window
// and returns a DAQ packet of the project "Bench" with a point for each.
DataPacket addStreamedVariables(WatchWindow& window, const QString& prefix, int count, quint32 firstAddress)
{
    for (int i = 0; i < count; ++i)
        window.addVariable(prefix + QString::number(i), QString("0x%1").arg(firstAddress + 4 * i, 8, 16, QChar('0')),
                           "float");
    settle();
    DataPacket packet;
    packet.projectName = "Bench";
    packet.points.resize(count);
    for (int i = 0; i < count; ++i) packet.points[i].name = prefix + QString::number(i);
    return packet;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProjectManager* manager = ProjectManager::instance();
    manager->newWorkspace("Bench", QDir::temp().filePath("kelta_bench_watch/Bench.workspace"));
    manager->createProject("Bench", QDir::temp().filePath("kelta_bench_watch/Bench"));
    manager->setCurrentProject("Bench");

    {
        WatchWindow window;
        window.resize(800, 900);
        window.show();
        const int rows = 200;
        for (int i = 0; i < rows; ++i)
            window.addVariable(QString("g_var%1").arg(i), QString("0x%1").arg(0x20000000 + 4 * i, 8, 16, QChar('0')),
                               i % 2 ? "int16_t" : "float");
        settle();
        const int interval = window.calculateDynamicRefreshRate();
        const int cycles = 50;
        QElapsedTimer timer;
        timer.start();
        for (int c = 0; c < cycles; ++c) {
            window.refreshAllVariables(); // the session refuses at once: only the GUI side is measured
            for (int i = 0; i < rows; ++i)
                window.onVariableValueReceived(QString("g_var%1").arg(i), quint32(c * 1000 + i), i % 2 ? 2 : 4);
            window.variableTree()->viewport()->repaint();
        }
        const double perCycle = msSince(timer) / cycles;
        std::printf("polling %d variables: %.3f ms GUI time per cycle; interval %d ms -> %.2f %% of the GUI thread\n",
                    rows, perCycle, interval, 100.0 * perCycle / interval);
        std::printf("polling %d variables at 100 ms (fastest interval of any list): %.2f %% of the GUI thread\n", rows,
                    100.0 * perCycle / 100.0);
    }
    {
        WatchWindow window;
        window.resize(800, 900);
        window.show();
        const int vars = 512;
        DataPacket packet = addStreamedVariables(window, "g_daq", vars, 0x20001000);
        QElapsedTimer timer;
        timer.start();
        for (int p = 0; p < 1000; ++p) { // one second of a 1 kHz stream
            for (int i = 0; i < vars; ++i) packet.points[i].value = packet.points[i].rawValue = p + i * 0.5;
            window.onBatchDataReceived(packet);
            if (p % 40 == 39 && !qEnvironmentVariableIsSet("BENCH_NO_FLUSH")) { // the display flush the window's timer runs every 40 ms
                QMetaObject::invokeMethod(&window, "onDaqFlush", Qt::DirectConnection);
                window.variableTree()->viewport()->repaint();
            }
        }
        const double total = msSince(timer);
        std::printf("DAQ display of %d variables at 1 kHz: %.1f ms GUI time per second of stream (%.1f %%)\n", vars,
                    total, total / 10.0);
    }
    {
        // Under the program's style sheet, as the window shows it.
        qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
        WatchWindow window;
        window.resize(800, 500);
        window.show();
        const int vars = 6;
        DataPacket packet = addStreamedVariables(window, "g_motor.speed", vars, 0x20002000);
        QTreeWidget* tree = window.variableTree();
        QAbstractItemDelegate* kept = tree->itemDelegate();
        QStyledItemDelegate plain;
        int step = 0;
        // A step of new values, then a repaint of the whole list, as a window
        // that is shown again or scrolled paints it; per repaint in ms.
        const auto round = [&](QAbstractItemDelegate* delegate) {
            tree->setItemDelegate(delegate);
            const int repaints = 200;
            qint64 painting = 0;
            for (int r = 0; r < repaints; ++r, ++step) {
                for (int i = 0; i < vars; ++i) packet.points[i].value = packet.points[i].rawValue = step * 0.37 + i;
                window.onBatchDataReceived(packet);
                QMetaObject::invokeMethod(&window, "onDaqFlush", Qt::DirectConnection);
                QElapsedTimer timer;
                timer.start();
                tree->viewport()->repaint();
                painting += timer.nsecsElapsed();
            }
            return double(painting) / 1e6 / repaints;
        };
        round(kept);
        round(&plain);
        std::vector<double> keptTimes, plainTimes;
        for (int r = 0; r < 7; ++r) {
            plainTimes.push_back(round(&plain));
            keptTimes.push_back(round(kept));
        }
        tree->setItemDelegate(kept);
        const double keptMs = median(keptTimes);
        const double plainMs = median(plainTimes);
        std::printf("repaint of %d live values: %.3f ms with kept texts, %.3f ms shaped each time (reference); "
                    "ratio %.2f\n",
                    vars, keptMs, plainMs, keptMs / plainMs);
    }
    delete ProjectManager::instance();
    return 0;
}

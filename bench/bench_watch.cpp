// GUI cost of the watch window (Release, offscreen): one polling cycle of 200
// variables (requests refused at once by the session, then 200 results shown
// and painted) at the fastest interval the refresh rule gives 200 rows, and
// the DAQ display of 512 variables streamed at 1 kHz for one second.
#include "data/DataService.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

namespace {

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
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
        for (int i = 0; i < vars; ++i)
            window.addVariable(QString("g_daq%1").arg(i), QString("0x%1").arg(0x20001000 + 4 * i, 8, 16, QChar('0')),
                               "float");
        settle();
        DataPacket packet;
        packet.projectName = "Bench";
        packet.points.resize(vars);
        for (int i = 0; i < vars; ++i) packet.points[i].name = QString("g_daq%1").arg(i);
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
    delete ProjectManager::instance();
    return 0;
}

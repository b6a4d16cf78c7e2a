// The main window with 128 checked DAQ variables at 1 kHz (offscreen,
// Release): the process's CPU share while the live curves are drawn from the
// variable table's rows, and the time from a ruler move to the table showing
// the new readings of every row. Rounds alternate with a reference round of
// the same window idle (no data), which shows what the window costs without
// live data. Goals: under 25 % of one core; the table updated within 50 ms.
//
//   bench_variable_table [seconds per round]
#include "BenchStats.h"
#include "BenchVariables.h"
#include "acquisition/ProjectBinding.h"
#include "data/DataService.h"
#include "mainwindow/MainWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/MultiVarSyncService.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/ModeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const int VARIABLES = 128;
const int RATE_HZ = 1000;
const int ROUNDS = 5;
const double CPU_GOAL_PERCENT = 25.0;
const double TABLE_GOAL_MS = 50.0;

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Publishes one packet of every variable each millisecond, paced by the wall
// clock (as the XCP thread does), until stopped.
class Producer {
public:
    Producer(const QStringList& names, double baseMs) : m_names(names), m_base(baseMs) {}
    void start()
    {
        m_stop = false;
        m_thread = std::thread([this] {
            QElapsedTimer clock;
            clock.start();
            while (!m_stop) {
                const qint64 due = clock.nsecsElapsed() / 1000000;
                for (; m_cycle <= m_startCycle + due && !m_stop; ++m_cycle) {
                    DataPacket packet;
                    packet.projectName = "Bench";
                    packet.points.reserve(m_names.size());
                    const double time = m_base + m_cycle * (1000.0 / RATE_HZ);
                    for (int c = 0; c < m_names.size(); ++c) {
                        const double v = std::sin(m_cycle * 0.002 * (1 + c % 7)) * (c + 1);
                        packet.points.append({m_names[c], time, v, v});
                    }
                    DataService::instance()->publishDataBatch(packet);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            m_startCycle = m_cycle;
        });
    }
    void stop()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    QStringList m_names;
    double m_base;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    qint64 m_cycle = 0;
    qint64 m_startCycle = 0;
};

// Runs the event loop for `ms` of wall time; the process's CPU share in percent of one core.
double cpuShare(int ms)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = processCpuMs();
    // The loop sleeps while nothing is due, as the program's own does: a loop
    // of processEvents() calls would never sleep and measure its own spinning.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (processCpuMs() - cpu) / double(wall.elapsed()) * 100.0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int roundMs = (argc > 1 ? std::max(1, atoi(argv[1])) : 2) * 1000;
    AcquisitionProjectBinding::install();
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("Bench.workspace"))) return 1;
    Project* project = manager->createProject("Bench", dir.filePath("Bench"));
    if (!project || !manager->setCurrentProject("Bench")) return 1;
    project->setVariables(benchVariables("g_bench", VARIABLES));

    auto* window = new MainWindow(false, QString());
    window->setProcessStarter([](const QString&, const QStringList&) { return false; });
    window->resize(1600, 900);
    window->show();
    QCoreApplication::processEvents();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    WaveformWidget* view = window->waveformWidget();
    // The rows of the project's DAQ variables, all shown, as DAQ start makes them.
    MultiVarSyncService::instance()->syncFromProject(project, table);
    if (table->getSelectedVariableNames().size() != VARIABLES) {
        std::fprintf(stderr, "table has %d checked rows\n", int(table->getSelectedVariableNames().size()));
        return 1;
    }
    view->setDaqData(true);
    view->startAcquisition(true);
    Producer producer(table->variableOrder(), view->baseTimeMs());

    std::printf("Main window, %d checked DAQ variables at %d Hz, %d rounds of %d ms (offscreen)\n", VARIABLES, RATE_HZ,
                ROUNDS, roundMs);
    std::vector<double> live, idle, table_ms;
    for (int round = 0; round < ROUNDS; ++round) {
        producer.start();
        live.push_back(cpuShare(roundMs));
        std::fprintf(stderr, "round %d: live %.1f %%\n", round, live.back());
        // A ruler move: the view measures every curve and the table shows it.
        const QString lastRow = table->variableOrder().last();
        const int row = table->findVariableRow(lastRow);
        QTableWidgetItem* cell = table->tableWidget()->item(row, MultiVarParamWindow::ColY1);
        const QString before = cell ? cell->text() : QString();
        QElapsedTimer move;
        move.start();
        view->updateRulerCalculations();
        QCoreApplication::processEvents();
        table_ms.push_back(move.nsecsElapsed() / 1e6);
        cell = table->tableWidget()->item(row, MultiVarParamWindow::ColY1);
        if (!cell || cell->text() == "--") std::fprintf(stderr, "round %d: the table shows no reading (%s)\n", round,
                                                         qPrintable(before));
        producer.stop();
        cpuShare(200); // what was published is taken in before the idle round
        idle.push_back(cpuShare(roundMs));
    }
    const double cpu = median(live);
    const double reference = median(idle);
    const double tableMs = median(table_ms);
    std::printf("CPU share, live     %6.1f %% of a core   goal %4.1f %%   ratio %.2f\n", cpu, CPU_GOAL_PERCENT,
                cpu / CPU_GOAL_PERCENT);
    std::printf("CPU share, idle     %6.1f %% of a core   (reference)\n", reference);
    std::printf("ruler move -> table %6.1f ms            goal %4.1f ms  ratio %.2f\n", tableMs, TABLE_GOAL_MS,
                tableMs / TABLE_GOAL_MS);
    std::fflush(stdout);
    delete window;
    delete manager;
    return 0;
}

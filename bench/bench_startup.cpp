// Start-up figures of the workbench (offscreen, Release):
//  - from process start to the main window shown (its first paint);
//  - from process start to the end of the restore chain for a workspace of
//    10 projects with 1,000 variables each given with --workspace (the chain
//    waits 2 x 100 ms between its steps by design);
//  - how many log lines that start writes (each reaches the output window);
//  - the output window: a burst of its full history of lines, single lines
//    into the full view, and the redraw on a filter change.
// The start is measured in child processes of this program, each a fresh
// start of the workbench's own start-up sequence.
//
//   bench_startup
#include "BenchStats.h"
#include "BenchVariables.h"
#include "acquisition/ProjectBinding.h"
#include "foundation/Logger.h"
#include "mainwindow/ApplicationSetup.h"
#include "mainwindow/MainWindow.h"
#include "output/OutputWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

const int PROJECTS = 10;
const int VARIABLES = 1000;
const int RUNS = 7;

qint64 wallMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Notes the first paint of the window.
class FirstPaint : public QObject {
public:
    qint64 at = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at == 0) at = wallMicroseconds();
        return false;
    }
};

// One start of the workbench as the program makes it; prints the wall-clock
// times of its milestones.
int measureStart(int argc, char** argv, const QString& workspace)
{
    ApplicationSetup::setAttributes();
    QApplication app(argc, argv);
    ApplicationSetup::prepare(app);
    Logger::instance()->enableFileLogging(false);
    AcquisitionProjectBinding::install();

    qint64 restoredAt = 0;
    int logLines = 0;
    int shownLines = 0; // at the output window's default filter
    QObject::connect(Logger::instance(), &Logger::messageLogged, &app, [&](const QString& line, LogLevel level) {
        ++logLines;
        if (OutputWindow::passesFilter(level, INFO)) ++shownLines;
        if (line.contains(QStringLiteral("✓ 视图及项目数据加载完成")) && restoredAt == 0) {
            restoredAt = wallMicroseconds();
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });
    MainWindow window(false, workspace);
    FirstPaint paint;
    window.installEventFilter(&paint);
    window.show();
    QTimer::singleShot(0, [&window] { window.loadWorkStateAsync(); });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    if (ProjectManager::instance()->projectCount() != PROJECTS) return 2;
    std::printf("shown=%lld restored=%lld lines=%d shownLines=%d\n", static_cast<long long>(paint.at),
                static_cast<long long>(restoredAt), logLines, shownLines);
    std::fflush(stdout);
    return restoredAt && paint.at ? 0 : 1;
}

bool makeWorkspace(const QString& file, const QString& folder)
{
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", file)) return false;
    for (int p = 0; p < PROJECTS; ++p) {
        Project* project = manager->createProject(QString("Project%1").arg(p), folder + QString("/Project%1").arg(p));
        if (!project) return false;
        project->setVariables(benchVariables(QString("g_motor%1").arg(p), VARIABLES));
    }
    return manager->saveWorkspace();
}

void outputFigures()
{
    OutputWindow output;
    output.resize(1000, 300);
    output.show();
    const QString text = QStringLiteral("[2026-01-01 12:00:00.000] [INFO] [XCP] 日志行 %1 of the output window");
    QElapsedTimer timer;
    timer.start();
    // A burst: every line logged within one turn of the event loop.
    for (int i = 0; i < OutputWindow::MAX_LOG_LINES; ++i)
        output.onMessageLogged(text.arg(i), i % 4 == 0 ? DEBUG : INFO);
    output.flushPendingLines();
    // The view lays a large change out in steps while idle: finish it here so
    // that the figure holds all of the work.
    QTextDocument* document = output.logView()->document();
    document->documentLayout()->blockBoundingRect(document->lastBlock());
    const double burstMs = timer.nsecsElapsed() / 1e6;
    // Single lines, each drawn on its own turn, into the full view.
    const int singles = 1000;
    timer.restart();
    for (int i = 0; i < singles; ++i) {
        output.onMessageLogged(text.arg(i), INFO);
        output.flushPendingLines();
    }
    const double singleMs = timer.nsecsElapsed() / 1e6;
    std::vector<double> redrawMs;
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        output.onFilterChanged(run % 2 ? 0 : 3);
        QCoreApplication::processEvents();
        redrawMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("output window, %d lines kept\n", OutputWindow::MAX_LOG_LINES);
    std::printf("  burst of all lines laid out %6.1f ms  (%.1f us a line)\n", burstMs,
                burstMs * 1000.0 / OutputWindow::MAX_LOG_LINES);
    std::printf("  single line, view full    %8.1f us  (%d lines, each drawn alone)\n", singleMs * 1000.0 / singles,
                singles);
    std::printf("  redraw on filter change   median %8.1f ms  (3 runs)\n", median(redrawMs));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--measure") {
        const QString workspace = QString::fromLocal8Bit(argv[2]);
        return measureStart(1, argv, workspace);
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::instance()->setConsoleLogLevel(ERROR);
    Logger::instance()->enableFileLogging(false);
    QTemporaryDir dir;
    const QString workspace = dir.filePath("Bench.workspace");
    if (!makeWorkspace(workspace, dir.path())) return 1;
    ProjectManager::instance()->closeWorkspace();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
    std::vector<double> shownMs;
    std::vector<double> restoredMs;
    int logLines = 0;
    int logLinesShown = 0;
    for (int run = 0; run < RUNS; ++run) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const qint64 started = wallMicroseconds();
        child.start(QCoreApplication::applicationFilePath(), {"--measure", workspace});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "start %d failed: %s\n", run, child.readAllStandardError().constData());
            return 1;
        }
        long long shown = 0;
        long long restored = 0;
        int lines = 0;
        int shownLines = 0;
        const QByteArray line = child.readAllStandardOutput();
        if (std::sscanf(line.constData(), "shown=%lld restored=%lld lines=%d shownLines=%d", &shown, &restored,
                        &lines, &shownLines) != 4)
            return 1;
        logLines = lines;
        logLinesShown = shownLines;
        shownMs.push_back((shown - started) / 1000.0);
        restoredMs.push_back((restored - started) / 1000.0);
    }
    std::printf("start-up, offscreen, workspace of %d projects x %d variables (%d starts)\n", PROJECTS, VARIABLES,
                RUNS);
    std::printf("  process start -> window shown          median %8.1f ms  (min %.1f, max %.1f)\n",
                median(shownMs), *std::min_element(shownMs.begin(), shownMs.end()),
                *std::max_element(shownMs.begin(), shownMs.end()));
    std::printf("  process start -> restore chain done    median %8.1f ms  (min %.1f, max %.1f; 200 ms of it "
                "are the chain's own delays)\n",
                median(restoredMs), *std::min_element(restoredMs.begin(), restoredMs.end()),
                *std::max_element(restoredMs.begin(), restoredMs.end()));
    std::printf("  log lines up to the end of the chain    %d (%d of them shown at the default filter)\n", logLines,
                logLinesShown);
    outputFigures();
    return 0;
}

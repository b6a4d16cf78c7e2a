// Figures of the workspace and project model:
//  - opening a workspace of 10 projects with 1,000 variables each (and a
//    watch list of 100), from the files on disk;
//  - saving one such project (the whole file is rewritten crash-safely, as
//    after every change);
//  - the size of the project and workspace files.
//
//   bench_project
#include "BenchStats.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds a workspace in a temporary folder through the ProjectManager singleton, saves it, and
// then times opening, saving and changing it. The order matters: the opening runs read the files
// that the setup saved, and the save and change runs work on a project of the workspace opened
// last. A setup step, open or save that reports failure ends the program with 1 before any figure
// is printed.
const int PROJECTS = 10;
const int VARIABLES = 1000;
const int WATCHED = 100;

QList<QVariantMap> makeVariables(int project, int count)
{
    QList<QVariantMap> variables;
    for (int i = 0; i < count; ++i) {
        // Paths differ by project and index, and addresses advance by the 4 bytes of a float: i =
        // 1 gives 0x20000004 and i = 999 gives 0x20000f9c.
        variables.append({{"path", QString("g_motor%1.channel[%2].value").arg(project).arg(i)},
                          {"symbolName", ""},
                          {"size", 4},
                          {"type", "float"},
                          {"address", QString("0x%1").arg(0x20000000 + 4 * i, 0, 16)},
                          {"elfFileName", "firmware.elf"},
                          {"fileName", "/firmware/build/firmware.elf"}});
    }
    return variables;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Logging is cut down before the work starts, to keep its cost out of the timings.
    Logger::instance()->setConsoleLogLevel(ERROR);
    Logger::instance()->enableFileLogging(false);
    QTemporaryDir dir;
    const QString workspaceFile = dir.filePath("Bench.workspace");
    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", workspaceFile)) return 1;
    for (int p = 0; p < PROJECTS; ++p) {
        Project* project = manager->createProject(QString("Project%1").arg(p), dir.filePath(QString("Project%1").arg(p)));
        if (!project) return 1;
        project->setVariables(makeVariables(p, VARIABLES));
        project->setWatchVariables(makeVariables(p, WATCHED));
    }
    if (!manager->saveWorkspace()) return 1;

    std::vector<double> openMs;
    for (int run = 0; run < 5; ++run) {
        // Closed before the clock starts, so each run opens from the closed state and the closing
        // is not counted.
        manager->closeWorkspace();
        QElapsedTimer timer;
        timer.start();
        if (!manager->openWorkspace(workspaceFile) || manager->projectCount() != PROJECTS) return 1;
        openMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Looked up after the last open, to get the project of the workspace that is open now and not
    // one from the setup.
    Project* project = manager->getProject("Project0");
    std::vector<double> saveMs;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!project->saveAllData()) return 1;
        saveMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::vector<double> changeMs;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer timer;
        timer.start();
        // A new name in each run makes each call a real change.
        project->addDataFolder(QString("folder %1").arg(run));
        changeMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Read after the change runs, so the size includes the folders they added.
    const qint64 projectBytes = QFileInfo(project->projectFilePath()).size();
    const qint64 workspaceBytes = QFileInfo(workspaceFile).size();
    std::printf("workspace of %d projects x %d variables (+%d watched)\n", PROJECTS, VARIABLES, WATCHED);
    std::printf("  open workspace            median %8.1f ms  (min %.1f, max %.1f, 5 runs)\n", median(openMs),
                *std::min_element(openMs.begin(), openMs.end()), *std::max_element(openMs.begin(), openMs.end()));
    std::printf("  save one project          median %8.2f ms  (20 runs)\n", median(saveMs));
    std::printf("  one change (auto-save)    median %8.2f ms  (20 runs)\n", median(changeMs));
    std::printf("  project file              %8.1f KiB\n", projectBytes / 1024.0);
    std::printf("  workspace file            %8.1f KiB\n", workspaceBytes / 1024.0);
    // Deleted by hand while the application object and the temporary folder still exist; both go
    // when main returns.
    delete ProjectManager::instance();
    return 0;
}

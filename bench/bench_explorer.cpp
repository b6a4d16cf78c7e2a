// Times of the resource explorer (offscreen) on the generated firmware of
// the ELF reader's benchmark (about 20,000 globals and 5,000 structure
// types) plus one structure of 1,000 members:
//   - opening and loading the ELF file into the tree (without a saved
//     variable order, and with all 20,000 globals shown),
//   - expanding the 1,000-member structure,
//   - restoring a project of 1,000 variables (binding and registering them),
//     alone and as part of reopening the whole workspace.
//
//   bench_explorer [globals] [structs]
//
// Needs gcc on PATH; finds symdumper beside itself.
#include "BenchStats.h"
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int BIG_STRUCT_MEMBERS = 1000;
// The paths built in main reach g_var3997 (i = 999, g = 3996, plus 1), so at least 3,998 globals
// are needed for all of them to exist.
const int PROJECT_VARIABLES = 1000;
const int ROUNDS = 5;

bool writeFirmware(const QString& path, int globals, int structs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    // Declared after file and therefore destroyed before it, so the stream flushes its buffer
    // while the file is still open.
    QTextStream out(&file);
    out << "#include <stdint.h>\n";
    // arg replaces every occurrence of the lowest marker, so the first call fills both S%1 and
    // S%1_t and the second fills S%2.
    for (int s = 0; s < structs; ++s)
        out << QString("typedef struct S%1 { float kp; float ki; int32_t lim[4]; uint16_t flags; struct S%2 *prev; } "
                       "S%1_t;\n")
                   .arg(s)
                   .arg(s > 0 ? s - 1 : 0);
    for (int g = 0; g < globals; ++g) {
        const int s = g % structs;
        // The remainder fixes the kind of each global: 0 a structure, 1 a float, 2 an array of
        // three structures, 3 an initialised integer. The project records in main rely on this
        // pattern, so change both together.
        switch (g % 4) {
        case 0: out << QString("S%1_t g_var%2;\n").arg(s).arg(g); break;
        case 1: out << QString("float g_var%1;\n").arg(g); break;
        case 2: out << QString("S%1_t g_var%2[3];\n").arg(s).arg(g); break;
        default: out << QString("uint32_t g_var%1 = %1;\n").arg(g); break;
        }
    }
    out << "typedef struct {\n";
    for (int m = 0; m < BIG_STRUCT_MEMBERS; ++m) out << QString("    int32_t m%1;\n").arg(m);
    out << "} Big_t;\nBig_t g_big;\nint main(void) { return 0; }\n";
    return true;
}

// Runs `work` ROUNDS times after `prepare` and prints the median and the spread.
void report(const char* what, const std::function<void()>& prepare, const std::function<void()>& work)
{
    QList<double> times;
    for (int round = 0; round < ROUNDS; ++round) {
        // Runs before the timer starts, so resetting the state costs nothing in the figure. Each
        // work function changes that state, so every round needs its own reset.
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::printf("%-58s median %9.1f ms   (min %.1f, max %.1f)\n", what, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    // Shows each result at once even when the output goes to a pipe, where stdout is fully
    // buffered.
    std::fflush(stdout);
}

// Looks at direct children only and returns the first exact match. A null parent gives nullptr
// through the loop condition, so a failed lookup can be passed straight in.
QStandardItem* childOf(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int globals = argc > 1 ? QString(argv[1]).toInt() : 20000;
    const int structs = argc > 2 ? QString(argv[2]).toInt() : 5000;
    QTemporaryDir dir;
    // Home and settings both point into the temporary directory, so the run neither reads nor
    // changes the user's own. QSettings::setPath affects only QSettings objects made after it, so
    // it has to stay ahead of the explorer.
    qputenv("HOME", dir.filePath("home").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);

    const QString source = dir.filePath("firmware.c");
    const QString elf = dir.filePath("fw/firmware.elf");
    QDir().mkpath(dir.filePath("fw"));
    if (!writeFirmware(source, globals, structs)) return 1;
    QElapsedTimer compile;
    compile.start();
    // execute returns a negative value if gcc can't be started or crashes, so one test covers
    // those cases and compile errors.
    if (QProcess::execute("gcc", {"-g", "-O0", "-no-pie", source, "-o", elf}) != 0) {
        std::fprintf(stderr, "gcc failed\n");
        return 1;
    }
    std::printf("generated ELF: %d globals, %d structure types, one of %d members, %.1f MiB, compiled in %.1f s\n",
                globals, structs, BIG_STRUCT_MEMBERS, QFileInfo(elf).size() / 1048576.0, compile.elapsed() / 1000.0);

    ProjectManager* manager = ProjectManager::instance();
    const QString workspaceFile = dir.filePath("ws/Bench.workspace");
    QDir().mkpath(dir.filePath("ws"));
    // Held by pointer because the last measurement destroys the explorer and builds a new one in
    // each round.
    auto explorer = std::make_unique<ResourceExplorer>();
    explorer->resize(400, 900);
    explorer->show();
    if (!manager->newWorkspace("Bench", workspaceFile)) return 1;

    QStringList everyGlobal;
    for (int g = 0; g < globals; ++g) everyGlobal << QString("g_var%1").arg(g);
    // Puts the file back to unopened and sets the order that the next load will find. Pending
    // events are handled here so that they don't spill into the timed part.
    auto reopenFile = [&](const QStringList& order) {
        explorer->clearElfFiles();
        manager->setElfVariableOrder(elf, order);
        QApplication::processEvents();
    };
    // Handling the events inside the step charges work the explorer or its view has queued to the
    // load.
    auto load = [&] {
        explorer->openElfFile(elf);
        explorer->loadElfFileForItem(explorer->findElfFileItem(elf));
        QApplication::processEvents();
    };
    report("open and load the ELF file, one global shown", [&] { reopenFile({"g_big"}); }, load);
    report("open and load the ELF file, all globals shown", [&] { reopenFile(everyGlobal + QStringList{"g_big"}); },
           load);
    std::printf("  (%d nodes under the file)\n", explorer->findElfFileItem(elf)->rowCount());

    // The rounds above end with all globals shown; loading again with g_big alone gives a small
    // tree. The item pointer taken below is good only while this load stays in place.
    reopenFile({"g_big"});
    load();
    QStandardItem* big = childOf(explorer->findElfFileItem(elf), "g_big");
    DraggableTreeView* view = explorer->treeView();
    report(
        "expand the 1,000-member structure",
        [&] {
            // Collapsing and going back to a placeholder child makes every round fill in the
            // members again; otherwise later rounds would expand a node that is already filled.
            view->collapse(big->index());
            VariableItemHelper::setPlaceholderChild(big);
            QApplication::processEvents();
        },
        [&] {
            view->expand(big->index());
            QApplication::processEvents();
        });
    std::printf("  (%d members shown)\n", big->rowCount());

    // A project of 1,000 variables: globals, structure members and array elements.
    explorer->createProject("Motor", dir.filePath("ws/Motor"));
    Project* project = manager->getProject("Motor");
    QList<QVariantMap> records;
    // One record is added per pass, so i runs from 0 to 999. Each group of four globals supplies
    // one path, and i % 3 picks which of its first three kinds is used.
    for (int i = 0; records.size() < PROJECT_VARIABLES; ++i) {
        const int g = i * 4;
        // i = 0 gives g_var1 (a float), i = 1 gives g_var4.lim[2] (a structure member), and i = 2
        // gives g_var10[1].ki (a member of an array element).
        const QString path = i % 3 == 0   ? QString("g_var%1").arg(g + 1)
                             : i % 3 == 1 ? QString("g_var%1.lim[2]").arg(g)
                                          : QString("g_var%1[1].ki").arg(g + 2);
        // Size 4 fits all three forms, as each path ends at a float or an int32_t.
        records.append({{"name", path}, {"path", path}, {"symbolName", path}, {"fileName", elf},
                        {"elfFileName", "firmware.elf"}, {"size", 4}, {"type", "int"}});
    }
    project->setVariables(records);
    QStandardItem* scratch = nullptr;
    report(
        "restore a project of 1,000 variables (bind and register)",
        [&] {
            // The previous round's tree goes before the registry is cleared, and the new one is
            // built against an empty registry. In the first round scratch is null and delete does
            // nothing.
            delete scratch;
            SuperVarManager::instance()->clear();
            scratch = new QStandardItem("Motor");
            explorer->setupProjectItem(scratch, project);
        },
        [&] { explorer->loadProjectVariables(scratch, project, {}, true); });
    // Counts on the tree of the last round. The variables are the rows two levels below the
    // project item, and a row counts as bound when it has a variable node.
    int bound = 0;
    for (int row = 0; row < scratch->child(0)->child(0)->rowCount(); ++row)
        bound += VariableItemHelper::getVarNodePtr(scratch->child(0)->child(0)->child(row)) ? 1 : 0;
    std::printf("  (%d of %d bound)\n", bound, PROJECT_VARIABLES);
    delete scratch;

    // The explorer's state is saved before the workspace is written, since that file is what the
    // next measurement opens.
    explorer->saveState();
    manager->saveWorkspace();
    report(
        "reopen the workspace (ELF file and the 1,000 variables)",
        [&] {
            // The explorer goes before the manager it works with. After the delete the old manager
            // pointer dangles, so it is fetched again; the timed step captures it by reference and
            // therefore sees the new one.
            explorer.reset();
            delete ProjectManager::instance();
            SuperVarManager::instance()->clear();
            // Created ahead of the timer, so the figure covers opening the workspace with an
            // explorer present but not constructing its window.
            explorer = std::make_unique<ResourceExplorer>();
            manager = ProjectManager::instance();
        },
        [&] {
            manager->openWorkspace(workspaceFile);
            QApplication::processEvents();
        });
    explorer.reset();
    delete ProjectManager::instance();
    return 0;
}

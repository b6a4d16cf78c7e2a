// Figures of the hardware configuration dialogs (build in Release, run
// offscreen):
//  - the parameter dialog listing every global of a generated ELF file of
//    about 20,000 globals (goal: under 500 ms), beside a plain tree widget
//    filled with the same rows;
//  - opening a library of 1,000 .hwcfg files and listing it in the selection
//    dialog (goal: under 2 s), beside reading the same files as bare JSON.
// Each figure is the median of five rounds alternated with its reference.
//
//   QT_QPA_PLATFORM=offscreen bench_hardwaredialogs [globals] [files]
#include "BenchGlobalsElf.h"
#include "BenchStats.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "hardwaredialogs/HardwareConfigSelectDialog.h"
#include "hardwaredialogs/HardwareParameterDialog.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Measures two dialogs on generated data, each beside a bare-bones reference doing comparable
// work. The ELF file is generated, parsed and indexed once, outside the timing, and the same index
// then serves the reference tree and every parameter dialog. The library part writes its files,
// points the shared configuration manager at them and reloads that manager in each round before
// building the selection dialog. timeMs does the clocking and report prints medians with the goal
// and the ratio.
const int ROUNDS = 5;

// Writes files of three components with five parameters each, so one file holds 15 parameters with
// physical names from P0_0 to P2_4. The first save that fails ends the work with false.
bool writeLibrary(const QString& folder, int files)
{
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        HardwareConfig config;
        config.setName(QString("Motor %1").arg(i));
        config.setHardwareType(HardwareType::Motor);
        for (int c = 0; c < 3; ++c) {
            auto* component = new HardwareComponent;
            component->setName(QString("组件%1").arg(c));
            for (int p = 0; p < 5; ++p) {
                auto* parameter = new HardwareParameter;
                parameter->setName(QString("参数%1").arg(p));
                parameter->setPhysicalName(QString("P%1_%2").arg(c).arg(p));
                parameter->setValue(0.5 * p);
                component->addParameter(parameter);
            }
            config.addComponent(component);
        }
        if (!config.save(QDir(folder).filePath(QString("Motor %1.hwcfg").arg(i)), userfile::Leave::newFile()).ok()) return false;
    }
    return true;
}

// The clock stops after the work returns, so objects local to it are also destroyed within the
// measured time. Both dialogs and the reference tree are charged for their teardown this way.
double timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The goal is met only strictly below the limit. 300 ms against a reference of 120 ms prints a
// ratio of 2.50; a reference of 0 prints 0.00 instead of dividing by zero.
void report(const char* what, const std::vector<double>& measured, const std::vector<double>& reference,
            double goalMs)
{
    const double m = median(measured);
    const double r = median(reference);
    std::printf("%-58s median %8.1f ms  (goal < %.0f ms: %s)  reference %8.1f ms  ratio %.2f\n", what, m, goalMs,
                m < goalMs ? "met" : "MISSED", r, r > 0 ? m / r : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int globals = argc > 1 ? QString(argv[1]).toInt() : 20000;
    const int files = argc > 2 ? QString(argv[2]).toInt() : 1000;
    QTemporaryDir dir;

    QString elfPath;
    if (!generateGlobalsElf(dir.path(), globals, elfPath)) {
        std::fprintf(stderr, "gcc failed\n");
        return 1;
    }
    ElfParserWrapper elf;
    if (!elf.parseFile(elfPath)) {
        std::fprintf(stderr, "the ELF file did not parse\n");
        return 1;
    }
    GlobalVariableManager index;
    // The index is built under this path, and the same string is used to query it and to name the
    // file to the dialog, so all three refer to one entry.
    index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
    const QList<GlobalVariableInfo> all = index.getAllGlobalVariables(elfPath);
    std::printf("ELF file of %d indexed globals\n", int(all.size()));

    std::vector<double> dialogMs, plainMs;
    for (int round = 0; round < ROUNDS; ++round) {
        plainMs.push_back(timeMs([&] {
            QTreeWidget tree;
            tree.setColumnCount(3);
            // The tree is the parent of each item and deletes it, which is why the pointer is not
            // kept.
            for (const GlobalVariableInfo& info : all)
                new QTreeWidgetItem(&tree, QStringList{info.name, info.typeName, info.address});
            tree.sortItems(0, Qt::AscendingOrder);
            // Nothing enters app.exec(), so posted events are handled here, inside the measured
            // time, for the tree as for the dialogs.
            QApplication::processEvents();
        }));
        // Created outside the timed work, so it costs the dialog nothing and outlives the dialog
        // that is given its address.
        HardwareParameter parameter;
        parameter.setParameterType(HardwareParameterType::Dynamic);
        // Construction, the three setters and the event handling are timed together, so the figure
        // holds wherever among them the rows are filled in.
        dialogMs.push_back(timeMs([&] {
            HardwareParameterDialog dialog;
            dialog.setElfFiles({elfPath});
            dialog.setGlobalVariableManager(&index);
            dialog.setParameter(&parameter);
            QApplication::processEvents();
        }));
    }
    report("parameter dialog: list every global", dialogMs, plainMs, 500);

    const QString workspace = dir.filePath("ws");
    HardwareConfigManager* library = HardwareConfigManager::instance();
    // The subfolder is spelled out here, while the listing below asks the manager for
    // userConfigsPath(). Both have to name the same folder, or the reference would read none of
    // these files. The files are written before the manager learns of the workspace.
    if (!writeLibrary(workspace + "/.resource/hardware/user_configs", files)) {
        std::fprintf(stderr, "writing the library failed\n");
        return 1;
    }
    library->setWorkspacePath(workspace);
    std::printf("library of %d configurations\n", int(library->configs().size()));
    std::vector<double> openMs, jsonMs;
    // The folder is listed once, outside the timing, so the reference pays only for reading and
    // parsing. entryList returns bare names, hence the folder is joined on again for each file.
    const QStringList paths = QDir(library->userConfigsPath()).entryList({"*.hwcfg"}, QDir::Files);
    for (int round = 0; round < ROUNDS; ++round) {
        jsonMs.push_back(timeMs([&] {
            int objects = 0;
            for (const QString& name : paths) {
                QFile file(QDir(library->userConfigsPath()).filePath(name));
                if (file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).isObject()) ++objects;
            }
            // Stays silent unless a file could not be opened or is no JSON object, in which case
            // the reference did less work than it should stand for.
            if (objects != paths.size()) std::printf("  (%d of %d files read)\n", objects, int(paths.size()));
        }));
        openMs.push_back(timeMs([&] {
            // Reloading in each round makes the manager read the files again, so every round
            // measures a full load and not just the first.
            library->loadConfigLibrary();
            HardwareConfigSelectDialog dialog;
            QApplication::processEvents();
        }));
    }
    report("library: load 1,000 files and list them", openMs, jsonMs, 2000);
    return 0;
}

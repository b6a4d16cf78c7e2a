// Times of the resource explorer's data subtree (offscreen): rebuilding the
// data nodes of a project with 1,000 data sets of 10 annotation segments
// each (a tenth of them MDF4 files, half of them filed in 10 folders), as
//   - createDataNodes with the registry's data sets (what the main window
//     calls when it switches projects),
//   - the project's change notice (which also looks for unloaded records).
// Goal: under 200 ms per rebuild.
//
//   bench_explorer_data [data sets] [segments]
#include "explorer/ResourceExplorer.h"

#include "data/AnalysisConfig.h"
#include "explorer/DraggableTreeView.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int FOLDERS = 10;
// Odd, so the median is a measured value: 15 / 2 = 7 is the middle of the sorted indexes 0 to 14.
const int ROUNDS = 15;

struct Figures {
    double min = 0;
    double median = 0;
    double max = 0;
};

// Runs the step back to back with nothing reset between rounds, so each round after the first
// works on the tree its predecessor left. Times are in milliseconds.
Figures measure(const std::function<void()>& step)
{
    QVector<double> times;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.first(), times.at(times.size() / 2), times.last()};
}

void print(const char* what, const Figures& figures)
{
    std::printf("%-46s min %8.1f ms   median %8.1f ms   max %8.1f ms\n", what, figures.min, figures.median, figures.max);
}

// Writes just the leading bytes, as the data sets themselves are held in memory. False means the
// file could not be opened or took fewer bytes than given.
bool writeHead(const QString& path, const QByteArray& head)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head) == head.size();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int dataSets = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int segments = argc > 2 ? QString(argv[2]).toInt() : 10;
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));

    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("ws/Bench.workspace"))) return 1;
    Project* project = manager->createProject("Motor", dir.filePath("ws/Motor"));
    if (!project) return 1;
    const QDir dataDir(QDir(project->projectDir()).filePath("Data"));
    QDir().mkpath(dataDir.path());

    // The records, as a project file holds them.
    QJsonArray folders;
    // The ids must match the folderId values written into the records below.
    for (int f = 0; f < FOLDERS; ++f)
        folders.append(QJsonObject{{"id", QString("folder-%1").arg(f)}, {"name", QString("目录%1").arg(f)}});
    QJsonArray records;
    for (int i = 0; i < dataSets; ++i) {
        // True for i = 9, 19, 29 and so on. These are all odd, and only even sets get a folderId,
        // so the MDF4 files all stay outside the folders.
        const bool mdf = i % 10 == 9;
        // Padded to five digits, so 42 becomes data-00042 and sorting by text follows the number
        // up to 99999.
        const QString id = QString("data-%1").arg(i, 5, 10, QChar('0'));
        const QString fileName = QString("run%1.%2").arg(i).arg(mdf ? "mf4" : "xcpdata");
        // The explicit length of 8 is needed because the text contains zero bytes; without it
        // QByteArray would stop after "XCPD".
        if (!writeHead(dataDir.filePath(fileName), mdf ? QByteArray("MDF     4.10    ") : QByteArray("XCPD\0\0\0\5", 8)))
            return 1;
        // The record holds the bare file name, while the data object below gets the full path to
        // the same file.
        QJsonObject record{{"id", id}, {"name", QString("测量%1").arg(i)}, {"fileName", fileName}};
        if (i % 2 == 0) record.insert("folderId", QString("folder-%1").arg(i % FOLDERS));
        records.append(record);

        auto* data = new XcpData(project, project->dataManager());
        // The same id as in the record, which is what ties the loaded data set to its entry in the
        // project file.
        data->setId(id);
        data->setName(QString("run%1").arg(i));
        data->setFilePath(dataDir.filePath(fileName));
        for (int s = 0; s < segments; ++s)
            data->analysisConfig()->addAnnotationSegment(QString("片段%1").arg(s), s, s + 1.0, QRectF(), {}, 1);
        // The flags are cleared after all the setters and segments, so the set enters the registry
        // as unchanged.
        data->setDirty(false);
        data->setAnalysisDirty(false);
        project->dataManager()->addData(data);
    }
    // Comes after the loop, so every id in the records already has a data set in the registry.
    project->loadFromJson(QJsonObject{{"rawData", records}, {"dataFolders", folders}});

    ResourceExplorer explorer;
    explorer.resize(400, 800);
    explorer.show();
    QElapsedTimer first;
    first.start();
    // Timed once and apart from the other figures, because only this call builds the subtree from
    // nothing.
    explorer.addExistingProject(project);
    const double firstMs = first.nsecsElapsed() / 1e6;
    QStandardItem* projectItem = explorer.findProjectItem("Motor");
    QStandardItem* root = explorer.getOrCreateCollectionNode(projectItem);
    int nodes = 0;
    // A std::function and not auto, because the lambda calls itself through the captured name. It
    // counts descendants and leaves out the item it is given.
    std::function<void(QStandardItem*)> count = [&](QStandardItem* item) {
        for (int row = 0; row < item->rowCount(); ++row) {
            ++nodes;
            count(item->child(row));
        }
    };
    count(root);
    std::printf("data sets %d, segments each %d, nodes below the data root %d\n", dataSets, segments, nodes);
    std::printf("%-46s %8.1f ms\n", "project node made with its data subtree", firstMs);

    // Fetched once outside the timing, so the figures cover the rebuild and not the collecting of
    // the list.
    const QList<XcpData*> all = project->dataManager()->getAllData();
    print("createDataNodes (data root collapsed)", measure([&] { explorer.createDataNodes("Motor", all); }));
    // The project item is expanded as well as the root, since the rows below the root show only
    // when both are open. With them open the view also has to follow the row changes.
    explorer.treeView()->expand(projectItem->index());
    explorer.treeView()->expand(root->index());
    print("createDataNodes (data root expanded)", measure([&] { explorer.createDataNodes("Motor", all); }));
    // Raises the project's own signal; emit returns after directly connected slots have finished,
    // so their work falls inside the measured step.
    print("dataNodesChanged notice (records checked)", measure([&] { emit project->dataNodesChanged("Motor"); }));
    delete manager;
    return 0;
}

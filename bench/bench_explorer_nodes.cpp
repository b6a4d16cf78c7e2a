// Figures of the explorer's project subtrees (offscreen):
//   - createDataNodes for a project of 1,000 data sets of 10 annotation
//     segments each (half of them in 10 folders) with 20 external data sets
//     the analysis service holds, against the reference of building the same
//     number of plain items into a model of their own. Goal: under 200 ms.
//   - saveProjects for a project of large data sets loaded from their files,
//     against the reference of writing the project file alone. Goal: no
//     unchanged data file is written again (checked by size, time and inode).
// Each figure is the median of its rounds, alternated with its reference.
//
//   bench_explorer_nodes [data sets] [segments] [large data sets] [points each]
#include "explorer/ResourceExplorer.h"

#include "BenchStats.h"
#include "analysis/LocalAnalysisService.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/DraggableTreeView.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

const int FOLDERS = 10;
// Odd, so the median is the time of a real round.
const int ROUNDS = 7;
const int EXTERNAL = 20;
const double REBUILD_GOAL_MS = 200.0;

double timeMs(const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return timer.nsecsElapsed() / 1e6;
}

// A file's identity on disk: a rewrite changes at least one of these.
struct Stamp {
    qint64 size = 0;
    qint64 mtimeNs = 0;
    // Catches a file replaced by a new one of equal size, as happens when a save writes a
    // temporary file and renames it over the old one.
    qint64 inode = 0;
    bool operator==(const Stamp& other) const
    {
        return size == other.size && mtimeNs == other.mtimeNs && inode == other.inode;
    }
};

// A file that can't be read gives an all-zero stamp, which differs from that of an existing file,
// so a data file that disappears during the saves is counted as changed.
Stamp stampOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    // The seconds are widened to 64 bits before multiplying, so the sum of nanoseconds fits.
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_ino)};
}

// Builds one data set in memory, saves it and returns its path, or an empty string if the save
// fails. The object is gone on return, so the caller has to load the file again to get a data set
// that comes from disk.
QString writeDataSet(Project* project, const QString& folder, int index, int points, int segments)
{
    XcpData data(project);
    data.setId(QString("{large-%1}").arg(index));
    data.setName(QString("large%1").arg(index));
    for (int channel = 0; channel < 4; ++channel) {
        XcpChannelData values;
        values.name = QString("g_motor.ch%1").arg(channel);
        values.points.reserve(points);
        // Points are 0.1 apart and the values repeat every 977 points, scaled by channel: i = 1000
        // on channel 1 gives time 100 and value 23 * 2 = 46.
        for (int i = 0; i < points; ++i) values.points.append({i * 0.1, double(i % 977) * (channel + 1), QVariant()});
        data.addChannelData(values.name, values);
    }
    for (int s = 0; s < segments; ++s)
        data.analysisConfig()->addAnnotationSegment(QString("片段%1").arg(s), s, s + 1.0, QRectF(), {}, 1);
    const QString path = QDir(folder).filePath(QString("large%1.xcpdata").arg(index));
    // save() takes no path, so the path has to be set first.
    data.setFilePath(path);
    return data.save() ? path : QString();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int dataSets = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int segments = argc > 2 ? QString(argv[2]).toInt() : 10;
    const int largeSets = argc > 3 ? QString(argv[3]).toInt() : 8;
    // Points per channel: with four channels and eight sets the default comes to 8,000,000 points
    // in all.
    const int points = argc > 4 ? QString(argv[4]).toInt() : 250000;
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));

    ProjectManager* manager = ProjectManager::instance();
    if (!manager->newWorkspace("Bench", dir.filePath("ws/Bench.workspace"))) return 1;
    Project* project = manager->createProject("Motor", dir.filePath("ws/Motor"));
    Project* large = manager->createProject("Large", dir.filePath("ws/Large"));
    if (!project || !large) return 1;

    // ---- the data subtree ------------------------------------------------------------------
    const QDir dataDir(QDir(project->projectDir()).filePath("Data"));
    QDir().mkpath(dataDir.path());
    QJsonArray folders;
    for (int f = 0; f < FOLDERS; ++f)
        folders.append(QJsonObject{{"id", QString("folder-%1").arg(f)}, {"name", QString("目录%1").arg(f)}});
    QJsonArray records;
    for (int i = 0; i < dataSets; ++i) {
        const QString id = QString("data-%1").arg(i, 5, 10, QChar('0'));
        const QString fileName = QString("run%1.xcpdata").arg(i);
        QJsonObject record{{"id", id}, {"name", QString("测量%1").arg(i)}, {"fileName", fileName}};
        if (i % 2 == 0) record.insert("folderId", QString("folder-%1").arg(i % FOLDERS));
        records.append(record);
        // These sets exist only as objects and records; their files are not written, because the
        // rebuild is measured on the tree and not on reading data.
        auto* data = new XcpData(project, nullptr);
        data->setId(id);
        data->setName(QString("run%1").arg(i));
        data->setFilePath(dataDir.filePath(fileName));
        for (int s = 0; s < segments; ++s)
            data->analysisConfig()->addAnnotationSegment(QString("片段%1").arg(s), s, s + 1.0, QRectF(), {}, 1);
        // Cleared last, after the setters and segments. saveProjects later covers this project
        // too, and its sets should count as unchanged there.
        data->setDirty(false);
        data->setAnalysisDirty(false);
        project->dataManager()->addData(data);
    }
    // External data the service holds: the rebuild asks for each, re-opens none.
    LocalAnalysisService service;
    QJsonArray external;
    const QString csv = dir.filePath("external.csv");
    {
        // The surrounding block closes the file, and so flushes it, before the service reads it
        // below.
        QFile file(csv);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("time(ms),speed(rpm)\n0,1\n1,2\n2,3\n");
    }
    for (int i = 0; i < EXTERNAL; ++i) {
        // The same CSV is loaded 20 times, and each entry records the id of its own handle. The
        // service stays alive for the whole run, so the handles can still be looked up during the
        // rebuilds.
        const TDataHandle handle = service.loadData(csv, TLoadOptions());
        external.append(QJsonObject{{"handleId", handle.id}, {"filePath", csv}});
    }
    project->loadFromJson(
        QJsonObject{{"rawData", records}, {"dataFolders", folders}, {"externalDataEntries", external}});

    ResourceExplorer explorer;
    // Set before the project is added, so the first build of the subtree can already ask the
    // service about the external entries.
    explorer.setAnalysisService(&service);
    explorer.resize(400, 800);
    explorer.show();
    // This first build is not timed; every measured round rebuilds a subtree that already exists.
    explorer.addExistingProject(project);
    QStandardItem* projectItem = explorer.findProjectItem("Motor");
    // Both levels are opened, so the rebuilds are measured with the data rows showing in the view.
    explorer.treeView()->expand(projectItem->index());
    explorer.treeView()->expand(explorer.getOrCreateCollectionNode(projectItem)->index());
    const QList<XcpData*> all = project->dataManager()->getAllData();

    std::vector<double> rebuild;
    std::vector<double> reference;
    // With the defaults this is 1000 * (1 + 10) + 10 + 20 = 11,030 items.
    const int items = dataSets * (1 + segments) + FOLDERS + EXTERNAL;
    for (int round = 0; round < ROUNDS; ++round) {
        // Reference and rebuild take turns within a round, so a slow spell of the machine affects
        // both.
        reference.push_back(timeMs([&] {
            // The model is local to the step, so the reference time includes deleting the items as
            // well as making them.
            QStandardItemModel model;
            QStandardItem* root = new QStandardItem("数据");
            model.appendRow(root);
            QList<QStandardItem*> rows;
            for (int i = 0; i < dataSets; ++i) {
                auto* node = new QStandardItem(QString("测量%1").arg(i));
                for (int s = 0; s < segments; ++s) node->appendRow(new QStandardItem(QString("片段%1").arg(s)));
                rows.append(node);
            }
            // Folders and external entries are stood in for by plain rows. The reference matches
            // the rebuild in number of items, not in nesting: the data sets are not placed under
            // folders.
            for (int i = 0; i < FOLDERS + EXTERNAL; ++i) rows.append(new QStandardItem(QString("x%1").arg(i)));
            // Added in one call, so the model announces a single insertion instead of one per row.
            root->appendRows(rows);
        }));
        rebuild.push_back(timeMs([&] { explorer.createDataNodes("Motor", all); }));
    }
    const double rebuildMs = median(rebuild);
    const double referenceMs = median(reference);
    std::printf("createDataNodes: %d data sets x %d segments, %d external (%d items)\n", dataSets, segments, EXTERNAL,
                items);
    // The ratio prints as 0 when the reference time is zero. The share of the goal is time over
    // limit, so 150 ms shows as 0.75.
    std::printf(
        "  rebuild median %8.1f ms   plain items median %8.1f ms   ratio %5.2f   goal < %.0f ms: %.2f of goal %s\n",
        rebuildMs, referenceMs, referenceMs > 0 ? rebuildMs / referenceMs : 0.0, REBUILD_GOAL_MS,
        rebuildMs / REBUILD_GOAL_MS, rebuildMs < REBUILD_GOAL_MS ? "(met)" : "(MISSED)");

    // ---- saving projects with large data sets ---------------------------------------------------
    const QString largeDir = QDir(large->projectDir()).filePath("Data");
    QDir().mkpath(largeDir);
    QStringList files;
    for (int i = 0; i < largeSets; ++i) {
        const QString path = writeDataSet(large, largeDir, i, points, segments);
        if (path.isEmpty()) return 1;
        files << path;
        // Loaded back from disk, so the set in the registry matches its file and a save has
        // nothing new to write.
        XcpData* loaded = large->dataManager()->loadDataFromFile(path, false);
        if (!loaded) return 1;
        // Uses the id and name of the loaded object, so the project's entry refers to the set now
        // in the registry.
        large->addDataNode(loaded->id(), loaded->name(), QFileInfo(path).fileName());
    }
    // From here the explorer holds both projects, and saveProjects handles the two together.
    explorer.addExistingProject(large);
    qint64 bytes = 0;
    QList<Stamp> before;
    for (const QString& file : files) {
        // Taken after loading and adding the project but before the first save, so a difference at
        // the end comes from the rounds below.
        before << stampOf(file);
        bytes += before.last().size;
    }
    std::vector<double> save;
    std::vector<double> alone;
    // Built once before the rounds, so the reference measures writing the file and not assembling
    // its content.
    const QJsonDocument projectJson(large->saveToJson());
    // A path of its own, so the reference does not touch the project file that saveProjects works
    // with.
    const QString aloneFile = dir.filePath("alone/Large.project");
    for (int round = 0; round < ROUNDS; ++round) {
        alone.push_back(timeMs([&] { ConfigBackup::safeWriteJson(aloneFile, projectJson, userfile::Leave::confirmed()).ok(); }));
        save.push_back(timeMs([&] { explorer.saveProjects(); }));
    }
    int rewritten = 0;
    // Compared once after all the rounds, so a file counts once however often it was written; a
    // single rewrite in any round is enough to miss the goal.
    for (int i = 0; i < files.size(); ++i)
        if (!(stampOf(files.at(i)) == before.at(i))) ++rewritten;
    const double saveMs = median(save);
    const double aloneMs = median(alone);
    std::printf("saveProjects: 2 projects, %d large data sets of %.1f MiB in all\n", largeSets, bytes / 1048576.0);
    std::printf("  saveProjects median %8.1f ms   project file alone median %8.1f ms   ratio %5.2f\n", saveMs, aloneMs,
                aloneMs > 0 ? saveMs / aloneMs : 0.0);
    std::printf("  data files written again: %d of %d   goal 0: %s\n", rewritten, int(files.size()),
                rewritten == 0 ? "(met)" : "(MISSED)");
    delete manager;
    return 0;
}

// A project's data subtree on a real temporary workspace: real .xcpdata files
// with annotation segments in the project's data folder and an MDF4 file of
// another tool, the tree rebuilt from the project's records, and the data
// menus (load, overlay, replace, folders, filing, renames, delete requests)
// with the data files and the project file (read by python3's json) checked
// after each step.
#include "ExplorerTestSupport.h"

#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/NodeTypeHelper.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QCryptographicHash>
#include <QMessageBox>
#include <QSignalSpy>

#include <algorithm>

using namespace explorertest;

namespace {

const char* const MDF_ICON = ":/res/data-mdf.png";
const char* const DATA_SET_ICON = ":/res/data-11.png";
const QString PUBLIC_MDF4 = QStringLiteral(PUBLIC_MDF4_FILE);

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1) : QByteArray();
}

class DataNodesTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        if (HasFatalFailure()) return;
        newWorkspace();
        project = makeProject("Motor");
        ASSERT_NE(project, nullptr);
        dataDir = QDir(project->projectDir()).filePath("Data");
        ASSERT_TRUE(QDir().mkpath(dataDir));
    }

    // Writes a recording with annotation segments as the waveform view saves
    // one; the project learns of it only through its record.
    void writeDataSet(const QString& id, const QString& name, const QStringList& segments)
    {
        XcpData data(project);
        data.setId(id);
        data.setName(name);
        XcpChannelData channel;
        channel.name = "g_motor.speedRpm";
        for (int i = 0; i < 20; ++i) channel.points.append({i * 1.0, i * 2.0, QVariant()});
        data.addChannelData(channel.name, channel);
        for (const QString& segment : segments) {
            segmentIds[segment] =
                data.analysisConfig()->addAnnotationSegment(segment, 1.0, 5.0, QRectF(0, 0, 5, 10), {channel.name}, 0);
        }
        data.setFilePath(QDir(dataDir).filePath(name + ".xcpdata"));
        ASSERT_TRUE(data.save());
    }

    // The project's records as python's json reads them from the project file.
    QString storedRecords()
    {
        QString error;
        const QString text = runPython(
            "import json,sys\n"
            "p=json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "print(';'.join('%s=%s@%s' % (n['id'], n.get('name',''), n.get('folderId','')) for n in p.get('rawData',[])))\n"
            "print(';'.join('%s' % f['name'] for f in p.get('dataFolders',[])))\n",
            {project->projectFilePath()}, &error);
        EXPECT_FALSE(text.isEmpty()) << error.toStdString();
        return text.trimmed();
    }

    QStandardItem* dataRoot() const { return child(projectNode("Motor"), "数据"); }
    QStandardItem* node(const QString& id) const { return explorer->findDataItemById(dataRoot(), id); }
    qint64 iconKey(const QStandardItem* item) const { return item->icon().cacheKey(); }
    // Segment names as the data file holds them.
    QStringList segmentsInFile(const QString& name)
    {
        XcpData data;
        EXPECT_TRUE(data.load(QDir(dataDir).filePath(name + ".xcpdata")));
        QStringList names;
        if (data.hasAnalysisConfig())
            for (const AnnotationSegment& segment : data.analysisConfig()->getAllAnnotationSegments())
                names << segment.name;
        return names;
    }

    // Five recordings (one filed in a folder, one shown under its record's
    // name, one whose folder is gone) and an MDF4 file.
    void buildDataSets()
    {
        writeDataSet("id-a", "A", {"起动", "稳态"});
        writeDataSet("id-b", "B", {});
        writeDataSet("id-c", "C", {});
        writeDataSet("id-d", "D", {});
        writeDataSet("id-e", "E", {});
        folderId = project->addDataFolder("台架");
        project->addDataNode("id-a", "A", "A.xcpdata");
        project->addDataNode("id-b", "", "B.xcpdata");
        project->addDataNode("id-c", "显示名", "C.xcpdata");
        project->addDataNode("id-d", "D", "D.xcpdata");
        // An MDF4 file registered as data import registers it.
        ASSERT_TRUE(QFile::copy(PUBLIC_MDF4, QDir(dataDir).filePath("peak_simple.mf4")));
        auto* mdf = new XcpData(project, project->dataManager());
        mdf->setId("mdf-1");
        mdf->setName("peak_simple");
        mdf->setFilePath(QDir(dataDir).filePath("peak_simple.mf4"));
        mdf->setDirty(false); // as read from its file
        project->dataManager()->addData(mdf);
        project->addDataNode("mdf-1", "peak_simple", "peak_simple.mf4");
        project->setDataNodeFolder("id-a", folderId);
        project->setDataNodeFolder("id-d", "no-such-folder");
        explorer->createDataNodes("Motor", project->dataManager()->getAllData());
    }

    Project* project = nullptr;
    QString dataDir;
    QString folderId;
    QMap<QString, QString> segmentIds;
};

TEST_F(DataNodesTest, TheSubtreeIsRebuiltFromTheProjectsRecords)
{
    buildDataSets();
    if (HasFatalFailure()) return;
    // E was loaded by nobody and has no record; the others were loaded from
    // their files when their records were added.
    EXPECT_EQ(project->dataManager()->getData("id-e"), nullptr);
    EXPECT_EQ(childTexts(dataRoot()), QStringList({"台架", "B", "显示名", "D", "peak_simple"}));
    QStandardItem* folder = child(dataRoot(), "台架");
    EXPECT_EQ(NodeTypeHelper::getNodeType(folder), NodeType::DataFolder);
    EXPECT_EQ(folder->data(ItemRole::Id).toString(), folderId);
    EXPECT_EQ(folder->data(ItemRole::State).toString(), "Motor");
    EXPECT_EQ(childTexts(folder), QStringList{"A"});
    QStandardItem* a = node("id-a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(childTexts(a), QStringList({"起动", "稳态"}));
    EXPECT_EQ(NodeTypeHelper::getNodeType(a->child(0)), NodeType::AnnotationSegment);
    EXPECT_EQ(a->child(0)->data(ItemRole::Id).toString(), segmentIds["起动"]);
    EXPECT_FALSE(a->child(0)->isEditable());

    // The MDF4 file shows its own icon, the recordings their kind's.
    EXPECT_EQ(iconKey(node("mdf-1")), NodeTypeHelper::resourceIcon(MDF_ICON).cacheKey());
    for (const char* id : {"id-a", "id-b", "id-c", "id-d"})
        EXPECT_EQ(iconKey(node(id)), NodeTypeHelper::resourceIcon(DATA_SET_ICON).cacheKey()) << id;

    // A data set of the registry appears with its record.
    auto* late = new XcpData(project, project->dataManager());
    late->setId("id-late");
    late->setName("Late");
    project->dataManager()->addData(late);
    explorer->createDataNodes("Motor", project->dataManager()->getAllData());
    EXPECT_EQ(node("id-late"), nullptr) << "no record, no node";
    project->addDataNode("id-late", "", "Late.xcpdata");
    ASSERT_NE(node("id-late"), nullptr);
    EXPECT_EQ(node("id-late")->text(), "Late");

    // The tree's state survives a restart: the workspace brings it back.
    ASSERT_TRUE(ProjectManager::instance()->saveWorkspace());
    restart();
    project = ProjectManager::instance()->getProject("Motor");
    ASSERT_NE(project, nullptr);
    QStringList restored = childTexts(dataRoot());
    EXPECT_EQ(restored.mid(0, 4), QStringList({"台架", "B", "显示名", "D"}));
    std::sort(restored.begin() + 4, restored.end());
    EXPECT_EQ(restored.mid(4), QStringList({"Late", "peak_simple"}))
        << "Late was saved with the project; the MDF4 file is read again through its import";
    EXPECT_EQ(childTexts(child(dataRoot(), "台架")), QStringList{"A"});
}

TEST_F(DataNodesTest, SingleNodeOperationsOfTheWaveformView)
{
    buildDataSets();
    if (HasFatalFailure()) return;
    // A node below a data set inside a folder (found anywhere), a segment
    // only below a data set at the root.
    explorer->addDataNode("Motor", "事件", "ev-1", "id-a");
    EXPECT_EQ(childTexts(node("id-a")), QStringList({"起动", "稳态", "事件"}));
    explorer->addDataNode("Motor", "改名", "ev-1", "id-a");
    EXPECT_EQ(node("ev-1")->text(), "改名") << "an existing id is renamed";
    explorer->addAnnotationSegmentNode("Motor", "片段", "seg-x", "id-a");
    EXPECT_EQ(childTexts(node("id-a")).size(), 3) << "a data set in a folder is not found";
    explorer->addAnnotationSegmentNode("Motor", "片段", "seg-x", "id-b");
    explorer->addAnnotationSegmentNode("Motor", "片段", "seg-x", "id-b");
    EXPECT_EQ(childTexts(node("id-b")), QStringList{"片段"});
    explorer->removeAnnotationSegmentNode("Motor", "seg-x", "id-b");
    EXPECT_EQ(node("id-b")->rowCount(), 0);

    // Removing with a parent that is no parent of it changes nothing; without
    // a parent the node is found inside the folder.
    explorer->removeDataNode("Motor", "id-a", "id-b");
    EXPECT_NE(node("id-a"), nullptr);
    explorer->removeDataNode("Motor", "id-a", QString());
    EXPECT_EQ(node("id-a"), nullptr);
    EXPECT_EQ(node("ev-1"), nullptr) << "its subtree goes with it";

    // Found by its text: renamed, the data root is not found and a new one is made.
    dataRoot()->setText("Data");
    explorer->clearDataNodes("Motor");
    EXPECT_GT(child(projectNode("Motor"), "Data")->rowCount(), 0);
    QStandardItem* made = explorer->getOrCreateCollectionNode(projectNode("Motor"));
    EXPECT_EQ(made->text(), "数据");
    EXPECT_EQ(NodeTypeHelper::getNodeType(made), NodeType::DataRoot);
}

TEST_F(DataNodesTest, TheMenusRequestAndChangeWhatTheyShould)
{
    buildDataSets();
    if (HasFatalFailure()) return;
    QSignalSpy loads(explorer.get(), &ResourceExplorer::loadDataRequested);
    QSignalSpy overlays(explorer.get(), &ResourceExplorer::overlayProjectDataRequested);
    QSignalSpy replaces(explorer.get(), &ResourceExplorer::replaceProjectDataRequested);
    QSignalSpy deletes(explorer.get(), &ResourceExplorer::deleteDataRequested);
    QSignalSpy batches(explorer.get(), &ResourceExplorer::deleteDataBatchRequested);
    QSignalSpy segmentDeletes(explorer.get(), &ResourceExplorer::deleteAnnotationSegmentRequested);
    QSignalSpy configs(explorer.get(), &ResourceExplorer::setConfigForDataRequested);

    driver->chooseMenu("加载");
    rightClick(node("id-b"));
    EXPECT_TRUE(driver->menuTexts.contains("移动到目录"));
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads.takeFirst(), (QVariantList{"Motor", "id-b", ""}));
    driver->chooseMenu("加载片段");
    rightClick(node(segmentIds["稳态"]));
    EXPECT_EQ(loads.takeFirst(), (QVariantList{"Motor", segmentIds["稳态"], "id-a"}));
    for (const char* entry : {"叠加到对比", "替换为唯一波形", "设置对应配置", "删除"}) {
        driver->chooseMenu(entry);
        rightClick(node("id-c"));
    }
    EXPECT_EQ(overlays.takeFirst(), (QVariantList{"Motor", "id-c"}));
    EXPECT_EQ(replaces.takeFirst(), (QVariantList{"Motor", "id-c"}));
    EXPECT_EQ(configs.takeFirst(), (QVariantList{"Motor", "id-c"}));
    EXPECT_EQ(deletes.takeFirst(), (QVariantList{"Motor", "id-c"}));
    driver->chooseMenu("删除片段");
    rightClick(node(segmentIds["起动"]));
    EXPECT_EQ(segmentDeletes.takeFirst(), (QVariantList{"Motor", "id-a", segmentIds["起动"]}));

    // Two data sets selected (a folder in the selection does not count): the
    // counted entries act on them, whichever node was clicked.
    select({node("id-b"), node("id-d"), child(dataRoot(), "台架")});
    driver->chooseMenu("加载 (2个)");
    rightClick(node("mdf-1"));
    ASSERT_EQ(loads.size(), 2);
    EXPECT_EQ(loads.at(0).at(1).toString(), "id-b");
    EXPECT_EQ(loads.at(1).at(1).toString(), "id-d");
    loads.clear();
    driver->chooseMenu("删除 (2个)");
    rightClick(node("id-b"));
    EXPECT_EQ(batches.takeFirst(), (QVariantList{"Motor", QStringList({"id-b", "id-d"})}));
    // One other data set selected: "加载" takes it, the other entries the clicked one.
    select({node("id-d")});
    driver->chooseMenu("加载");
    rightClick(node("id-b"));
    EXPECT_EQ(loads.takeFirst().at(1).toString(), "id-d");
    driver->chooseMenu("叠加到对比");
    rightClick(node("id-b"));
    EXPECT_EQ(overlays.takeFirst().at(1).toString(), "id-b");
    select({});
    // Nothing of this touched a data file or a record.
    EXPECT_EQ(storedRecords(), QString("id-a=A@%1;id-b=@;id-c=显示名@;id-d=D@no-such-folder;mdf-1=peak_simple@\n台架")
                                   .arg(folderId));
    for (const char* name : {"A", "B", "C", "D"}) EXPECT_TRUE(QFileInfo::exists(QDir(dataDir).filePath(QString(name) + ".xcpdata")));
}

TEST_F(DataNodesTest, FoldersAreMadeFiledRenamedAndDeletedWithoutLosingData)
{
    buildDataSets();
    if (HasFatalFailure()) return;
    const QString records = QString("id-a=A@%1;id-b=@;id-c=显示名@;id-d=D@no-such-folder;mdf-1=peak_simple@").arg(folderId);
    QMap<QString, QByteArray> hashes;
    for (const QString& file : QDir(dataDir).entryList(QDir::Files)) hashes[file] = fileHash(QDir(dataDir).filePath(file));

    driver->chooseMenu("新建目录");
    driver->pickItem("  新目录二  ");
    rightClick(dataRoot());
    EXPECT_EQ(childTexts(dataRoot()).last(), "新目录二");
    EXPECT_EQ(storedRecords(), records + "\n台架;新目录二");
    QStandardItem* second = child(dataRoot(), "新目录二");
    const QString secondId = second->data(ItemRole::Id).toString();

    // Filing B and C into the new folder, then B back to the root.
    driver->chooseMenu("新目录二");
    rightClick(node("id-b"));
    driver->chooseMenu("新目录二");
    rightClick(node("id-c"));
    EXPECT_EQ(childTexts(child(dataRoot(), "新目录二")), QStringList({"B", "显示名"}));
    driver->chooseMenu("移到根目录");
    rightClick(node("id-b"));
    EXPECT_EQ(node("id-b")->parent(), dataRoot());
    EXPECT_EQ(storedRecords(), QString("id-a=A@%1;id-b=@;id-c=显示名@%2;id-d=D@no-such-folder;mdf-1=peak_simple@\n台架;新目录二")
                                   .arg(folderId, secondId));

    // "叠加全部到对比": the folder's data sets in row order.
    QSignalSpy overlays(explorer.get(), &ResourceExplorer::overlayProjectDataRequested);
    driver->chooseMenu("新目录二");
    rightClick(node("id-d"));
    driver->chooseMenu("叠加全部到对比");
    rightClick(child(dataRoot(), "新目录二"));
    ASSERT_EQ(overlays.size(), 2);
    EXPECT_EQ(overlays.at(0).at(1).toString(), "id-c");
    EXPECT_EQ(overlays.at(1).at(1).toString(), "id-d");

    // Renaming: blanks around the old name change nothing; a new name is stored trimmed.
    driver->chooseMenu("重命名");
    driver->pickItem(" 台架 ");
    rightClick(child(dataRoot(), "台架"));
    driver->chooseMenu("重命名");
    driver->pickItem(" 台架一 ");
    rightClick(child(dataRoot(), "台架"));
    EXPECT_NE(child(dataRoot(), "台架一"), nullptr);
    EXPECT_TRUE(storedRecords().endsWith("\n台架一;新目录二"));
    // The name of the folder beside it: refused, nothing changes.
    driver->chooseMenu("重命名");
    driver->pickItem("新目录二");
    driver->answerBox(QMessageBox::Ok);
    rightClick(child(dataRoot(), "台架一"));
    EXPECT_EQ(driver->shown.last(), "重命名目录|已有名为 \"新目录二\" 的目录，请使用其他名称。");
    EXPECT_NE(child(dataRoot(), "台架一"), nullptr);
    EXPECT_TRUE(storedRecords().endsWith("\n台架一;新目录二"));

    // Deleting asks; No keeps it. Yes moves its data sets, in order, after
    // the root's rows and forgets the folder; no data set and no file goes.
    driver->chooseMenu("删除目录");
    driver->answerBox(QMessageBox::No);
    rightClick(child(dataRoot(), "新目录二"));
    EXPECT_NE(child(dataRoot(), "新目录二"), nullptr);
    driver->chooseMenu("删除目录");
    driver->answerBox(QMessageBox::Yes);
    rightClick(child(dataRoot(), "新目录二"));
    EXPECT_EQ(driver->shown.last(), "删除目录|确定要删除目录 \"新目录二\" 吗？\n目录内的数据将移回上级根目录。");
    EXPECT_EQ(childTexts(dataRoot()), QStringList({"台架一", "peak_simple", "B", "显示名", "D"}));
    EXPECT_EQ(storedRecords(), QString("id-a=A@%1;id-b=@;id-c=显示名@;id-d=D@;mdf-1=peak_simple@\n台架一").arg(folderId));
    driver->chooseMenu("删除目录");
    driver->answerBox(QMessageBox::Yes);
    rightClick(child(dataRoot(), "台架一"));
    EXPECT_EQ(childTexts(dataRoot()), QStringList({"peak_simple", "B", "显示名", "D", "A"}));
    EXPECT_EQ(storedRecords(), QString("id-a=A@;id-b=@;id-c=显示名@;id-d=D@;mdf-1=peak_simple@"));
    EXPECT_EQ(project->dataManager()->getAllData().size(), 5);
    for (auto it = hashes.constBegin(); it != hashes.constEnd(); ++it)
        EXPECT_EQ(fileHash(QDir(dataDir).filePath(it.key())), it.value()) << it.key().toStdString();

    // Without folders a data set's menu has no "移动到目录".
    driver->dismissMenu();
    rightClick(node("id-b"));
    EXPECT_FALSE(driver->menuTexts.contains("移动到目录"));
    EXPECT_TRUE(driver->menuTexts.contains("重命名"));
}

// A data set is renamed in its record, in memory and in its .xcpdata file
// (an MDF4 file, another tool's, keeps its bytes); a name another data set
// of the project goes by, or one that is no file name, is refused with a
// box, and so is a rename the file cannot take. A segment is renamed in its
// data file, whose analysis section is rewritten. A rewrite that fails is
// reported and changes nothing: neither the file nor the segment nor the tree.
TEST_F(DataNodesTest, RenamesWriteTheRecordOrTheDataFile)
{
    buildDataSets();
    if (HasFatalFailure()) return;
    const auto nameInFile = [&](const QString& file) {
        XcpData data;
        return data.load(QDir(dataDir).filePath(file)) ? data.name() : QString("(unreadable)");
    };
    driver->chooseMenu("重命名");
    driver->pickItem("新名字");
    rightClick(node("id-d"));
    EXPECT_EQ(node("id-d")->text(), "新名字");
    EXPECT_TRUE(storedRecords().contains(";id-d=新名字@no-such-folder;"));
    EXPECT_EQ(project->dataManager()->getData("id-d")->name(), "新名字");
    EXPECT_EQ(nameInFile("D.xcpdata"), "新名字");
    const QByteArray mdfFile = fileHash(QDir(dataDir).filePath("peak_simple.mf4"));
    driver->chooseMenu("重命名");
    driver->pickItem("峰值");
    rightClick(node("mdf-1"));
    EXPECT_TRUE(storedRecords().contains(";mdf-1=峰值@"));
    EXPECT_EQ(project->dataManager()->getData("mdf-1")->name(), "峰值");
    EXPECT_EQ(fileHash(QDir(dataDir).filePath("peak_simple.mf4")), mdfFile);

    const QString before = storedRecords();
    struct Refused {
        const char* id;
        const char* name;
        QString box;
    };
    const Refused refused[] = {
        {"id-b", "显示名", "重命名|工程中已有名为 \"显示名\" 的数据，请使用其他名称。"}, // another's record name
        {"id-c", "B", "重命名|工程中已有名为 \"B\" 的数据，请使用其他名称。"},         // another's own name
        {"id-c", "a/b", "重命名|名称无效：名称不能包含路径分隔符 \"/\" 或 \"\\\""},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const QString shownBefore = node(r.id)->text();
        driver->chooseMenu("重命名");
        driver->pickItem(r.name);
        driver->answerBox(QMessageBox::Ok);
        rightClick(node(r.id));
        EXPECT_EQ(driver->shown.last(), r.box);
        EXPECT_EQ(node(r.id)->text(), shownBefore);
        EXPECT_EQ(storedRecords(), before);
    }
    {
        ReadOnlyFolder readOnly(dataDir);
        ASSERT_TRUE(readOnly.ok());
        driver->chooseMenu("重命名");
        driver->pickItem("写不进去");
        driver->answerBox(QMessageBox::Ok);
        rightClick(node("id-b"));
    }
    EXPECT_TRUE(driver->shown.last().startsWith("重命名|重命名失败: 无法写入数据文件")) << driver->shown.last().toStdString();
    EXPECT_EQ(node("id-b")->text(), "B");
    EXPECT_EQ(project->dataManager()->getData("id-b")->name(), "B");
    EXPECT_EQ(nameInFile("B.xcpdata"), "B");
    EXPECT_EQ(storedRecords(), before);

    const QString stable = segmentIds["稳态"];
    driver->chooseMenu("重命名");
    driver->pickItem("稳态运行");
    rightClick(node(stable));
    EXPECT_EQ(node(stable)->text(), "稳态运行");
    EXPECT_EQ(segmentsInFile("A"), QStringList({"起动", "稳态运行"}));
    const QByteArray written = fileHash(QDir(dataDir).filePath("A.xcpdata"));

    {
        ReadOnlyFolder readOnly(dataDir);
        ASSERT_TRUE(readOnly.ok());
        driver->chooseMenu("重命名");
        driver->pickItem("写不进去");
        driver->answerBox(QMessageBox::Ok);
        rightClick(node(stable));
    }
    EXPECT_TRUE(driver->shown.last().startsWith("错误|片段重命名失败")) << driver->shown.last().toStdString();
    EXPECT_EQ(node(stable)->text(), "稳态运行");
    EXPECT_EQ(fileHash(QDir(dataDir).filePath("A.xcpdata")), written);
    XcpData* a = project->dataManager()->getData("id-a");
    EXPECT_EQ(a->analysisConfig()->getAnnotationSegment(stable).name, "稳态运行");
    EXPECT_FALSE(a->isAnalysisDirty()) << "nothing is left pending that the file does not hold";

    // A segment of an MDF4 data set: the file is another tool's and is never
    // written; the rename is refused the same way.
    XcpData* mdf = project->dataManager()->getData("mdf-1");
    const QString segment = mdf->analysisConfig()->addAnnotationSegment("外部", 0, 1, QRectF(), {}, 0);
    explorer->addAnnotationSegmentNode("Motor", "外部", segment, "mdf-1");
    const QByteArray mdfBefore = fileHash(QDir(dataDir).filePath("peak_simple.mf4"));
    driver->chooseMenu("重命名");
    driver->pickItem("改");
    driver->answerBox(QMessageBox::Ok);
    // Segment ids are the data set's own: looked up below it.
    QStandardItem* external = explorer->findDataItemById(node("mdf-1"), segment);
    rightClick(external);
    EXPECT_EQ(explorer->findDataItemById(node("mdf-1"), segment)->text(), "外部");
    EXPECT_EQ(fileHash(QDir(dataDir).filePath("peak_simple.mf4")), mdfBefore);

    // A segment the configuration does not hold keeps its text.
    explorer->addAnnotationSegmentNode("Motor", "幽灵", "seg-ghost", "id-b");
    driver->chooseMenu("重命名");
    driver->pickItem("新");
    rightClick(node("seg-ghost"));
    EXPECT_EQ(node("seg-ghost")->text(), "幽灵");
}

} // namespace

// The data set in memory (state, flags, paths, the hardware-configuration
// reference, the analysis configuration it owns) and the project's registry
// of data sets.
#include "DataTestSupport.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace datatest;

namespace {

// Every test gets a fresh temporary directory and a project rooted at proj inside it, so files,
// nodes and registered data sets cannot leak between tests. Members are built in declaration
// order, and dir must stay above project because the project's root path comes from
// dir.filePath(). The fixture does not create the Data folder: tests that write there directly
// make it first, and one relies on its absence.
class XcpDataModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString dataDir() const { return dir.filePath(QStringLiteral("proj/Data")); }
    QTemporaryDir dir;
    TestProject project{dir.filePath(QStringLiteral("proj"))};
};

// Builds a project node as the registry reads it. The file name is relative to the project's Data
// folder, not a full path.
QVariantMap node(const QString& id, const QString& fileName)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("fileName"), fileName}};
}

} // namespace

TEST_F(XcpDataModelTest, ANewDataSetAndItsPaths)
{
    // The two clock readings bracket the constructor, so the default base time is proved to be the
    // creation moment in milliseconds without a fixed value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    XcpData data(&project);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // 38 characters is a UUID in braces: 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(data.id().size(), 38);
    EXPECT_TRUE(data.id().startsWith(QLatin1Char('{')));
    EXPECT_TRUE(data.name().isEmpty());
    EXPECT_EQ(data.type(), XcpDataType::Main);
    EXPECT_GE(data.baseTime(), before);
    EXPECT_LE(data.baseTime(), after);
    EXPECT_FALSE(data.isDirty());
    EXPECT_TRUE(data.header().isValid());
    EXPECT_EQ(data.fileVersion(), 0u);

    // Without an explicit path, the path is derived from the project's Data folder and the name.
    // An empty name therefore leaves only the extension.
    EXPECT_EQ(data.filePath(), dataDir() + QStringLiteral("/.xcpdata"));
    EXPECT_TRUE(QFileInfo(dataDir()).isDir());
    // Renaming moves the derived path and marks the set dirty. Once setFilePath() has been called,
    // the explicit path wins over the derived one.
    data.setName(QStringLiteral("run1"));
    EXPECT_TRUE(data.isDirty());
    EXPECT_EQ(data.filePath(), dataDir() + QStringLiteral("/run1.xcpdata"));
    data.setFilePath(dir.filePath(QStringLiteral("elsewhere.bin")));
    EXPECT_EQ(data.filePath(), dir.filePath(QStringLiteral("elsewhere.bin")));
    EXPECT_TRUE(XcpData().filePath().isEmpty()) << "no project, no path";

    // The set is still dirty from setName() here, so the last check shows that marking it as raw
    // data also clears that flag.
    data.setAsRawData();
    EXPECT_TRUE(data.isRawData());
    EXPECT_FALSE(data.canModify());
    EXPECT_FALSE(data.isDirty());
}

TEST_F(XcpDataModelTest, DefaultNamesAndBackups)
{
    EXPECT_TRUE(XcpData::generateDefaultName(XcpDataType::Main).startsWith(QStringLiteral("Main_")));
    EXPECT_TRUE(XcpData::generateDefaultName(XcpDataType::Detail).startsWith(QStringLiteral("Detail_")));
    // A type value other than Main and Detail gets an empty prefix, not an error. The 16
    // characters are two underscores, 8 date digits and 6 time digits.
    const QString other = XcpData::generateDefaultName(XcpDataType(7));
    EXPECT_TRUE(other.startsWith(QLatin1Char('_')));
    EXPECT_EQ(other.size(), 16); // "_yyyyMMdd_hhmmss"

    XcpData data;
    // With neither project nor explicit path there is nothing to copy, so backup() reports false
    // and the backup path stays empty.
    EXPECT_FALSE(data.backup());
    EXPECT_TRUE(data.backupFilePath().isEmpty());
    fillDataSet(data, 1, 1, 3);
    const QString path = dir.filePath(QStringLiteral("b.xcpdata"));
    data.setFilePath(path);
    ASSERT_TRUE(data.save());
    ASSERT_TRUE(data.backup());
    EXPECT_EQ(readAll(path + QStringLiteral(".backup")), readAll(path));
    // New contents make the saved file differ from the first backup, so a stale backup would fail
    // the comparison below.
    fillDataSet(data, 2, 1, 3);
    ASSERT_TRUE(data.save());
    ASSERT_TRUE(data.backup()) << "a second backup replaces the first";
    EXPECT_EQ(readAll(path + QStringLiteral(".backup")), readAll(path));
    // Keeps the good bytes before the file is overwritten. After restore() they can only have come
    // from the backup, which the line above showed to be identical.
    const QByteArray second = readAll(path);
    ASSERT_TRUE(writeAll(path, "broken"));
    ASSERT_TRUE(data.restore());
    EXPECT_EQ(readAll(path), second);
}

TEST_F(XcpDataModelTest, HardwareReferenceComesFromTheProject)
{
    LogCapture log;
    XcpData lonely;
    lonely.syncHardwareConfigFromProject();
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpData::syncHardwareConfigFromProject] No associated project")));

    XcpData data(&project);
    // A project without a reference leaves the data set untouched: no configuration and no dirty
    // flag, only a log message.
    data.syncHardwareConfigFromProject();
    EXPECT_TRUE(log.contains(QStringLiteral("Project has no hardware config reference")));
    EXPECT_FALSE(data.hasHardwareConfig());
    EXPECT_FALSE(data.isDirty());

    project.hardware = HardwareConfigReference{QStringLiteral("hw-7"), QStringLiteral("驱动板"), QStringLiteral("a.hwcfg")};
    // The version is this update time as yyyyMMdd_hhmmss, so 1 March 2025 at 14:25:30 becomes
    // 20250301_142530.
    project.hardwareUpdatedAt = QDateTime(QDate(2025, 3, 1), QTime(14, 25, 30));
    data.syncHardwareConfigFromProject();
    EXPECT_TRUE(data.hasHardwareConfig());
    EXPECT_EQ(data.hardwareConfigId(), QStringLiteral("hw-7"));
    EXPECT_EQ(data.hardwareConfigName(), QStringLiteral("驱动板"));
    EXPECT_EQ(data.hardwareConfigVersion(), QStringLiteral("20250301_142530"));
    EXPECT_TRUE(data.isDirty());
    EXPECT_TRUE(log.contains(QStringLiteral("Synced hardware config: 驱动板 (ID: hw-7)")));

    project.hardwareUpdatedAt = QDateTime(); // the configuration cannot be found: now
    data.syncHardwareConfigFromProject();
    // Only the 8 date digits are compared, because the time part is taken from the clock during
    // the sync.
    EXPECT_EQ(data.hardwareConfigVersion().left(8), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
}

TEST_F(XcpDataModelTest, TheAnalysisConfigurationBelongsToTheDataSet)
{
    XcpData data;
    data.setFilePath(QStringLiteral("/x/y.xcpdata"));
    // Has to be asked before analysisConfig(), which creates the configuration on first access and
    // fills in the data set's id and path. Later calls return the same object.
    EXPECT_FALSE(data.hasAnalysisConfig());
    AnalysisConfig* config = data.analysisConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->parent(), &data);
    EXPECT_EQ(config->sourceDataId(), data.id());
    EXPECT_EQ(config->sourceFilePath(), QStringLiteral("/x/y.xcpdata"));
    EXPECT_TRUE(data.isAnalysisConfigLoaded());
    EXPECT_EQ(data.analysisConfig(), config);

    // The data set's analysis flag follows the configuration's own dirty flag, both when an edit
    // sets it and when setDirty(false) clears it.
    config->addAnnotationPoint(1, QString(), Qt::red);
    EXPECT_TRUE(data.isAnalysisDirty());
    config->setDirty(false);
    EXPECT_FALSE(data.isAnalysisDirty());

    // QPointer turns null when its object is destroyed. Its being null straight after the clear
    // shows an immediate deletion, so the raw config pointer must not be used from here on.
    QPointer<AnalysisConfig> watched(config);
    data.clearAnalysisConfig();
    EXPECT_TRUE(watched.isNull());
    EXPECT_FALSE(data.isAnalysisConfigLoaded());
    EXPECT_FALSE(data.isAnalysisDirty());
}

TEST_F(XcpDataModelTest, RegistryLoadsTheProjectsNodesUnderTheNodesIds)
{
    XcpDataManager manager(&project);
    manager.loadAllData(false);
    EXPECT_TRUE(manager.getAllData().isEmpty()) << "no Data folder";

    QDir().mkpath(dataDir());
    for (int seq : {1, 2}) {
        XcpData data;
        fillDataSet(data, seq, 1, 4);
        // Gives the two files different types, so that the look-up by type further down has
        // exactly one match.
        data.setType(seq == 2 ? XcpDataType::Detail : XcpDataType::Main);
        data.setFilePath(dataDir() + QStringLiteral("/f%1.xcpdata").arg(seq));
        ASSERT_TRUE(data.save());
    }
    ASSERT_TRUE(writeAll(dataDir() + QStringLiteral("/broken.xcpdata"), "not a data set"));
    // Ids run against file order: {b} names f1 and {a} names f2, which exposes both the sorting
    // and the use of node ids. The missing and broken files make up the 2 failures; the node with
    // an empty id is skipped and counted neither as loaded nor as failed.
    project.nodes = {node(QStringLiteral("{b}"), QStringLiteral("f1.xcpdata")), node(QStringLiteral("{a}"), QStringLiteral("f2.xcpdata")),
                     node(QStringLiteral("{c}"), QStringLiteral("missing.xcpdata")), node(QStringLiteral("{d}"), QStringLiteral("broken.xcpdata")),
                     node(QString(), QStringLiteral("f1.xcpdata"))};
    LogCapture log;
    manager.loadAllData(false);
    ASSERT_EQ(manager.getAllData().size(), 2);
    EXPECT_EQ(manager.getAllData().first()->id(), QStringLiteral("{a}")) << "in id order";
    EXPECT_EQ(manager.getData(QStringLiteral("{b}"))->name(), QStringLiteral("seq_1"));
    EXPECT_TRUE(manager.getData(QStringLiteral("{b}"))->isFullDataLoaded());
    EXPECT_EQ(manager.getDataByType(XcpDataType::Detail).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataManager] 数据文件不存在: missing.xcpdata")));
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataManager] 加载失败: broken.xcpdata")));
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataManager] 加载完成: 2 个成功, 2 个失败")));

    QPointer<XcpData> old(manager.getData(QStringLiteral("{a}")));
    // True loads without the full data, false loads everything. Pointers obtained from the
    // registry before a reload are dangling afterwards; the same id must be looked up again.
    manager.loadAllData(true);
    EXPECT_TRUE(old.isNull()) << "a reload deletes what was registered";
    EXPECT_FALSE(manager.getData(QStringLiteral("{a}"))->isFullDataLoaded());
}

TEST_F(XcpDataModelTest, RegistryAddRemoveAndLoadFromFile)
{
    XcpDataManager manager(&project);
    // A null pointer is tolerated and registers nothing.
    manager.addData(nullptr);
    auto* first = new XcpData;
    first->setId(QStringLiteral("{same}"));
    // The manager is this one's parent, while the first has none. Adding under a taken id replaces
    // the entry without deleting the earlier object; otherwise the delete below would free it
    // twice.
    auto* second = new XcpData(nullptr, &manager);
    second->setId(QStringLiteral("{same}"));
    manager.addData(first);
    manager.addData(second);
    EXPECT_EQ(manager.getData(QStringLiteral("{same}")), second);
    delete first; // overwritten in the registry, so the caller owns it again

    QPointer<XcpData> watched(second);
    // Removing an unknown id leaves the registered set alone; removing a known one deletes the
    // object at once.
    manager.removeData(QStringLiteral("{unknown}"));
    manager.removeData(QStringLiteral("{same}"));
    EXPECT_TRUE(watched.isNull());

    XcpData source;
    fillDataSet(source, 3, 1, 2);
    const QString path = dir.filePath(QStringLiteral("x.xcpdata"));
    source.setFilePath(path);
    ASSERT_TRUE(source.save());
    // Here the id stored in the file is used, unlike loadAllData(), which registers under the
    // node's id.
    XcpData* loaded = manager.loadDataFromFile(path, false);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->id(), source.id());
    EXPECT_EQ(manager.loadDataFromFile(path, false), loaded) << "an id already registered gives the registered data set";
    EXPECT_EQ(manager.loadDataFromFile(dir.filePath(QStringLiteral("none.xcpdata")), false), nullptr);
}

TEST_F(XcpDataModelTest, SaveAllDataWritesOnlyWhatChanged)
{
    XcpDataManager manager(&project);
    QDir().mkpath(dataDir());
    QStringList paths;
    for (int seq : {1, 2, 3}) {
        auto* data = new XcpData(&project, &manager);
        fillDataSet(*data, seq, 1, 2);
        data->setFilePath(dataDir() + QStringLiteral("/s%1.xcpdata").arg(seq));
        // Saving before registration leaves each set clean, so only the edits made below can
        // trigger a write.
        ASSERT_TRUE(data->save());
        manager.addData(data);
        paths << data->filePath();
    }
    QList<QByteArray> before;
    for (const QString& path : paths)
        before << readAll(path);
    // The registry returns sets in id order, while paths follows seq. The indices agree only as
    // long as the ids given by fillDataSet() sort in seq order.
    QList<XcpData*> all = manager.getAllData();
    all[0]->setName(QStringLiteral("renamed"));                                 // metadata: whole save
    all[1]->analysisConfig()->addAnnotationPoint(1, QStringLiteral("x"), Qt::red); // analysis: section rewrite
    all[0]->analysisConfig()->addAnnotationPoint(2, QStringLiteral("y"), Qt::red); // both: one save clears both
    manager.saveAllData();
    EXPECT_FALSE(all[0]->isDirty());
    EXPECT_FALSE(all[0]->isAnalysisDirty());
    EXPECT_FALSE(all[1]->isAnalysisDirty());
    EXPECT_NE(readAll(paths[0]), before[0]);
    EXPECT_NE(readAll(paths[1]), before[1]);
    // The third set was not edited, so its file must stay byte for byte the same.
    EXPECT_EQ(readAll(paths[2]), before[2]);
    // Reads the first file into a separate object to prove that the rename and the annotation both
    // reached the disk in the single save.
    XcpData back;
    ASSERT_TRUE(back.load(paths[0]));
    EXPECT_EQ(back.name(), QStringLiteral("renamed"));
    EXPECT_EQ(back.analysisConfig()->annotationPointCount(), 1);
}

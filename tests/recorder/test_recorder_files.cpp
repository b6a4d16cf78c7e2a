// Temporary recordings on real files: the recording's times placed by the
// target's clock, its index file (golden), copies into the project as
// .xcpdata and as real MDF4 read back with equal values and times, an edited
// index that names files outside the folder, a damaged index, a full disk,
// and writers killed in the middle of a save.
#include "GoldenFile.h"
#include "TestSupport.h"
#include "RecorderTestSupport.h"
#include "TempProject.h"
#include "data/XcpData.h"
#include "project/Project.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>

namespace {

const QStringList kChannels{QStringLiteral("speed"), QStringLiteral("current"), QStringLiteral("voltage")};
const QDateTime kTrigger = QDateTime::fromMSecsSinceEpoch(1765700000123);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecorderFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(project.ok()); }
    QString tempDir() const { return QDir(project.dataDir()).filePath(".temp/recorder"); }

    testsupport::TempProject project;
};

TEST_F(RecorderFiles, SamplesArePlacedByTheTargetClockAndTheIndexIsWritten)
{
    RecorderTempDataManager manager(project.project());
    QSignalSpy created(&manager, &RecorderTempDataManager::tempDataCreated);
    // A channel the configuration names but the upload lacks stays, empty;
    // an uploaded channel the configuration does not name is dropped.
    RecordingResult result = rectest::capture(kChannels, 25, 100, 7, kTrigger);
    result.channelData.insert("stray", {{0.0, 1.0}});
    const TempDataItem item = manager.createTempData(result, rectest::infos(kChannels + QStringList{"silent"}));
    ASSERT_FALSE(item.id.isEmpty()) << manager.lastError().toStdString();
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(item.tempFilePath, QDir(tempDir()).filePath(item.id + ".xcpdata"));
    EXPECT_EQ(item.variableCount, 4);
    EXPECT_TRUE(item.name.startsWith("Recorder_"));

    XcpData data;
    ASSERT_TRUE(data.load(item.tempFilePath));
    const QMap<QString, XcpChannelData> channels = data.channelData();
    EXPECT_EQ(channels.keys(), (QStringList{"current", "silent", "speed", "voltage"}));
    EXPECT_TRUE(channels.value("silent").points.isEmpty());
    const QVector<XcpDataPoint> points = channels.value("current").points;
    ASSERT_EQ(points.size(), 25);
    const double trigger = double(kTrigger.toMSecsSinceEpoch());
    for (int k = 0; k < points.size(); ++k) {
        EXPECT_EQ(points[k].time, trigger + double((k - 7) * 100) / 1000.0) << k;
        EXPECT_EQ(points[k].value, 1000.0 + k);
    }
    EXPECT_EQ(points[7].time, trigger) << "the trigger sample at the trigger time";
    EXPECT_NE(points[0].time, points[1].time) << "100 us apart, never rounded together";
    EXPECT_EQ(data.baseTime(), qint64(std::floor(points[0].time)));

    const QString index = QDir(tempDir()).filePath("temp_data_index.json");
    EXPECT_TRUE(testsupport::matchesGolden(index, QStringLiteral(RECORDER_GOLDEN_DIR "/temp_data_index.json"),
                                           {{item.id, "<ID>"},
                                            {item.name, "<NAME>"},
                                            {item.recordTime.toString(Qt::ISODate), "<TIME>"},
                                            {tempDir(), "<TEMP>"}}));
}

TEST_F(RecorderFiles, CopiesIntoTheProjectReadBackAsRecorded)
{
    RecorderTempDataManager manager(project.project());
    const TempDataItem item = manager.createTempData(rectest::capture(kChannels, 200, 300, 50, kTrigger),
                                                     rectest::infos(kChannels));
    ASSERT_FALSE(item.id.isEmpty());
    XcpData recorded;
    ASSERT_TRUE(recorded.load(item.tempFilePath));

    struct Case {
        const char* format;
        const char* name;
        const char* file;
        bool mdf;
    } const cases[] = {
        {"xcpdata", "run.a", "run.a.xcpdata", false},
        {"xcpdata", "run.a", "run.a_001.xcpdata", false},
        {"mdf4", "  ", nullptr, true}, // blank: the recording's own name
        {"mdf4", "run.a", "run.a.mf4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QSignalSpy saved(&manager, &RecorderTempDataManager::tempDataSaved);
        ASSERT_TRUE(manager.saveToProject(item.id, c.format, c.name)) << manager.lastError().toStdString();
        const QString file = c.file ? QString(c.file) : item.name + ".mf4";
        const QString path = QDir(project.dataDir()).filePath(file);
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_EQ(readAll(path).left(4) == "MDF ", c.mdf) << "real MDF4, not the own layout under .mf4";
        ASSERT_EQ(saved.count(), 1);
        const QString newId = saved.first().at(1).toString();
        EXPECT_TRUE(newId.startsWith('{'));
        bool noted = false;
        for (const QVariantMap& node : project.project()->dataNodes())
            noted = noted || (node.value("id").toString() == newId && node.value("fileName").toString() == file);
        EXPECT_TRUE(noted);

        XcpData copy;
        ASSERT_TRUE(copy.load(path));
        for (const QString& channel : kChannels) {
            const QVector<XcpDataPoint> a = recorded.channelData().value(channel).points;
            const QVector<XcpDataPoint> b = copy.channelData().value(channel).points;
            ASSERT_EQ(a.size(), b.size()) << channel.toStdString();
            for (int k = 0; k < a.size(); ++k) {
                EXPECT_EQ(a[k].value, b[k].value);
                EXPECT_NEAR(a[k].time, b[k].time, 1e-6) << "absolute milliseconds";
            }
        }
    }
    EXPECT_TRUE(manager.getTempDataItem(item.id)->isSaved);
    // A recording whose file no longer reads is never copied as if it were one.
    {
        QFile damaged(item.tempFilePath);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("XCPD garbage");
    }
    EXPECT_FALSE(manager.saveToProject(item.id, "xcpdata", "damaged"));
    EXPECT_FALSE(QFile::exists(QDir(project.dataDir()).filePath("damaged.xcpdata")));
    // A name that would leave the data folder is refused.
    EXPECT_FALSE(manager.saveToProject(item.id, "xcpdata", "../escape"));
    EXPECT_FALSE(QFile::exists(QDir(project.dataDir()).filePath("../escape.xcpdata")));
}

TEST_F(RecorderFiles, AnEditedIndexNeverReachesOutsideTheFolder)
{
    QString goodId;
    {
        RecorderTempDataManager manager(project.project());
        goodId = manager.createTempData(rectest::capture(kChannels, 5, 100, 1, kTrigger), rectest::infos(kChannels)).id;
        ASSERT_FALSE(goodId.isEmpty());
    }
    // Victims outside the folder, one of them named like a recording.
    const QString victimId = QStringLiteral("0c3f7f1e-2b5a-4c1d-9e8f-1234567890ab");
    const QString victims[] = {QDir(project.root()).filePath("victim.xcpdata"),
                               QDir(project.dataDir()).filePath(victimId + ".xcpdata")};
    for (const QString& victim : victims) {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString indexPath = QDir(tempDir()).filePath("temp_data_index.json");
    QJsonArray entries = QJsonDocument::fromJson(readAll(indexPath)).array();
    ASSERT_EQ(entries.size(), 1);
    QJsonObject good = entries[0].toObject();
    good["tempFilePath"] = victims[0]; // the path is not what is deleted
    entries[0] = good;
    entries.append(QJsonObject{{"id", "../../victim"}, {"name", "x"}, {"tempFilePath", victims[0]}});
    entries.append(QJsonObject{{"id", victimId}, {"name", "y"}, {"tempFilePath", victims[1]}});
    {
        QFile file(indexPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(entries).toJson());
    }

    RecorderTempDataManager manager(project.project());
    const QList<TempDataItem> list = manager.getTempDataList();
    ASSERT_EQ(list.size(), 1) << "only the recording of the folder";
    EXPECT_EQ(list[0].id, goodId);
    EXPECT_EQ(list[0].tempFilePath, QDir(tempDir()).filePath(goodId + ".xcpdata"));
    EXPECT_FALSE(manager.deleteTempData("../../victim"));
    EXPECT_FALSE(manager.deleteTempData(victimId));
    EXPECT_TRUE(manager.deleteTempData(goodId));
    EXPECT_FALSE(QFile::exists(QDir(tempDir()).filePath(goodId + ".xcpdata")));
    for (const QString& victim : victims) EXPECT_EQ(readAll(victim), "keep me") << victim.toStdString();
}

// A list rebuilt from the recordings' files shows each one's 数据时长 as the
// capture showed it: its samples times the period it was recorded with
// (1,000 samples at 100 us are 100ms, never the 99.9 ms from the first to
// the last sample).
TEST_F(RecorderFiles, ADamagedIndexIsRebuiltFromTheRecordings)
{
    struct Case {
        int samples;
        int periodUs;
        const char* shown;
    } const cases[] = {{1000, 100, "100ms"}, {501, 100, "50ms"}, {10, 500, "5ms"}, {2400, 500, "1.20s"},
                       // A period of a millisecond or more: the span from the first to the
                       // last sample is a whole period short (99 ms, 195 ms).
                       {100, 1000, "100ms"}, {40, 5000, "200ms"}};
    QStringList names;
    QMap<QString, QString> durations; // name -> 数据时长 as shown
    {
        RecorderTempDataManager manager(project.project());
        for (const Case& c : cases) {
            RecordingResult result = rectest::capture(kChannels, c.samples, c.periodUs, 2, kTrigger);
            result.durationMs = std::llround(c.samples * c.periodUs / 1000.0);
            const QString name = manager.createTempData(result, rectest::infos(kChannels)).name;
            names << name;
            durations.insert(name, c.shown);
        }
    }
    const QString indexPath = QDir(tempDir()).filePath("temp_data_index.json");
    {
        QFile file(indexPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[{\"id\": \"broken");
    }
    RecorderTempDataManager manager(project.project());
    QStringList found;
    for (const TempDataItem& item : manager.getTempDataList()) {
        found << item.name;
        EXPECT_EQ(item.variableCount, 3);
    }
    found.sort();
    names.sort();
    EXPECT_EQ(found, names);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(indexPath)).array().size(), 6) << "the index is whole again";

    // The Recorder list as the dock shows it.
    RecorderWindow window;
    window.setTempDataManager(&manager);
    QTableWidget* table = window.dataTable();
    ASSERT_EQ(table->rowCount(), 6);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString id = table->item(row, RecorderWindow::ColIndex)->data(Qt::UserRole).toString();
        const QString name = manager.getTempDataItem(id)->name;
        EXPECT_EQ(table->item(row, RecorderWindow::ColDuration)->text(), durations.value(name)) << name.toStdString();
    }
    window.setTempDataManager(nullptr);
}

TEST_F(RecorderFiles, AFullDiskIsReportedAndTheOldIndexStays)
{
    RecorderTempDataManager manager(project.project());
    for (int i = 0; i < 12; ++i)
        ASSERT_FALSE(manager.createTempData(rectest::capture(kChannels, 2, 100, 1, kTrigger), rectest::infos(kChannels)).id.isEmpty());
    const QString indexPath = QDir(tempDir()).filePath("temp_data_index.json");
    const QByteArray before = readAll(indexPath);
    ASSERT_GT(before.size(), 3000);

    struct Case {
        const char* what;
        rlim_t limit;
        int samples;
    } const cases[] = {{"the recording's file", 2048, 2000}, {"the index", 3000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy errors(&manager, &RecorderTempDataManager::errorOccurred);
        const RecordingResult result = rectest::capture(kChannels, c.samples, 100, 1, kTrigger);
        rectest::withFileSizeLimit(c.limit, [&] {
            manager.createTempData(result, rectest::infos(kChannels));
            return true;
        });
        ASSERT_GE(errors.count(), 1) << "reported";
        EXPECT_EQ(readAll(indexPath), before) << "the old index is intact";
    }
}

// Writers killed at every point of a save: the test kills two after they
// reported recordings (somewhere in the next one), and two kill themselves
// exactly before and after a recording's file is put in place (before: the
// save is cut short; after: the index never names it). At the
// next start the folder and the index agree: every recording in the folder
// is listed, every one a writer reported among them, and nothing else of
// the killed saves is left.
TEST_F(RecorderFiles, KilledWritersLeaveNothingUnlistedAfterTheNextStart)
{
    const QString folder = QDir(project.root()).filePath("killed");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Run {
        QStringList extra;
        int reported; // recordings to see before the kill; 0: it kills itself
    } const runs[] = {{{}, 2}, {{}, 3}, {{"--die", "before"}, 0}, {{"--die", "after"}, 0}};
    QSet<QString> reported;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.extra.join(' ').toStdString());
        QByteArray out;
        ASSERT_TRUE(testsupport::killAfterLines(testsupport::binDir() + "/recorder_temp_writer", QStringList{folder} + run.extra,
                                                run.reported, &out))
            << out.constData();
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("created "))
                reported.insert(QString::fromLatin1(line.mid(8)));
        }
    }

    RecorderTempDataManager::setTemporaryRootOverride(folder);
    QSet<QString> listed;
    {
        RecorderTempDataManager manager(nullptr);
        for (const TempDataItem& item : manager.getTempDataList())
            listed.insert(item.id);
    }
    RecorderTempDataManager::setTemporaryRootOverride(QString());
    QSet<QString> onDisk;
    QStringList others;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(".xcpdata") && RecorderTempDataManager::isRecordingId(name.left(36)) && name.size() == 44)
            onDisk.insert(name.left(36));
        else if (!name.startsWith("temp_data_index.json"))
            others << name;
    }
    EXPECT_TRUE(others.isEmpty()) << others.join(", ").toStdString();
    EXPECT_EQ(listed, onDisk);
    EXPECT_TRUE(listed.contains(reported)) << "every recording a writer reported is listed";
    EXPECT_GT(listed.size(), reported.size()) << "the one whose index entry never got written is listed too";
    EXPECT_EQ(QJsonDocument::fromJson(readAll(QDir(folder).filePath("temp_data_index.json"))).array().size(), listed.size());
}

} // namespace

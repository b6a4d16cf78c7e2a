// The MDF4 file facade on real files: what it saves is an MDF4 file that the
// library and the import read, what it opens holds the file's channels, and
// its refusals say why and change nothing.
#include "Mdf4IoSupport.h"
#include "data/AnalysisConfig.h"
#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"
#include "mdf4/mdfaccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mdf4io;

namespace {

// The files of a folder beside the backups of the side file.
QStringList dataFilesIn(const QString& dir)
{
    QStringList files = filesIn(dir);
    files.removeAll(QStringLiteral(".backup"));
    return files;
}

class Mdf4File : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // A file of three channels: two on one time axis, one on another.
    bool writeSample(const QString& file, const QDateTime& start)
    {
        Mdf4DataFile facade;
        Mdf4CreateInfo info;
        info.author = QStringLiteral("张工");
        info.creationTime = start;
        return facade.create(file, info) && facade.addChannel("Id", {}) && facade.addChannel("Iq", {})
               && facade.addChannel("温度", {}) && facade.writeChannelData("Id", {0, 0.5, 1}, {1, -2, 3})
               && facade.writeChannelData("Iq", {0, 0.5, 1}, {4, 5, 6})
               && facade.writeChannelData("温度", {0, 250}, {20.5, 21})
               && facade.writeAnalysisConfig({{"analyses", QJsonArray()}}) && facade.save();
    }

    QTemporaryDir dir;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1717072432778);
};

TEST_F(Mdf4File, SavesAFileThatOpensWithItsChannelsAndTheImportReads)
{
    const QString file = path("sub/run.mf4");
    ASSERT_TRUE(writeSample(file, start));
    EXPECT_TRUE(Mdf4DataFile::isValidMdf4File(file));
    EXPECT_EQ(dataFilesIn(path("sub")), (QStringList{"run.mf4", "run.mf4.json"}));

    Mdf4DataFile reopened;
    ASSERT_TRUE(reopened.open(file, Mdf4OpenMode::ReadOnly));
    EXPECT_TRUE(reopened.isReadOnly());
    EXPECT_EQ(reopened.channelNames(), (QStringList{"Id", "Iq", "温度"}));
    EXPECT_EQ(reopened.creationTime(), start);
    EXPECT_EQ(reopened.channelInfo("Id").dataType, QStringLiteral("float64"));
    QVector<double> t, v;
    ASSERT_TRUE(reopened.readChannelData("Id", t, v));
    EXPECT_EQ(t, (QVector<double>{0, 0.5, 1}));
    EXPECT_EQ(v, (QVector<double>{1, -2, 3}));
    ASSERT_TRUE(reopened.readChannelData("温度", t, v));
    EXPECT_EQ(t, (QVector<double>{0, 250}));
    EXPECT_EQ(v, (QVector<double>{20.5, 21}));
    EXPECT_DOUBLE_EQ(reopened.durationMs(), 1.0); // of "Id", the first name
    EXPECT_TRUE(reopened.hasAnalysisConfig());
    EXPECT_TRUE(reopened.readAnalysisConfig().contains("analyses"));

    // A read-only facade refuses to write and to save.
    QSignalSpy errors(&reopened, &Mdf4DataFile::errorOccurred);
    EXPECT_FALSE(reopened.save());
    EXPECT_FALSE(reopened.addChannel("x", {}));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("文件以只读模式打开，无法保存"));
    EXPECT_EQ(errors[1][0].toString(), QStringLiteral("文件以只读模式打开"));

    // Other tools see one group per time axis; the import sees absolute times.
    _TMdfFile* mdf = mdfOpenFile(file.toUtf8().constData());
    ASSERT_NE(mdf, nullptr);
    EXPECT_EQ(mdfGetDataGroupCount(mdf), 2);
    mdfCloseFile(mdf);
    XcpData imported;
    ASSERT_TRUE(imported.load(file));
    EXPECT_EQ(imported.baseTime(), start.toMSecsSinceEpoch());
    EXPECT_EQ(imported.channelData()["温度"].points[1].time, double(start.toMSecsSinceEpoch()) + 250);
}

TEST_F(Mdf4File, OpensThePublicFilesWithTheirSamples)
{
    Mdf4DataFile facade;
    ASSERT_TRUE(facade.open(QStringLiteral(MDF4_TESTDATA_DIR "/peak_asammdf_dimensional_demo.mf4"), Mdf4OpenMode::ReadOnly));
    EXPECT_EQ(facade.channelCount(), 10);
    EXPECT_FALSE(facade.hasChannel("time"));
    QVector<double> t, v;
    ASSERT_TRUE(facade.readChannelData("Channel_linear_conversion", t, v));
    ASSERT_EQ(t.size(), 100);
    EXPECT_EQ(v, QVector<double>(100, 1.5));
    // Times from the start's whole millisecond (the start is ...778.904064 ms).
    EXPECT_NEAR(t[0], 0.904064, 1e-9);
    EXPECT_NEAR(t[99] - t[0], 99000.0, 1e-6);
    EXPECT_EQ(facade.creationTime().toMSecsSinceEpoch(), 1717072432778);
    // A channel the library cannot read is listed without data.
    ASSERT_TRUE(facade.readChannelData("Channel_string", t, v));
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(v.isEmpty());
    EXPECT_DOUBLE_EQ(facade.durationMs(), 99000.0); // channels without data do not count
}

TEST_F(Mdf4File, RewritesAFileOpenedForWritingInPlace)
{
    const QString file = path("run.mf4");
    ASSERT_TRUE(writeSample(file, start));
    {
        Mdf4DataFile facade;
        ASSERT_TRUE(facade.open(file, Mdf4OpenMode::ReadWrite));
        ASSERT_TRUE(facade.writeChannelData("Iq", {0, 1}, {-7, -8}));
        ASSERT_TRUE(facade.addChannel("empty", {})); // described, no samples yet
        ASSERT_TRUE(facade.removeAnalysisConfig());
        ASSERT_TRUE(facade.save());
    }
    EXPECT_EQ(dataFilesIn(dir.path()), (QStringList{"run.mf4", "run.mf4.json"}));
    Mdf4DataFile reopened;
    ASSERT_TRUE(reopened.open(file, Mdf4OpenMode::ReadOnly));
    QVector<double> t, v;
    ASSERT_TRUE(reopened.readChannelData("Iq", t, v));
    EXPECT_EQ(v, (QVector<double>{-7, -8}));
    ASSERT_TRUE(reopened.readChannelData("Id", t, v));
    EXPECT_EQ(v, (QVector<double>{1, -2, 3}));
    ASSERT_TRUE(reopened.readChannelData("empty", t, v));
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(reopened.creationTime(), start);
    // The removed configuration stays removed (its backups do not bring it back).
    EXPECT_FALSE(reopened.hasAnalysisConfig());
}

// A file made here takes no file that is there unless the caller has the
// user's yes; a file opened for writing is replaced only as it was read,
// and its side file goes with it (a stray side file is never taken for a
// new file's): each refusal writes neither file and says why.
TEST_F(Mdf4File, ReplacesAFileOnlyAsOpenedOrWithTheUsersYes)
{
    const QString file = path("run.mf4");
    ASSERT_TRUE(writeSample(file, start));
    const QByteArray first = fileBytes(file);
    const QByteArray firstSide = fileBytes(file + ".json");

    Mdf4DataFile again;
    QSignalSpy errors(&again, &Mdf4DataFile::errorOccurred);
    ASSERT_TRUE(again.create(file, {}));
    ASSERT_TRUE(again.addChannel("x", {}));
    ASSERT_TRUE(again.writeChannelData("x", {0, 1}, {1, 2}));
    EXPECT_FALSE(again.save());
    EXPECT_EQ(again.lastWrite().problem, userfile::Problem::Exists);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral("保存MDF4文件失败: 文件已存在"))) << errors[0][0].toString().toStdString();
    EXPECT_EQ(fileBytes(file), first);
    again.close();

    // Opened for writing, then replaced by another program: refused.
    Mdf4DataFile opened;
    ASSERT_TRUE(opened.open(file, Mdf4OpenMode::ReadWrite));
    ASSERT_TRUE(opened.writeChannelData("Iq", {0, 1}, {-7, -8}));
    ASSERT_TRUE(writeSample(path("other.mf4"), start.addSecs(60)));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(path("other.mf4"), file));
    const QByteArray replaced = fileBytes(file);
    EXPECT_FALSE(opened.save());
    EXPECT_EQ(opened.lastWrite().problem, userfile::Problem::Changed);
    EXPECT_EQ(fileBytes(file), replaced);
    EXPECT_EQ(fileBytes(file + ".json"), firstSide);
    opened.close();

    // With the user's yes the file there is replaced, its side file too.
    Mdf4DataFile confirmed;
    ASSERT_TRUE(confirmed.create(file, {}, userfile::Leave::confirmed()));
    ASSERT_TRUE(confirmed.addChannel("x", {}));
    ASSERT_TRUE(confirmed.writeChannelData("x", {0, 1}, {1, 2}));
    ASSERT_TRUE(confirmed.writeAnalysisConfig({{"note", "mine"}}));
    ASSERT_TRUE(confirmed.save());
    confirmed.close();
    Mdf4DataFile back;
    ASSERT_TRUE(back.open(file, Mdf4OpenMode::ReadOnly));
    EXPECT_EQ(back.channelNames(), QStringList{"x"});
    EXPECT_EQ(back.readAnalysisConfig().value("note").toString(), QStringLiteral("mine"));

    // A new file beside a stray side file of its name: neither is written.
    const QString fresh = path("fresh.mf4");
    {
        QFile stray(fresh + ".json");
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("{\"the user's\": 1}");
    }
    Mdf4DataFile beside;
    ASSERT_TRUE(beside.create(fresh, {}));
    ASSERT_TRUE(beside.addChannel("x", {}));
    ASSERT_TRUE(beside.writeChannelData("x", {0, 1}, {1, 2}));
    ASSERT_TRUE(beside.writeAnalysisConfig({{"note", "new"}}));
    EXPECT_FALSE(beside.save());
    EXPECT_EQ(beside.lastWrite().problem, userfile::Problem::Exists);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(fileBytes(fresh + ".json"), QByteArray("{\"the user's\": 1}"));
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith('.') || name.endsWith(".tmp")) << "left behind: " << name.toStdString();
}

TEST_F(Mdf4File, DerivesAnAnalysisVersionWithTheSourcesChannelsAndStart)
{
    const QString source = path("run.mf4");
    ASSERT_TRUE(writeSample(source, start));
    const QString target = path("run_analysis.mf4");
    ASSERT_TRUE(Mdf4DataFile::createAnalysisVersion(source, target, {{"note", "k1"}}));
    Mdf4DataFile version;
    ASSERT_TRUE(version.open(target, Mdf4OpenMode::ReadOnly));
    EXPECT_EQ(version.channelNames(), (QStringList{"Id", "Iq", "温度"}));
    EXPECT_EQ(version.creationTime(), start);
    QVector<double> t, v;
    ASSERT_TRUE(version.readChannelData("温度", t, v));
    EXPECT_EQ(t, (QVector<double>{0, 250}));
    EXPECT_EQ(version.readAnalysisConfig().value("note").toString(), QStringLiteral("k1"));
    EXPECT_FALSE(Mdf4DataFile::createAnalysisVersion(path("missing.mf4"), path("x.mf4"), {}));
    EXPECT_FALSE(QFileInfo::exists(path("x.mf4")));
}

TEST_F(Mdf4File, RefusesWithAReasonAndChangesNothing)
{
    const QString text = path("notes.mf4");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("MD");
    notes.close();

    Mdf4DataFile facade;
    QSignalSpy errors(&facade, &Mdf4DataFile::errorOccurred);
    EXPECT_FALSE(facade.open(path("missing.mf4"), Mdf4OpenMode::ReadOnly));
    EXPECT_FALSE(facade.open(text, Mdf4OpenMode::ReadOnly));
    EXPECT_FALSE(facade.isOpen());
    EXPECT_FALSE(facade.save());
    QVector<double> t, v;
    EXPECT_FALSE(facade.readChannelData("a", t, v));
    ASSERT_EQ(errors.size(), 4);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("文件不存在: ") + path("missing.mf4"));
    EXPECT_TRUE(errors[1][0].toString().startsWith(QStringLiteral("无法读取MDF4文件: ")));
    EXPECT_EQ(errors[2][0].toString(), QStringLiteral("文件未打开"));
    EXPECT_EQ(errors[3][0].toString(), QStringLiteral("文件未打开"));
    EXPECT_FALSE(Mdf4DataFile::isValidMdf4File(text)); // shorter than four bytes

    errors.clear();
    ASSERT_TRUE(facade.create(path("new/run.mf4"), {}));
    EXPECT_TRUE(QFileInfo(path("new")).isDir());
    EXPECT_FALSE(facade.create(path("other.mf4"), {}));
    EXPECT_FALSE(facade.open(text, Mdf4OpenMode::ReadOnly));
    EXPECT_FALSE(facade.writeChannelData("a", {1}, {1}));
    ASSERT_TRUE(facade.addChannel("a", {}));
    EXPECT_FALSE(facade.writeChannelData("a", {1, 2, 3}, {1, 2}));
    ASSERT_EQ(errors.size(), 4);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("文件已经打开，请先关闭"));
    EXPECT_EQ(errors[1][0].toString(), QStringLiteral("文件已经打开，请先关闭"));
    EXPECT_EQ(errors[2][0].toString(), QStringLiteral("通道不存在: a"));
    EXPECT_EQ(errors[3][0].toString(), QStringLiteral("时间戳和值数组长度不匹配"));

    // A folder that went away: the save fails and says so.
    ASSERT_TRUE(QDir(path("new")).removeRecursively());
    errors.clear();
    EXPECT_FALSE(facade.save());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral("保存MDF4文件失败: ")));
}

TEST_F(Mdf4File, KeepsItsRecordsAsTheyAreHandedOver)
{
    Mdf4DataFile facade;
    ASSERT_TRUE(facade.create(path("run.mf4"), {}));
    EXPECT_EQ(facade.version(), QStringLiteral("4.1"));
    Mdf4ChannelInfo first;
    first.unit = QStringLiteral("A");
    ASSERT_TRUE(facade.addChannel("b", first));
    ASSERT_TRUE(facade.writeChannelData("b", {0, 50}, {1, 2}));
    Mdf4ChannelInfo second;
    second.unit = QStringLiteral("V");
    second.name = QStringLiteral("ignored");
    ASSERT_TRUE(facade.addChannel("b", second)); // the record changes, the data stays
    ASSERT_TRUE(facade.addChannel("a", {}));
    ASSERT_TRUE(facade.writeChannelData("a", {10, 30}, {1, 2}));
    EXPECT_EQ(facade.channelInfo("b").unit, QStringLiteral("V"));
    EXPECT_EQ(facade.channelInfo("b").name, QStringLiteral("b"));
    QVector<double> t, v;
    ASSERT_TRUE(facade.readChannelData("b", t, v));
    EXPECT_EQ(v, (QVector<double>{1, 2}));
    EXPECT_DOUBLE_EQ(facade.durationMs(), 20.0);

    ASSERT_TRUE(facade.writeAnalysisConfig({{"created_at", "2024-01-01T00:00:00"}}));
    EXPECT_EQ(facade.readAnalysisConfig().value("created_at").toString(), QStringLiteral("2024-01-01T00:00:00"));
    EXPECT_TRUE(facade.readAnalysisConfig().contains("updated_at"));

    const QString name = Mdf4DataFile::generateFileName("run 1/2", "x:y");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}_run_1_2_x_y\\.mf4$")).match(name).hasMatch())
        << name.toStdString();

    facade.close();
    EXPECT_FALSE(facade.isOpen());
    EXPECT_EQ(facade.channelCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(path("run.mf4"))); // nothing was saved
}

} // namespace

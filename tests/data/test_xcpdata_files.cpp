// Writing data files: the whole-file save, the rewrite of the analysis
// section, the copy under a new identity, what each refuses, and that a crash
// or a full disk at any moment leaves the old file loadable.
#include "DataTestSupport.h"
#include "WriterProcess.h"
#include "data/AnalysisConfig.h"
#include "data/CsvExporter.h"
#include "data/XcpData.h"
#include "data/XcpDataReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace datatest;

namespace {

// Each test runs on a fixture object of its own and so in a temporary directory of its own. Tests
// may reuse file names, and a check of the whole directory listing sees only what that test wrote.
class XcpDataFilesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on to write
    // files when the directory could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Saves data set `seq` to `name` and returns the path.
    QString saved(const QString& name, int seq, int channels = 3, int points = 50)
    {
        // The writing object dies with this call. A test that goes on with the file has to load it
        // into an object of its own, which then knows the file only through that load.
        XcpData data;
        fillDataSet(data, seq, channels, points);
        data.setFilePath(file(name));
        // The fatal ASSERT macros return without a value and so cannot be used in a function that
        // returns a QString. A failed save is recorded here, but the path is still returned.
        EXPECT_TRUE(data.save());
        return file(name);
    }
    // Temporary files of the writers start with a dot. Without QDir::Hidden the listing would
    // leave them out, and the checks for leftovers would pass whatever stayed behind.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }
    // The files left after a writer was killed, without the one a kill inside
    // the commit may leave: the finished temporary file is linked under a
    // name of its own (".<file>.XXXXXX") just before it is renamed over the old
    // file. It is complete, and the old file is still whole beside it.
    QStringList entriesAfterKill(const QString& fileName) const
    {
        // The file name is escaped so that its dots match only dots, and the pattern is anchored
        // so that the whole name has to fit. For crash.xcpdata, ".crash.xcpdata.a1B2c3" is left
        // out, while a name with five or seven characters at the end stays in the list and fails
        // the comparison.
        const QRegularExpression committing(
            QRegularExpression::anchoredPattern(QStringLiteral("\\.") + QRegularExpression::escape(fileName)
                                                + QStringLiteral("\\.[A-Za-z0-9]{6}")));
        QStringList kept;
        for (const QString& name : entries())
            if (!committing.match(name).hasMatch()) kept << name;
        return kept;
    }
    // QTemporaryDir deletes the directory with its contents when the fixture is destroyed, so
    // files that a test leaves behind need no cleaning up.
    QTemporaryDir dir;
};

// Takes only the id, the name and the base time from `data`. Its channels are ignored: the bytes
// always describe one channel "x" with a single point, which is the one point the upgrade test
// counts after its rewrite.
QByteArray legacyV2(const XcpData& data)
{
    // Header-less V2: the value 2, then the raw-data section of version 3.
    ByteWriter w;
    // The order of the calls is the order of the fields, so a call added, dropped or moved shifts
    // everything behind it. Near the end come the channel count 1, the channel's name, colour and
    // flag, then the point count 1 and the point itself, time 1.0 and value 2.0.
    w.u32(2).str(data.id()).str(data.name()).i32(0).utc(QDate(2020, 1, 1), 0).str(QString()).str(QString())
        .str(QString()).str(QString()).i64(data.baseTime()).str(QString()).str(QString()).str(QString()).u32(1)
        .str(QStringLiteral("x")).rgb(1, 2, 3).boolean(true).u32(1).f64(1.0).f64(2.0);
    return w.bytes;
}

} // namespace

TEST_F(XcpDataFilesTest, SaveBindsTheDataSetToItsFileAndLeavesItClean)
{
    XcpData data;
    fillDataSet(data, 4, 2, 10);
    data.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("p"), Qt::red);
    // Both flags have to be set before the save; otherwise finding them cleared afterwards would
    // prove nothing.
    ASSERT_TRUE(data.isDirty());
    ASSERT_TRUE(data.isAnalysisDirty());
    data.setFilePath(file(QStringLiteral("a.xcpdata")));
    ASSERT_TRUE(data.save());
    EXPECT_FALSE(data.isDirty());
    EXPECT_FALSE(data.isAnalysisDirty());
    EXPECT_TRUE(data.isFullDataLoaded());
    EXPECT_EQ(data.cachedFilePath(), file(QStringLiteral("a.xcpdata")));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("a.xcpdata")}) << "no temporary file stays behind";

    // The next change to the analysis is noticed again, so that it is written too.
    data.analysisConfig()->addAnnotationPoint(2.0, QStringLiteral("q"), Qt::red);
    // Guards against a save that clears the flag but loses track of the config: later annotations
    // would then be skipped as already written.
    EXPECT_TRUE(data.isAnalysisDirty());
}

// The data file is the data set's document: every write of it (the whole
// save, the analysis section) replaces it only as it was read or last
// written here, and refuses, naming the change, once another program
// replaced, changed or removed it; a path the data set never read or wrote
// takes no file that lies there. Nothing is written when nothing changed.
TEST_F(XcpDataFilesTest, TheDataFileIsReplacedOnlyAsItWasReadOrWritten)
{
    enum class Write { Save, Analysis };
    struct Case {
        const char* what;
        std::function<void(const QString& path)> meanwhile; // what happens to the file after the read
        Write write;
        userfile::Problem problem;
        const char* told;
    };
    // The other file is saved beside the target and renamed over it, so the path leads to a
    // different, complete and loadable file. std::rename replaces an existing target on POSIX
    // systems, where QFile::rename would refuse. The rename also uses up other.xcpdata, so the
    // next case can create it again.
    const auto replaceWithAnother = [&](const QString& path) {
        const QString other = saved(QStringLiteral("other.xcpdata"), 7, 2, 80);
        ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    };
    // Appending keeps the same file and only makes it longer, which has to be told apart from a
    // replacement. The local QFile closes at the end of the lambda, so the four bytes are in the
    // file before the test reads it.
    const auto appendTo = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("tail"), 4);
    };
    const auto removeIt = [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); };
    const Case cases[] = {
        {"analysis, file replaced", replaceWithAnother, Write::Analysis, userfile::Problem::Changed, "文件已被另一个文件替换"},
        {"save, file replaced", replaceWithAnother, Write::Save, userfile::Problem::Changed, "文件已被另一个文件替换"},
        {"analysis, file grown", appendTo, Write::Analysis, userfile::Problem::Changed, "文件内容已被修改"},
        {"save, file grown", appendTo, Write::Save, userfile::Problem::Changed, "文件内容已被修改"},
        {"save, file removed", removeIt, Write::Save, userfile::Problem::Gone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = saved(QStringLiteral("doc.xcpdata"), 1);
        XcpData data;
        ASSERT_TRUE(data.load(path));
        // The annotation gives saveAnalysisConfig() something to write and setDirty() does the
        // same for save(). Without them a call could return early with nothing to do and never
        // reach the check of the file.
        data.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("mine"), Qt::red);
        data.setDirty(true);
        c.meanwhile(path);
        // Taken after the interference, so the later comparison protects what the other program
        // left there and not the bytes this test saved at first.
        const QByteArray there = readAll(path);
        EXPECT_FALSE(c.write == Write::Save ? data.save() : data.saveAnalysisConfig());
        EXPECT_EQ(data.lastWrite().problem, c.problem);
        EXPECT_TRUE(data.lastWriteFailure().startsWith(userfile::problemText(c.problem)))
            << data.lastWriteFailure().toStdString();
        EXPECT_TRUE(data.lastWriteFailure().contains(QString::fromUtf8(c.told))) << data.lastWriteFailure().toStdString();
        EXPECT_EQ(readAll(path), there) << "the file keeps what is there";
        EXPECT_TRUE(data.isAnalysisDirty()) << "what was not written is still to be written";
        // Frees the path for the next case, whose saved() uses the same name from a new object. In
        // the removal case there is nothing left to delete and the result is ignored.
        QFile::remove(path);
    }

    // As read, both writes go through; written, the file is the data set's
    // document as it left it.
    const QString path = saved(QStringLiteral("doc.xcpdata"), 1);
    XcpData data;
    ASSERT_TRUE(data.load(path));
    data.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("mine"), Qt::red);
    // Three writes follow one another on the same object. Each has to renew what the object
    // remembers of the file, or the next one would take its own predecessor's result for a change
    // by another program.
    ASSERT_TRUE(data.saveAnalysisConfig());
    EXPECT_EQ(data.lastWrite().status, userfile::Status::Written);
    data.setName(QStringLiteral("renamed"));
    ASSERT_TRUE(data.save());
    EXPECT_EQ(data.lastWrite().status, userfile::Status::Written);
    ASSERT_TRUE(data.save()) << "written here, the file is the data set's document again";

    // A path this data set never read or wrote: a file there stays.
    ASSERT_TRUE(writeAll(file(QStringLiteral("stray.xcpdata")), "the user's own"));
    XcpData fresh;
    fillDataSet(fresh, 3, 1, 5);
    fresh.setFilePath(file(QStringLiteral("stray.xcpdata")));
    // The same object tries the same path twice and only the argument differs. The refusal must
    // therefore leave the data set in a state that can still be saved once the overwrite is
    // confirmed.
    EXPECT_FALSE(fresh.save(userfile::Leave::newFile()));
    EXPECT_EQ(fresh.lastWrite().problem, userfile::Problem::Exists);
    EXPECT_EQ(readAll(file(QStringLiteral("stray.xcpdata"))), QByteArray("the user's own"));
    EXPECT_TRUE(fresh.save(userfile::Leave::confirmed())) << "unless the user said yes";
    EXPECT_TRUE(readAll(file(QStringLiteral("stray.xcpdata"))).startsWith("XCPD"));
    for (const QString& name : entries())
        EXPECT_FALSE(name.startsWith('.')) << "left behind: " << name.toStdString();
}

// Each case brings an object into a state where it does not hold the whole measurement, while a
// complete file lies on disk. Saving then would replace the full data with less, so save() has to
// refuse and leave every byte in place.
TEST_F(XcpDataFilesTest, SaveRefusesWhatWouldLoseAMeasurement)
{
    const QString path = saved(QStringLiteral("m.xcpdata"), 1);

    struct Case {
        const char* what;
        std::function<void(XcpData&)> prepare;
        QString message;
    };
    const Case cases[] = {
        {"loaded with metadata only", [&](XcpData& d) { ASSERT_TRUE(d.load(path, XcpLoadOption::MetadataOnly)); },
         QStringLiteral("数据未完整加载")},
        {"loaded with the analysis only",
         [&](XcpData& d) {
             // A separate object first writes an analysis section into the file, so that the
             // analysis-only load has one to read. The object under test is left without the
             // channel data.
             XcpData withAnalysis;
             ASSERT_TRUE(withAnalysis.load(path));
             withAnalysis.analysisConfig()->addAnnotationPoint(1, QStringLiteral("x"), Qt::red);
             ASSERT_TRUE(withAnalysis.saveAnalysisConfig());
             ASSERT_TRUE(d.load(path, XcpLoadOption::AnalysisOnly));
         },
         QStringLiteral("数据未完整加载")},
        {"after a failed load", [&](XcpData& d) {
             ASSERT_TRUE(d.load(path));
             EXPECT_FALSE(d.load(file(QStringLiteral("missing.xcpdata"))));
             // After the failed load the object is pointed back at the good file. A save that was
             // let through would then hit that file and show up in the byte comparison.
             d.setFilePath(path);
         },
         QStringLiteral("数据未完整加载")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XcpData data;
        c.prepare(data);
        // Read after prepare(), because the analysis case rewrites the file while preparing; bytes
        // taken before the loop would no longer match. The log capture also starts here, so that
        // only messages from the save count.
        const QByteArray current = readAll(path);
        LogCapture log;
        EXPECT_FALSE(data.save());
        EXPECT_TRUE(log.contains(c.message)) << log.all().toStdString();
        EXPECT_EQ(readAll(path), current);
        EXPECT_TRUE(XcpData().load(path));
    }

    // A caller that replaces the whole measurement may save it.
    XcpData replaced;
    // A metadata-only load blocks saving until setChannelData() hands over a complete channel map.
    // The file then holds data set 9 with one channel of five points in place of data set 1, which
    // shows that the replacement was really written.
    ASSERT_TRUE(replaced.load(path, XcpLoadOption::MetadataOnly));
    XcpData other;
    fillDataSet(other, 9, 1, 5);
    replaced.setName(other.name());
    replaced.setChannelData(other.channelData());
    EXPECT_TRUE(replaced.save());
    XcpData back;
    ASSERT_TRUE(back.load(path));
    EXPECT_TRUE(matchesSeq(back, 9, 1, 5));
}

TEST_F(XcpDataFilesTest, SaveNeverOverwritesMdf4OrCsvFiles)
{
    // Both files hold the same CSV text, so the .mf4 one is refused although it contains no MDF
    // bytes. The data set itself is complete, which leaves the kind of target as the reason for
    // the refusal.
    for (const QString& name : {QStringLiteral("ext.csv"), QStringLiteral("ext.mf4")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(writeAll(file(name), "time(ms),x\n0,1\n"));
        XcpData data;
        fillDataSet(data, 1, 1, 3);
        data.setFilePath(file(name));
        LogCapture log;
        EXPECT_FALSE(data.save());
        EXPECT_TRUE(log.contains(QStringLiteral("拒绝保存: 目标文件为外部格式(MDF/CSV)")));
        EXPECT_EQ(readAll(file(name)), QByteArray("time(ms),x\n0,1\n"));
    }
    // A new path is written whatever its suffix.
    XcpData data;
    fillDataSet(data, 2, 1, 3);
    data.setFilePath(file(QStringLiteral("new.csv")));
    ASSERT_TRUE(data.save());
    EXPECT_TRUE(readAll(file(QStringLiteral("new.csv"))).startsWith("XCPD"));
}

TEST_F(XcpDataFilesTest, RewritingTheAnalysisSectionChangesOnlyHeaderAndTail)
{
    XcpData data;
    fillDataSet(data, 3, 2, 20);
    AnalysisConfig* config = data.analysisConfig();
    // Twenty long descriptions make the first section much larger than the one written later. The
    // rewrite has to shorten the file, and a tail left over from the old JSON would show in the
    // size check.
    for (int i = 0; i < 20; ++i)
        config->addAnnotationPoint(i, QStringLiteral("a long description that makes the first JSON larger"), Qt::red);
    const QString path = file(QStringLiteral("r.xcpdata"));
    data.setFilePath(path);
    ASSERT_TRUE(data.save());
    const QByteArray before = readAll(path);
    const qint64 rawSize = data.header().rawDataSize;

    XcpData loaded;
    ASSERT_TRUE(loaded.load(path));
    QSignalSpy saved(&loaded, &XcpData::analysisConfigSaved);
    loaded.analysisConfig()->clear();
    loaded.analysisConfig()->addAnnotationPoint(7.0, QStringLiteral("短"), Qt::blue);
    ASSERT_TRUE(loaded.isAnalysisDirty());
    ASSERT_TRUE(loaded.saveAnalysisConfig());
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(loaded.isAnalysisDirty());
    EXPECT_FALSE(loaded.analysisConfig()->isDirty());

    const QByteArray after = readAll(path);
    // The raw data begins right behind the 48-byte header, so this compares bytes 48 up to 48 +
    // rawSize: the measurement has to come through the rewrite bit for bit.
    EXPECT_EQ(after.mid(48, rawSize), before.mid(48, rawSize)) << "raw-data bytes identical";
    EXPECT_LT(after.size(), before.size());
    EXPECT_EQ(after.size(), 48 + rawSize + loaded.header().analysisSize) << "the file ends after the new JSON";
    EXPECT_EQ(loaded.header().analysisOffset, 48 + rawSize);
    // The header comparison below takes its checksum from this same object, so it could not notice
    // a wrong one. This line ties the checksum to the other header fields.
    EXPECT_EQ(loaded.header().checksum, loaded.header().calculateChecksum());
    EXPECT_EQ(after.left(48), ByteWriter().header(5, 48, 48, rawSize, 48 + rawSize, loaded.header().analysisSize,
                                                   loaded.header().checksum).bytes);
    XcpData back;
    ASSERT_TRUE(back.load(path));
    EXPECT_TRUE(matchesSeq(back, 3, 2, 20));
    EXPECT_EQ(back.analysisConfig()->getAllAnnotationPoints().value(0).description, QStringLiteral("短"));

    // Nothing to write: the file is not touched.
    LogCapture log;
    EXPECT_TRUE(back.saveAnalysisConfig());
    EXPECT_TRUE(log.contains(QStringLiteral("Early return: config=valid, dirty=0")));
    // Nothing has asked this object for its analysis config, which is created on request, so the
    // log reports it as null. A data set without a config counts as successfully written.
    XcpData plain;
    EXPECT_TRUE(plain.saveAnalysisConfig());
    EXPECT_TRUE(log.contains(QStringLiteral("Early return: config=null, dirty=0")));
    EXPECT_EQ(readAll(path), after);
}

TEST_F(XcpDataFilesTest, ReferenceChangesAreWrittenLikeEveryOtherChange)
{
    const QString path = saved(QStringLiteral("ref.xcpdata"), 1);
    XcpData data;
    ASSERT_TRUE(data.load(path));
    QSignalSpy dirty(data.analysisConfig(), &AnalysisConfig::dirtyChanged);
    // No annotation is touched here, so the signal and the dirty flag can come only from the
    // reference. If setConfigReference() did not mark the config, saveAnalysisConfig() would
    // return early with success and the reference would be missing after the next load.
    data.analysisConfig()->setConfigReference(
        QJsonObject{{QStringLiteral("configId"), QStringLiteral("scope-1")}, {QStringLiteral("configType"), QStringLiteral("ScopeConfig")}});
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_TRUE(data.isAnalysisDirty());
    ASSERT_TRUE(data.saveAnalysisConfig());
    XcpData back;
    ASSERT_TRUE(back.load(path));
    EXPECT_TRUE(back.analysisConfig()->hasConfigReference());
}

TEST_F(XcpDataFilesTest, AnalysisOfLegacyFilesUpgradesThemAndExternalFilesRefuse)
{
    XcpData seed;
    seed.setId(QStringLiteral("{legacy}"));
    seed.setName(QStringLiteral("old"));
    const QString v2 = file(QStringLiteral("old.xcpdata"));
    ASSERT_TRUE(writeAll(v2, legacyV2(seed)));
    XcpData data;
    ASSERT_TRUE(data.load(v2));
    ASSERT_EQ(data.fileVersion(), 2u);
    data.analysisConfig()->addAnnotationPoint(1, QStringLiteral("x"), Qt::red);
    LogCapture log;
    // A header-less file has no fields that could point to an analysis section, so the whole file
    // is written anew with a header. The checks after the load make sure that id, channel and
    // point survive this along with the new annotation.
    ASSERT_TRUE(data.saveAnalysisConfig());
    EXPECT_TRUE(log.contains(QStringLiteral("旧格式文件，升级为V3格式")));
    XcpData back;
    ASSERT_TRUE(back.load(v2));
    EXPECT_EQ(back.fileVersion(), 5u);
    EXPECT_EQ(back.id(), QStringLiteral("{legacy}"));
    EXPECT_EQ(back.channelData().value(QStringLiteral("x")).points.size(), 1);
    EXPECT_EQ(back.analysisConfig()->annotationPointCount(), 1);

    const QString csv = file(QStringLiteral("ext.csv"));
    ASSERT_TRUE(writeAll(csv, "time(ms),x(V)\n0,1\n1,2\n"));
    XcpData imported;
    ASSERT_TRUE(imported.load(csv));
    // The annotation makes the config dirty, so the call cannot end in the early return for
    // nothing to write, which would report success. It has to get as far as the refusal.
    imported.analysisConfig()->addAnnotationPoint(1, QStringLiteral("x"), Qt::red);
    EXPECT_FALSE(imported.saveAnalysisConfig());
    EXPECT_TRUE(log.contains(QStringLiteral("拒绝写入: 源文件为外部格式(MDF/CSV)")));
    EXPECT_EQ(readAll(csv), QByteArray("time(ms),x(V)\n0,1\n1,2\n"));
}

TEST_F(XcpDataFilesTest, CopyUnderANewIdentity)
{
    XcpData data;
    fillDataSet(data, 5, 2, 8);
    data.analysisConfig()->addAnnotationSegment(QStringLiteral("段"), 1, 2, QRectF(1, 0, 1, 5), {QStringLiteral("ch000")}, 99);
    const QString source = file(QStringLiteral("src.xcpdata"));
    data.setFilePath(source);
    ASSERT_TRUE(data.save());
    const QByteArray sourceBytes = readAll(source);
    // The analysis section is the last part of the file, so everything from its offset to the end
    // belongs to it and no length is needed.
    const QByteArray analysisBytes = sourceBytes.mid(int(data.header().analysisOffset));

    const QString target = file(QStringLiteral("copy.xcpdata"));
    ASSERT_TRUE(XcpData::copyWithNewIdentity(source, target, QStringLiteral("{new-id}"), QStringLiteral("副本"), true,
                                             QStringLiteral("{main}")));
    EXPECT_EQ(readAll(source), sourceBytes) << "the source is untouched";
    XcpData copy;
    ASSERT_TRUE(copy.load(target));
    EXPECT_EQ(copy.id(), QStringLiteral("{new-id}"));
    EXPECT_EQ(copy.name(), QStringLiteral("副本"));
    EXPECT_EQ(copy.mainDataId(), QStringLiteral("{main}"));
    EXPECT_EQ(copy.fileVersion(), 5u);
    EXPECT_EQ(copy.channelData().value(QStringLiteral("ch001")).unit, QStringLiteral("V"));
    EXPECT_EQ(copy.channelData().value(QStringLiteral("ch001")).properties.value(QStringLiteral("seq")).toInt(), 5);
    const QVector<XcpDataPoint> copied = copy.channelData().value(QStringLiteral("ch001")).points;
    const QVector<XcpDataPoint> original = data.channelData().value(QStringLiteral("ch001")).points;
    ASSERT_EQ(copied.size(), original.size());
    // Compared with == and no tolerance: a copy has to carry the stored doubles over unchanged,
    // without any conversion that rounds.
    for (int i = 0; i < copied.size(); ++i)
        EXPECT_TRUE(copied[i].time == original[i].time && copied[i].value == original[i].value) << i;
    // The next check shows that the section was copied byte for byte. The new id reported here
    // therefore has to come from the copied data set's identity and not from the section.
    EXPECT_EQ(copy.analysisConfig()->sourceDataId(), QStringLiteral("{new-id}"));
    EXPECT_EQ(readAll(target).mid(int(copy.header().analysisOffset)), analysisBytes) << "analysis bytes unchanged";

    // A CSV source becomes a version-5 file without an analysis section.
    const QString csv = file(QStringLiteral("in.csv"));
    // The text starts with the UTF-8 byte order mark, which must not end up in the first column's
    // name. "speed(rpm)" is split into the name speed and the unit rpm, while "i" has no unit. The
    // second row supplies the time 10 that is checked below.
    ASSERT_TRUE(writeAll(csv, "\xEF\xBB\xBFtime(ms),speed(rpm),i\n0,1,2\n10,3,4\n"));
    const QString fromCsv = file(QStringLiteral("fromcsv.xcpdata"));
    ASSERT_TRUE(XcpData::copyWithNewIdentity(csv, fromCsv, QStringLiteral("{csv}"), QStringLiteral("导入"), false, QString()));
    XcpData imported;
    ASSERT_TRUE(imported.load(fromCsv));
    EXPECT_EQ(imported.id(), QStringLiteral("{csv}"));
    EXPECT_EQ(imported.header().analysisSize, 0);
    EXPECT_EQ(imported.channelData().value(QStringLiteral("speed")).unit, QStringLiteral("rpm"));
    EXPECT_EQ(imported.channelData().value(QStringLiteral("i")).points.value(1).time, 10.0);

    // Header-less and MDF4 sources are not copied; nothing is created.
    XcpData seed;
    const QString v2 = file(QStringLiteral("v2.xcpdata"));
    ASSERT_TRUE(writeAll(v2, legacyV2(seed)));
    const QString mdf = file(QStringLiteral("m.mf4"));
    ASSERT_TRUE(writeAll(mdf, "MDF     4.10    "));
    for (const QString& unsupported : {v2, mdf}) {
        // A new capture for each source, so a message logged for the first file cannot satisfy the
        // check for the second.
        LogCapture log;
        EXPECT_FALSE(XcpData::copyWithNewIdentity(unsupported, file(QStringLiteral("no.xcpdata")), QStringLiteral("{x}"),
                                                  QStringLiteral("x"), false, QString()));
        EXPECT_TRUE(log.contains(QStringLiteral("[XcpData::copyWithNewIdentity] 不支持的文件格式: ") + unsupported));
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("no.xcpdata"))));
    }

    // Section sizes the file cannot hold are damage, refused before reading.
    QByteArray damaged = sourceBytes;
    // Overwrites the 8-byte raw-data size at offset 20 with 2^40, that is 1 TiB. A copy that took
    // the number at its word would try to read or reserve that much for a file of a few hundred
    // bytes or so of samples.
    damaged.replace(20, 8, ByteWriter().i64(1LL << 40).bytes);
    const QString bad = file(QStringLiteral("bad.xcpdata"));
    ASSERT_TRUE(writeAll(bad, damaged));
    EXPECT_FALSE(XcpData::copyWithNewIdentity(bad, file(QStringLiteral("no.xcpdata")), QStringLiteral("{x}"),
                                              QStringLiteral("x"), false, QString()));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("no.xcpdata"))));
}

TEST_F(XcpDataFilesTest, AHeaderPointingPastTheFileIsNotRewritten)
{
    const QString path = saved(QStringLiteral("h.xcpdata"), 1);
    QByteArray bytes = readAll(path);
    // The raw data starts at offset 48, so a size equal to the whole file length ends 48 bytes too
    // far: for a file of 1000 bytes it would reach 1048. A rewrite that believed it would put the
    // analysis section behind bytes that do not exist.
    bytes.replace(20, 8, ByteWriter().i64(bytes.size()).bytes); // raw-data size past the end
    ASSERT_TRUE(writeAll(path, bytes));
    XcpData data;
    // The path is set without loading, so saveAnalysisConfig() itself has to compare the header
    // with the file length; no earlier load can have caught the damage.
    data.setFilePath(path);
    data.analysisConfig()->addAnnotationPoint(1, QStringLiteral("x"), Qt::red);
    LogCapture log;
    EXPECT_FALSE(data.saveAnalysisConfig());
    EXPECT_TRUE(log.contains(QStringLiteral("文件头与文件长度不符")));
    EXPECT_EQ(readAll(path), bytes);
}

TEST_F(XcpDataFilesTest, SavingMoreThanTheReadersAcceptFails)
{
    XcpData data;
    QMap<QString, XcpChannelData> channels;
    // The loop includes the limit itself, which gives MAX_CHANNELS + 1 channels, the smallest
    // number that must be refused. The channels are empty, so the count is the only thing that is
    // too large.
    for (int i = 0; i <= int(XcpData::MAX_CHANNELS); ++i)
        channels.insert(QString::number(i), XcpChannelData());
    data.setChannelData(channels);
    data.setFilePath(file(QStringLiteral("many.xcpdata")));
    LogCapture log;
    EXPECT_FALSE(data.save());
    EXPECT_TRUE(log.contains(QStringLiteral("通道数量超过上限")));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("many.xcpdata"))));
}

// ---- crash safety --------------------------------------------------------------------

namespace {

// Raw data of 8 × 30000 points at 16 bytes each is 3,840,000 bytes. A write of that size lasts
// long enough for a kill to land in the middle of it.
constexpr int CRASH_CHANNELS = 8;
constexpr int CRASH_POINTS = 30000;

// Loads the file and tells which data set of the save loop it holds, 0 when
// it is damaged.
int loadedSeq(const QString& path, QString* why)
{
    XcpData data;
    if (!data.load(path)) {
        *why = QStringLiteral("does not load");
        return 0;
    }
    // The number behind the first four characters of the name says which data set this claims to
    // be, and matchesSeq() then checks the contents against it. A name without a number gives 0,
    // which already means damaged, so real data sets have to be numbered from 1.
    const int seq = data.name().mid(4).toInt();
    return matchesSeq(data, seq, CRASH_CHANNELS, CRASH_POINTS, why) ? seq : 0;
}

} // namespace

TEST_F(XcpDataFilesTest, SavesKilledAtRandomMomentsLeaveTheOldOrTheNewDataSet)
{
    const QString path = file(QStringLiteral("crash.xcpdata"));
    const QStringList args{QStringLiteral("save-loop"), path, QString::number(CRASH_CHANNELS), QString::number(CRASH_POINTS)};
    // An estimate of one file: 48 header bytes, 3,840,000 bytes of points and 4096 for names and
    // other fields, 3,844,144 in all. It only scales the kill points and need not be exact.
    const qint64 fileSize = 48 + qint64(CRASH_CHANNELS) * CRASH_POINTS * 16 + 4096;
    // The fixed seed gives the same byte counts on every run, so a failing round can be tried
    // again with the same numbers.
    QRandomGenerator random(20240506);

    // The control: the same kills against writes in place do damage files,
    // so this procedure would see damage if the save let it happen.
    int damagedInPlace = 0;
    for (int round = 0; round < 8; ++round) {
        QStringList unsafe = args;
        unsafe[0] = QStringLiteral("unsafe-save-loop");
        // The byte count lies between one and two file sizes, so the kill tends to come while a
        // complete file is being overwritten in place, the moment at which old and new data get
        // mixed.
        ASSERT_TRUE(runAndKillAfterBytes(unsafe, fileSize + random.bounded(int(fileSize))));
        QString why;
        if (loadedSeq(path, &why) == 0)
            ++damagedInPlace;
    }
    EXPECT_GT(damagedInPlace, 0) << "kills should land inside writes";
    // The control may leave a damaged file behind. It has to go, or the first round below could
    // blame the real save for it.
    QFile::remove(path);

    int lastSeq = 0;
    int rounds = 0;
    for (int round = 0; round < 30; ++round) {
        // Somewhere in the first three saves of this round, at any byte.
        ASSERT_TRUE(runAndKillAfterBytes(args, random.bounded(int(3 * fileSize))));
        // The file is kept from round to round, so a round can be skipped only until one save has
        // finished. The count of checked rounds after the loop fails the test if too many were
        // skipped.
        if (!QFileInfo::exists(path))
            continue; // killed before the first save of all was in place
        QString why;
        const int seq = loadedSeq(path, &why);
        ASSERT_GT(seq, 0) << "round " << round << ": " << why.toStdString();
        lastSeq = seq;
        ++rounds;
        EXPECT_EQ(entriesAfterKill(QStringLiteral("crash.xcpdata")), QStringList{QStringLiteral("crash.xcpdata")}) << "round " << round;
    }
    EXPECT_GT(rounds, 20);
    EXPECT_GT(lastSeq, 0);
}

TEST_F(XcpDataFilesTest, AnalysisRewritesKilledAtRandomMomentsLeaveTheOldOrTheNewSection)
{
    const QString path = file(QStringLiteral("rewrite.xcpdata"));
    {
        XcpData data;
        fillDataSet(data, 1, CRASH_CHANNELS, CRASH_POINTS);
        data.setFilePath(path);
        ASSERT_TRUE(data.save());
    }
    const qint64 fileSize = QFileInfo(path).size();
    QRandomGenerator random(77);
    int rewritten = 0;
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(runAndKillAfterBytes({QStringLiteral("rewrite-loop"), path}, random.bounded(int(3 * fileSize))));
        XcpData data;
        // Unlike in the save loop, a complete file exists before the first kill, so every round
        // has to find one that loads, with the measurement unchanged.
        ASSERT_TRUE(data.load(path)) << "round " << round;
        QString why;
        ASSERT_TRUE(matchesSeq(data, 1, CRASH_CHANNELS, CRASH_POINTS, &why)) << "round " << round << ": " << why.toStdString();
        if (!data.hasAnalysisConfig())
            continue; // not one rewrite finished yet
        const QList<AnnotationPoint> points = data.analysisConfig()->getAllAnnotationPoints();
        // A finished rewrite holds 300 points that share one description. Fewer points would mean
        // a cut-off section, and differing descriptions a mixture of two rewrites.
        ASSERT_EQ(points.size(), 300) << "round " << round;
        for (const AnnotationPoint& point : points)
            ASSERT_EQ(point.description, points.first().description) << "round " << round;
        ++rewritten;
        EXPECT_EQ(entriesAfterKill(QStringLiteral("rewrite.xcpdata")), QStringList{QStringLiteral("rewrite.xcpdata")}) << "round " << round;
    }
    // Rounds without a section prove little about rewrites, so more than 10 of the 30 have to have
    // found a finished one.
    EXPECT_GT(rewritten, 10);
}

TEST_F(XcpDataFilesTest, AFullDiskLeavesTheOldFileAndReportsTheFailure)
{
    // The raw data alone takes 8 × 2000 × 16 = 256,000 bytes, more than the largest limit in the
    // loop. The limits therefore stop a write at the very start, shortly after the 48-byte header,
    // and at two places inside the raw data.
    const QString path = saved(QStringLiteral("full.xcpdata"), 1, CRASH_CHANNELS, 2000);
    const QByteArray before = readAll(path);
    // The file holds data set 1 and the writer saves data set 2, so a save that got through in
    // spite of the limit would change the bytes compared below.
    const QString seq = QStringLiteral("2");
    for (const char* limit : {"0", "100", "40000", "200000"}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(runWriter({QStringLiteral("save-once"), path, seq, QString::number(CRASH_CHANNELS), QStringLiteral("2000"),
                             QString::fromLatin1(limit)}),
                  1);
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(runWriter({QStringLiteral("rewrite-once"), path, seq, QString::fromLatin1(limit)}), 1);
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("full.xcpdata")});
    }
    // With room enough the same writes succeed: the limit is what failed them.
    EXPECT_EQ(runWriter({QStringLiteral("save-once"), path, seq, QString::number(CRASH_CHANNELS), QStringLiteral("2000"),
                         QStringLiteral("100000000")}),
              0);
    // The rewrite runs on the file just saved, so the final load has to find both results
    // together: the points of data set 2 and the 300 annotations.
    EXPECT_EQ(runWriter({QStringLiteral("rewrite-once"), path, seq, QStringLiteral("100000000")}), 0);
    XcpData data;
    ASSERT_TRUE(data.load(path));
    EXPECT_TRUE(matchesSeq(data, 2, CRASH_CHANNELS, 2000));
    EXPECT_EQ(data.analysisConfig()->annotationPointCount(), 300);
}

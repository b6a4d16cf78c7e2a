// The .xcpdata layout byte for byte: header and checksum, the raw-data
// section of every version (each read and saved again), the header-less V1
// and V2 layouts, the analysis section, format detection, load options, and
// the limits that guard the readers against damaged counts.
#include "DataTestSupport.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataReader.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>

using namespace datatest;

namespace {

// The braced text has 38 characters. A QString is streamed as a byte length followed by UTF-16, so
// the id begins with the length 76. A V1 file starts with this id, and the test of every layout
// looks for that number in the log.
const QString kId = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QDate kDate(2024, 5, 6);
// 07:08:09.010 as milliseconds of the day, 25689010. With kDate at midnight UTC being
// 1714953600000, the sum is 1714979289010, so kBaseTime is the same instant as the creation time.
// Change the three together.
const int kMsOfDay = ((7 * 60 + 8) * 60 + 9) * 1000 + 10;
const qint64 kBaseTime = 1714979289010LL;

// The data set whose bytes the fixtures below spell out.
void fillFixture(XcpData& data)
{
    // Whatever is set here must agree with fixtureMetadata and fixtureRaw, which spell out the
    // same values as bytes. Texts left unset here appear there as empty strings.
    data.setId(kId);
    data.setName(QStringLiteral("run"));
    data.setCreationTime(QDateTime(kDate, QTime::fromMSecsSinceStartOfDay(kMsOfDay), Qt::UTC));
    data.setTargetObject(QStringLiteral("DAQ Device"));
    data.setElfFilePath(QStringLiteral("fw.elf"));
    data.setBaseTime(kBaseTime);
    XcpChannelData a;
    a.name = QStringLiteral("a");
    a.unit = QStringLiteral("V");
    a.color = QColor(255, 0, 0);
    a.visible = true;
    // The third member, the extra value, stays empty: fixtureRaw writes two doubles per point and
    // nothing else.
    a.points = {XcpDataPoint{0.0, 1.5, {}}, XcpDataPoint{10.0, -2.0, {}}};
    a.properties.insert(QStringLiteral("enabled"), true);
    a.properties.insert(QStringLiteral("qFormat"), 15);
    XcpChannelData b;
    b.name = QStringLiteral("b");
    b.visible = false;
    data.setChannelData({{a.name, a}, {b.name, b}});
}

// The metadata part of the raw-data section of the fixture; `hardware` adds
// the three hardware-configuration texts (absent only in V1).
ByteWriter fixtureMetadata(bool hardware)
{
    ByteWriter w;
    // The order of the calls is the order of the fields in the file. The i32(0) is the data set's
    // type, which expectFixtureContent reads back as XcpDataType::Main.
    w.str(kId).str(QStringLiteral("run")).i32(0).utc(kDate, kMsOfDay).str(QStringLiteral("DAQ Device"))
        .str(QStringLiteral("fw.elf")).str(QString()).str(QString()).i64(kBaseTime);
    if (hardware)
        w.str(QString()).str(QString()).str(QString());
    return w;
}

// The fixture's raw-data section in the layout of `version` (1 to 5).
QByteArray fixtureRaw(int version)
{
    // Version 1 is the sole layout without the hardware texts. The V2 file is built from version 3
    // here, with the number 2 put in front by the test, so this function itself writes no version
    // number.
    ByteWriter w = fixtureMetadata(version != 1);
    // Channel count, then the channels in key order, a before b, as a QMap iterates. The point
    // count precedes pairs of time and value.
    w.u32(2);
    w.str(QStringLiteral("a"));
    if (version >= 4)
        w.str(QStringLiteral("V"));
    w.rgb(255, 0, 0).boolean(true).u32(2).f64(0.0).f64(1.5).f64(10.0).f64(-2.0);
    // Each property is its key followed by a streamed QVariant: the type id, a null flag and the
    // value. So 2, 0, 15 is the int 15, and 1, 0, 1 is the bool true.
    if (version >= 5) // a map is written from its last key to its first
        w.u32(2).str(QStringLiteral("qFormat")).u32(2).u8(0).i32(15).str(QStringLiteral("enabled")).u32(1).u8(0).u8(1);
    w.str(QStringLiteral("b"));
    if (version >= 4)
        w.str(QString());
    // Channel b covers the empty side of each field: no unit, an invalid colour, no points and,
    // from version 5, a property map with the count 0. The counts must still be written, since a
    // reader expects them.
    w.invalidColor().boolean(false).u32(0);
    if (version >= 5)
        w.u32(0);
    return w.bytes;
}

// Puts a 48-byte header before the sections, with the raw data at offset 48 and the analysis
// directly behind it. The bytes come from ByteWriter and not from XcpData's own serializer, so a
// change of layout there shows up as a difference. The checksum does come from calculateChecksum,
// whose value is pinned separately by the worked example in XcpFileHeaderTest. The header size is
// left at the struct's default of 48, which must match the 48 passed to ByteWriter.
QByteArray withHeader(quint32 version, const QByteArray& raw, const QByteArray& analysis = QByteArray())
{
    XcpFileHeader header;
    header.version = version;
    header.rawDataOffset = 48;
    header.rawDataSize = raw.size();
    header.analysisOffset = 48 + raw.size();
    header.analysisSize = analysis.size();
    ByteWriter w;
    w.header(version, 48, 48, raw.size(), 48 + raw.size(), analysis.size(), header.calculateChecksum());
    return w.bytes + raw + analysis;
}

// Gives each test its own temporary directory, removed with the fixture object. file() merely
// forms a path, so it also serves for files that must not exist, while fixtureFile() writes the
// bytes first.
class XcpDataFormatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString fixtureFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = file(name);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. A failed write is
        // reported, yet the path is still returned.
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }
    QTemporaryDir dir;
};

// `version` tells which fields the source layout could hold, not the version of the file being
// read: a version-3 file saved again as version 5 is still checked with 3, expecting no unit and
// no properties. An ASSERT that fails here leaves this function only, and the calling test goes
// on.
void expectFixtureContent(const XcpData& data, int version)
{
    EXPECT_EQ(data.id(), kId);
    EXPECT_EQ(data.name(), QStringLiteral("run"));
    EXPECT_EQ(data.type(), XcpDataType::Main);
    EXPECT_EQ(data.creationTime(), QDateTime(kDate, QTime::fromMSecsSinceStartOfDay(kMsOfDay), Qt::UTC));
    EXPECT_EQ(data.targetObject(), QStringLiteral("DAQ Device"));
    EXPECT_EQ(data.elfFilePath(), QStringLiteral("fw.elf"));
    EXPECT_EQ(data.baseTime(), kBaseTime);
    const QMap<QString, XcpChannelData> channels = data.channelData();
    ASSERT_EQ(channels.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const XcpChannelData a = channels.value(QStringLiteral("a"));
    EXPECT_EQ(a.unit, version >= 4 ? QStringLiteral("V") : QString());
    EXPECT_EQ(a.color, QColor(255, 0, 0));
    EXPECT_TRUE(a.visible);
    // Has to stop here on a wrong size, since the next lines index the second point.
    ASSERT_EQ(a.points.size(), 2);
    EXPECT_EQ(a.points[1].time, 10.0);
    EXPECT_EQ(a.points[1].value, -2.0);
    EXPECT_FALSE(a.points[1].extra.isValid());
    if (version >= 5)
        EXPECT_EQ(a.properties, (QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("qFormat"), 15}}));
    else
        EXPECT_TRUE(a.properties.isEmpty());
    const XcpChannelData b = channels.value(QStringLiteral("b"));
    EXPECT_FALSE(b.color.isValid());
    EXPECT_FALSE(b.visible);
    EXPECT_TRUE(b.points.isEmpty());
}

} // namespace

TEST(XcpFileHeaderTest, ChecksumAndBytesOfTheWorkedExample)
{
    XcpFileHeader header;
    header.version = 5;
    header.rawDataOffset = 48;
    header.rawDataSize = 1000;
    header.analysisOffset = 1048;
    header.analysisSize = 200;
    // 1853 is the XOR of the fields: 5 ^ 48 ^ 48 leaves 5, 1000 ^ 1048 is 2032, 2032 ^ 200 is
    // 1848, and 1848 ^ 5 is 1853. The two 48s, header size and raw-data offset, cancel each other.
    EXPECT_EQ(header.calculateChecksum(), 1853u);
    header.checksum = header.calculateChecksum();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    // The stream version has to be set before anything is written, because it decides how Qt
    // encodes its types.
    out.setVersion(XcpData::STREAM_VERSION);
    ASSERT_TRUE(XcpData::serializeHeaderV3(out, header));
    EXPECT_EQ(bytes.toHex(), ByteWriter().header(5, 48, 48, 1000, 1048, 200, 1853).bytes.toHex());

    // The high halves of the 64-bit fields count as well.
    header.rawDataSize = 0x100000000LL + 1000;
    // Adding 2^32 to the size sets the lowest bit of its upper half, which is folded in as a 1:
    // 1853 ^ 1 is 1852. A sum over the lower halves alone would stay at 1853.
    EXPECT_EQ(header.calculateChecksum(), 1853u ^ 1u);

    XcpFileHeader fresh;
    EXPECT_TRUE(fresh.isValid());
    EXPECT_EQ(fresh.version, 3u);
    EXPECT_EQ(fresh.headerSize, 48u);
}

TEST_F(XcpDataFormatTest, SaveWritesTheVersion5LayoutByteForByte)
{
    XcpData data;
    fillFixture(data);
    const QString path = file(QStringLiteral("fixture.xcpdata"));
    data.setFilePath(path);
    ASSERT_TRUE(data.save());
    const QByteArray expected = withHeader(5, fixtureRaw(5));
    // Compared as hex so that a mismatch prints readable bytes. The following checks show that
    // save() also updates the version and header held in memory, so the object describes the file
    // just written.
    EXPECT_EQ(readAll(path).toHex(), expected.toHex());
    EXPECT_EQ(data.fileVersion(), 5u);
    EXPECT_EQ(data.header().analysisSize, 0);
    EXPECT_EQ(data.header().analysisOffset, 48 + fixtureRaw(5).size()) << "file ends with the raw-data section";
}

TEST_F(XcpDataFormatTest, EveryLayoutReadsFromItsBytes)
{
    // fileVersion is the number the data set must report, fieldsOfVersion the layout whose fields
    // it must hold. They differ where a version borrows another's layout: 9 is reported as 9 but
    // read like 5, and V2 is reported as 2 with the fields of version 3.
    struct Case {
        const char* what;
        QByteArray bytes;
        quint32 fileVersion;
        int fieldsOfVersion;
    };
    const Case cases[] = {
        {"version 5", withHeader(5, fixtureRaw(5)), 5, 5},
        {"version 4: units, no properties", withHeader(4, fixtureRaw(4)), 4, 4},
        {"version 3: neither", withHeader(3, fixtureRaw(3)), 3, 3},
        {"version 9 reads like 5", withHeader(9, fixtureRaw(5)), 9, 5},
        {"V2: the value 2, then the version-3 layout", ByteWriter().u32(2).raw(fixtureRaw(3)).bytes, 2, 3},
        {"V1: no version, no hardware fields", fixtureRaw(1), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        XcpData data;
        // Set beforehand so that the later check proves load() clears the flag, rather than
        // finding it never set.
        data.setDirty(true);
        ASSERT_TRUE(data.load(fixtureFile(QStringLiteral("f.xcpdata"), c.bytes))) << log.all().toStdString();
        EXPECT_EQ(data.fileVersion(), c.fileVersion);
        expectFixtureContent(data, c.fieldsOfVersion);
        if (c.fileVersion != 2) {
            EXPECT_FALSE(data.isDirty()) << "a read of V1 or a file with header leaves the data set clean";
        }
        if (c.fileVersion == 1) { // the braced id's byte length, 76, is no known version
            EXPECT_TRUE(log.contains(QStringLiteral("未知文件格式版本: 76，尝试作为V1格式加载")));
        }
        if (c.fileVersion == 2) {
            EXPECT_TRUE(log.contains(QStringLiteral("检测到V2格式文件")));
        }

        // Saved again, every layout becomes version 5 and keeps what it held.
        data.setFilePath(file(QStringLiteral("saved.xcpdata")));
        ASSERT_TRUE(data.save()) << log.all().toStdString();
        XcpData back;
        ASSERT_TRUE(back.load(data.filePath()));
        EXPECT_EQ(back.fileVersion(), 5u);
        // Saving as version 5 must not invent what the source lacked: after a V1 file the unit and
        // the properties are still empty.
        expectFixtureContent(back, c.fieldsOfVersion);
    }
}

TEST_F(XcpDataFormatTest, HeaderChecksIsWhatTheDataSetReaderRefuses)
{
    const QByteArray raw = fixtureRaw(5);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool loads;
    };
    ByteWriter wrongChecksum;
    // The three headers are written by hand, since withHeader always produces a matching checksum
    // and a header size of 48. The first case shows that a wrong checksum does not stop the load,
    // so the checksum 0 in the other two is not what gets them refused.
    wrongChecksum.header(5, 48, 48, raw.size(), 48 + raw.size(), 0, 0xDEADBEEF).raw(raw);
    ByteWriter version2;
    version2.header(2, 48, 48, raw.size(), 48 + raw.size(), 0, 0).raw(raw);
    ByteWriter headerSize47;
    headerSize47.header(5, 47, 48, raw.size(), 48 + raw.size(), 0, 0).raw(raw);
    const Case cases[] = {
        {"wrong checksum is read without complaint", wrongChecksum.bytes, true},
        {"version 2 in a header", version2.bytes, false},
        {"header size 47", headerSize47.bytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        XcpData data;
        EXPECT_EQ(data.load(fixtureFile(QStringLiteral("h.xcpdata"), c.bytes)), c.loads);
        // Ties the message to the refusal in both directions: it must appear when the load fails
        // and must be absent when it succeeds.
        EXPECT_EQ(log.contains(QStringLiteral("[XcpData::deserializeV3] 无效的Header")), !c.loads);
        EXPECT_EQ(data.channelData().isEmpty(), !c.loads);
    }
}

TEST_F(XcpDataFormatTest, RoundTripKeepsEveryFieldOfTheDataSet)
{
    XcpData data;
    fillFixture(data);
    data.setType(XcpDataType(7)); // other values stay as read
    data.setMainDataId(QStringLiteral("{parent}"));
    data.setMainDataName(QStringLiteral("父数据"));
    data.setHardwareConfigId(QStringLiteral("hw-1"));
    data.setHardwareConfigName(QStringLiteral("电机板"));
    data.setHardwareConfigVersion(QStringLiteral("20240101_120000"));
    data.setCreationTime(QDateTime(kDate, QTime(1, 2, 3), Qt::OffsetFromUTC, 8 * 3600));
    QMap<QString, XcpChannelData> channels = data.channelData();
    // A reference into the local map. The changes have to be made before setChannelData hands the
    // map over, and the map must stay alive and unchanged because a.properties is compared again
    // after loading.
    XcpChannelData& a = channels[QStringLiteral("a")];
    a.properties.insert(QStringLiteral("nested"),
                        QVariantMap{{QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), 2.5}},
                                    {QStringLiteral("colour"), QColor(1, 2, 3)}});
    a.points.append(XcpDataPoint{20.0, qQNaN(), QVariant(42)});
    data.setChannelData(channels);
    data.analysisConfig()->addAnnotationPoint(5.0, QStringLiteral("标记"), Qt::green);

    const QString path = file(QStringLiteral("rt.xcpdata"));
    data.setFilePath(path);
    ASSERT_TRUE(data.save());

    XcpData back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.id(), data.id());
    EXPECT_EQ(int(back.type()), 7);
    EXPECT_EQ(back.mainDataId(), data.mainDataId());
    EXPECT_EQ(back.mainDataName(), data.mainDataName());
    EXPECT_EQ(back.hardwareConfigId(), data.hardwareConfigId());
    EXPECT_EQ(back.hardwareConfigName(), data.hardwareConfigName());
    EXPECT_EQ(back.hardwareConfigVersion(), data.hardwareConfigVersion());
    EXPECT_EQ(back.creationTime(), data.creationTime());
    // Two QDateTime values are equal when they mean the same instant, whatever their offsets, so
    // the comparison above would pass even if the offset of eight hours were lost.
    EXPECT_EQ(back.creationTime().offsetFromUtc(), 8 * 3600);
    const XcpChannelData readA = back.channelData().value(QStringLiteral("a"));
    EXPECT_EQ(readA.properties, a.properties);
    ASSERT_EQ(readA.points.size(), 3);
    // NaN is unequal to itself, so EXPECT_EQ could not check this value.
    EXPECT_TRUE(std::isnan(readA.points[2].value));
    EXPECT_FALSE(readA.points[2].extra.isValid()) << "extra values live in memory only";
    ASSERT_TRUE(back.hasAnalysisConfig());
    EXPECT_EQ(back.analysisConfig()->getAllAnnotationPoints().value(0).description, QStringLiteral("标记"));
    EXPECT_EQ(back.analysisConfig()->sourceDataId(), data.id());
    EXPECT_TRUE(back.isAnalysisConfigLoaded());
    EXPECT_FALSE(back.isAnalysisDirty());
}

TEST_F(XcpDataFormatTest, FormatDetectionTable)
{
    struct Case {
        const char* name;
        QByteArray content;
        unsigned format;
    };
    // A content given as a plain literal ends at its first zero byte, so the first row holds just
    // the four letters XCPD, which are enough for the magic. The row starting with zeros passes
    // its length, 4, to keep them. The rows together fix the order of the decision: content first,
    // then the suffix regardless of case, and the header-less format when neither matches.
    const Case cases[] = {
        {"a.xcpdata", "XCPD\0\0\0\5", XcpData::FormatXcpData},
        {"a.csv", "XCPDxxxx", XcpData::FormatXcpData}, // the magic wins over the suffix
        {"a.dat", "MDF     4.10", XcpData::FormatMdf4},
        {"a.dat", "mdf     ", XcpData::FormatMdf4},
        {"a.dat", "UnFinMF 4.11", XcpData::FormatMdf4},
        {"a.mf4", "", XcpData::FormatMdf4},
        {"a.MDF4", "garbage!", XcpData::FormatMdf4},
        {"a.dat", "MDF", XcpData::FormatHeaderless}, // fewer than seven bytes: the suffix decides
        {"a.CSV", "time,x\n", XcpData::FormatCsv},
        {"a.xcpdata", QByteArray("\0\0\0\2", 4), XcpData::FormatHeaderless},
        {"a.txt", "hello", XcpData::FormatHeaderless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows share the name a.dat, so the content is traced too.
        SCOPED_TRACE(c.content.constData());
        const QString path = fixtureFile(QString::fromLatin1(c.name), c.content);
        EXPECT_EQ(XcpData::detectFileFormat(path), c.format);
        QFile::remove(path);
    }
    // A file that cannot be opened is judged by its suffix alone.
    EXPECT_EQ(XcpData::detectFileFormat(file(QStringLiteral("missing.mf4"))), unsigned(XcpData::FormatMdf4));
    EXPECT_EQ(XcpData::detectFileFormat(file(QStringLiteral("missing.bin"))), unsigned(XcpData::FormatHeaderless));
    EXPECT_TRUE(XcpData::isV3Format(fixtureFile(QStringLiteral("v3.bin"), "XCPD")));
    EXPECT_FALSE(XcpData::isV3Format(fixtureFile(QStringLiteral("v1.bin"), "XCP")));
}

TEST_F(XcpDataFormatTest, LoadOptionsReadWhatTheyPromise)
{
    XcpData source;
    fillFixture(source);
    source.analysisConfig()->addAnnotationPoint(1.0, QStringLiteral("p"), Qt::red);
    const QString path = file(QStringLiteral("opt.xcpdata"));
    source.setFilePath(path);
    ASSERT_TRUE(source.save());

    XcpData meta;
    // A new data set already has an id of its own. MetadataOnly must leave it alone, because the
    // stored id lies in the raw-data section and not in the header.
    const QString freshId = meta.id();
    ASSERT_TRUE(meta.load(path, XcpLoadOption::MetadataOnly));
    EXPECT_EQ(meta.fileVersion(), 5u);
    EXPECT_EQ(meta.id(), freshId) << "only the header is read";
    EXPECT_TRUE(meta.name().isEmpty());
    EXPECT_FALSE(meta.isFullDataLoaded());
    EXPECT_FALSE(meta.hasCompleteChannels());
    // Takes no path: it reads the rest from the file given to the earlier load().
    ASSERT_TRUE(meta.loadFullData());
    EXPECT_EQ(meta.channelData().size(), 2);
    EXPECT_TRUE(meta.isFullDataLoaded());

    XcpData raw;
    ASSERT_TRUE(raw.load(path, XcpLoadOption::RawDataOnly));
    EXPECT_EQ(raw.channelData().size(), 2);
    EXPECT_FALSE(raw.hasAnalysisConfig());

    XcpData analysisOnly;
    ASSERT_TRUE(analysisOnly.load(path, XcpLoadOption::AnalysisOnly));
    EXPECT_TRUE(analysisOnly.channelData().isEmpty());
    ASSERT_TRUE(analysisOnly.hasAnalysisConfig());
    EXPECT_EQ(analysisOnly.analysisConfig()->annotationPointCount(), 1);

    // A header-less file has no analysis section; its metadata option reads 48 bytes as a header.
    const QString v2 = fixtureFile(QStringLiteral("v2.xcpdata"), ByteWriter().u32(2).raw(fixtureRaw(3)).bytes);
    XcpData legacy;
    EXPECT_FALSE(legacy.load(v2, XcpLoadOption::AnalysisOnly));
    // Succeeds because the file is longer than 48 bytes: the streamed id alone takes 4 + 76. The
    // 40-byte file below is too short and fails.
    EXPECT_TRUE(legacy.load(v2, XcpLoadOption::MetadataOnly));
    EXPECT_FALSE(legacy.load(fixtureFile(QStringLiteral("short.xcpdata"), QByteArray(40, 'x')), XcpLoadOption::MetadataOnly));

    LogCapture log;
    XcpData missing;
    EXPECT_FALSE(missing.load(file(QStringLiteral("nope.xcpdata"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpData::load] 文件不存在")));
    EXPECT_FALSE(missing.load(fixtureFile(QStringLiteral("empty.xcpdata"), QByteArray())));
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpData::load] 文件为空")));
}

TEST_F(XcpDataFormatTest, AnalysisSectionIsTheFirstJsonObjectAfterItsOffset)
{
    // Shows why braces inside strings must not count. Counting all of them, the depth runs 1, 2,
    // then 1 and 2 in the name, 3 at the annotation, 2, 1, 2 in its description, and 1 and 0 at
    // the next two closing braces. The object would end before the array is closed and
    // currentAnalysisId is read. The escaped quote adds a second trap: taken as the end of the
    // name, it would turn the brace after it into structure.
    const QString tricky = QStringLiteral(
        R"({"analyses":[{"id":"default","name":"a}b\"{c","annotationPoints":[{"id":"ann_4","time":2,"description":"}}{"}]}],"currentAnalysisId":"default"})");
    struct Case {
        const char* what;
        QByteArray analysis;
        bool hasConfig;
        QString name;
    };
    const Case cases[] = {
        {"braces and escaped quotes inside strings", tricky.toUtf8(), true, QStringLiteral("a}b\"{c")},
        {"text after the object is ignored", tricky.toUtf8() + "}}garbage{", true, QStringLiteral("a}b\"{c")},
        {"bytes before the first brace are skipped", "  \n" + tricky.toUtf8(), true, QStringLiteral("a}b\"{c")},
        {"an empty object", "{}", false, QString()},
        {"damaged JSON leaves the data set loaded", "{\"analyses\": [", false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XcpData data;
        ASSERT_TRUE(data.load(fixtureFile(QStringLiteral("a.xcpdata"), withHeader(5, fixtureRaw(5), c.analysis))));
        EXPECT_EQ(data.channelData().size(), 2);
        EXPECT_EQ(data.hasAnalysisConfig(), c.hasConfig);
        if (c.hasConfig) {
            EXPECT_EQ(data.analysisConfig()->currentAnalysis()->name, c.name);
            EXPECT_EQ(data.analysisConfig()->getAllAnnotationPoints().value(0).description, QStringLiteral("}}{"));
            // The JSON has no source id, so this value must come from the data set the section was
            // loaded into.
            EXPECT_EQ(data.analysisConfig()->sourceDataId(), kId);
        }
    }
}

namespace {

// The highest resident size the process has reached so far, in kilobytes on Linux. It never falls,
// so a difference of two calls shows only growth beyond the earlier peak, and memory that is
// reserved but never touched does not count.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The fixture's metadata, then one channel whose point count is `count` and
// `pointsPresent` points.
QByteArray oneChannel(quint32 count, int pointsPresent)
{
    ByteWriter w = fixtureMetadata(true);
    w.u32(1).str(QStringLiteral("c")).str(QStringLiteral("V")).rgb(1, 2, 3).boolean(true).u32(count);
    for (int i = 0; i < pointsPresent; ++i)
        w.f64(i).f64(i);
    return w.bytes;
}

} // namespace

TEST_F(XcpDataFormatTest, DamagedCountsFailClearlyWithoutHugeAllocations)
{
    ByteWriter manyChannels = fixtureMetadata(true);
    // Nothing follows the count, so the limit must be checked before the first channel is read.
    manyChannels.u32(10001);
    ByteWriter maxChannels = fixtureMetadata(true);
    maxChannels.u32(10000);
    for (int i = 0; i < 10000; ++i)
        maxChannels.str(QStringLiteral("c%1").arg(i)).str(QStringLiteral("V")).rgb(1, 2, 3).boolean(true).u32(0).u32(0);

    struct Case {
        const char* what;
        QByteArray raw;
        bool loads;
        QString dataSetMessage;
        QString readerMessage;
    };
    // Each file goes through two readers with their own messages. In the last row the count is
    // under the limit but needs about 160 MB at 16 bytes a point, while 48 bytes are there. The
    // data set compares the count with the remaining length and refuses at once; XcpDataReader
    // reads points 0, 1 and 2 and fails at index 3.
    const Case cases[] = {
        {"10001 channels", manyChannels.bytes, false, QStringLiteral("非法的通道数量: 10001"),
         QStringLiteral("[XcpDataReader] 非法的通道数量: 10001")},
        {"10000 channels", maxChannels.bytes, true, QString(), QString()},
        {"10000001 points", oneChannel(10000001, 0), false, QStringLiteral("非法的数据点数量: 10000001"),
         QStringLiteral("[XcpDataReader] 非法的数据点数量: 10000001 (通道 c)")},
        {"9999999 points announced, 3 present", oneChannel(9999999, 3), false, QStringLiteral("数据点数量超出文件剩余长度: 9999999"),
         QStringLiteral("[XcpDataReader] 读取数据点 3 失败 (通道 c)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = fixtureFile(QStringLiteral("count.xcpdata"), withHeader(5, c.raw));
        // Taken after the file is built and written, so the memory used for the test bytes is
        // already part of the peak.
        const long before = peakRssKb();
        LogCapture log;
        XcpData data;
        EXPECT_EQ(data.load(path), c.loads);
        const TAnalysisDataset dataset = XcpDataReader::loadFromFile(path);
        EXPECT_EQ(dataset.channels.isEmpty(), !c.loads);
        if (!c.loads) {
            EXPECT_TRUE(log.contains(c.dataSetMessage)) << log.all().toStdString();
            EXPECT_TRUE(log.contains(c.readerMessage)) << log.all().toStdString();
            EXPECT_TRUE(data.channelData().isEmpty());
        } else {
            EXPECT_EQ(data.channelData().size(), 10000);
            EXPECT_EQ(dataset.channels.size(), 10000);
        }
        // 9999999 points would take 320 MB in the data set and 160 MB in the reader.
        EXPECT_LT(peakRssKb() - before, 100 * 1024) << "no allocation for an announced count the file cannot hold";
    }
}

TEST_F(XcpDataFormatTest, TruncatedFilesFailAtEveryCut)
{
    const QByteArray whole = withHeader(5, fixtureRaw(5));
    // Starts at 1, as the empty file has its own test. Cuts of 1 to 3 bytes lack the full magic
    // and so are not recognised as having a header, but must fail as well. The last cut removes a
    // single byte from the property count of channel b.
    for (int cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const QString path = fixtureFile(QStringLiteral("cut.xcpdata"), whole.left(cut));
        XcpData data;
        EXPECT_FALSE(data.load(path));
        EXPECT_TRUE(data.channelData().isEmpty());
        EXPECT_TRUE(XcpDataReader::loadFromFile(path).channels.isEmpty());
    }
}

TEST_F(XcpDataFormatTest, NestedPropertiesAreBoundedAndForeignTypesRefused)
{
    // A property value nesting lists 100 deep: far more than any writer makes.
    auto nested = [](int depth) {
        ByteWriter w;
        w.u32(1).str(QStringLiteral("deep"));
        for (int i = 0; i < depth; ++i)
            w.u32(9).u8(0).u32(1); // a list of one variant
        w.u32(2).u8(0).i32(7);
        return w.bytes;
    };
    auto withProperties = [](const QByteArray& properties) {
        ByteWriter w = fixtureMetadata(true);
        w.u32(1).str(QStringLiteral("c")).str(QStringLiteral("V")).rgb(1, 2, 3).boolean(true).u32(0).raw(properties);
        return w.bytes;
    };
    struct Case {
        const char* what;
        QByteArray properties;
        bool loads;
    };
    // After the key come the type id, the null flag and the value. The unknown type has the id
    // 1024 and then its name with a length of 4, passed as 8 bytes because it contains zeros. The
    // two lists with huge counts hold one item each, so reserving room for the announced number
    // would break the memory bound below.
    const Case cases[] = {
        {"ten levels", nested(10), true},
        {"a hundred levels", nested(100), false},
        {"a pixmap (needs a GUI application)", ByteWriter().u32(1).str(QStringLiteral("p")).u32(65).u8(0).u32(0).bytes, false},
        {"an unknown named type", ByteWriter().u32(1).str(QStringLiteral("p")).u32(1024).u8(0).raw(QByteArray("\0\0\0\4Nope", 8)).bytes, false},
        {"a colour", ByteWriter().u32(1).str(QStringLiteral("p")).u32(67).u8(0).rgb(9, 8, 7).bytes, true},
        {"a string list", ByteWriter().u32(1).str(QStringLiteral("p")).u32(11).u8(0).u32(2).str(QStringLiteral("x")).str(QStringLiteral("y")).bytes, true},
        {"a string list announcing 2^31 items", ByteWriter().u32(1).str(QStringLiteral("p")).u32(11).u8(0).u32(0x7FFFFFFF).str(QStringLiteral("x")).bytes, false},
        {"a byte-array list announcing 2^31 items", ByteWriter().u32(1).str(QStringLiteral("p")).u32(49).u8(0).u32(0x7FFFFFFF).u32(0).bytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = fixtureFile(QStringLiteral("props.xcpdata"), withHeader(5, withProperties(c.properties)));
        const long before = peakRssKb();
        XcpData data;
        EXPECT_EQ(data.load(path), c.loads);
        EXPECT_EQ(XcpDataReader::loadFromFile(path).channels.isEmpty(), !c.loads);
        EXPECT_LT(peakRssKb() - before, 100 * 1024);
    }
}

TEST_F(XcpDataFormatTest, ImpossibleColourAndTimeSpecsReadAsInvalidColourAndLocalTime)
{
    QByteArray raw = fixtureRaw(5);
    // The colour and the time are found by their encoded bytes, so the test needs no fixed
    // offsets. Metadata precedes both, hence a position of 0 or -1 means the search went wrong.
    const int colourAt = raw.indexOf(ByteWriter().rgb(255, 0, 0).bytes);
    ASSERT_GT(colourAt, 0);
    // The first byte of a streamed QColor is its spec. Only that is changed, so the colour keeps
    // its length and the fields after it stay in place.
    raw[colourAt] = char(99);
    const QByteArray utc = ByteWriter().utc(kDate, kMsOfDay).bytes;
    const int timeAt = raw.indexOf(utc);
    ASSERT_GT(timeAt, 0);
    // Each damaged time spec: Qt's own reader would make a date-time that
    // crashes when written again, or look the zone name up as a file path.
    const QByteArray zonePath = ByteWriter().i64(kDate.toJulianDay()).u32(quint32(kMsOfDay)).u8(3)
                                    .str(QStringLiteral("../../../../dev/zero")).bytes;
    const QByteArray known = ByteWriter().i64(kDate.toJulianDay()).u32(quint32(kMsOfDay)).u8(3)
                                 .str(QStringLiteral("Asia/Shanghai")).bytes;
    struct Case {
        const char* what;
        QByteArray time;
        Qt::TimeSpec spec;
    };
    QByteArray badSpec = utc;
    // The day takes 8 bytes and the milliseconds 4, which puts the time spec at index 12. 0xFB is
    // -5 as a signed byte.
    badSpec[12] = char(0xFB);
    const Case cases[] = {
        {"spec -5", badSpec, Qt::LocalTime},
        {"a zone name that is a path", zonePath, Qt::LocalTime},
        {"a zone the system knows", known, QTimeZone::isTimeZoneIdAvailable("Asia/Shanghai") ? Qt::TimeZone : Qt::LocalTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = raw;
        // A zone name makes the time longer than the 13 bytes it replaces. The exchange therefore
        // happens before withHeader, which takes the section size from the finished bytes.
        damaged.replace(timeAt, utc.size(), c.time);
        XcpData data;
        ASSERT_TRUE(data.load(fixtureFile(QStringLiteral("spec.xcpdata"), withHeader(5, damaged))));
        EXPECT_FALSE(data.channelData().value(QStringLiteral("a")).color.isValid());
        // Both points are still read, which shows that the damaged colour and time were consumed
        // at their full length.
        EXPECT_EQ(data.channelData().value(QStringLiteral("a")).points.size(), 2);
        EXPECT_EQ(data.creationTime().timeSpec(), c.spec);
        EXPECT_EQ(data.creationTime().date(), kDate);
        EXPECT_EQ(XcpDataReader::loadFromFile(file(QStringLiteral("spec.xcpdata"))).info.startTime.timeSpec(), c.spec);
        data.setFilePath(file(QStringLiteral("again.xcpdata")));
        EXPECT_TRUE(data.save()) << "what was read can be written again";
    }
}

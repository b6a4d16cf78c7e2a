// The analysis side's reader of .xcpdata files into TAnalysisDataset, and
// where it treats a file differently from the data-set loader.
#include "DataTestSupport.h"
#include "data/XcpData.h"
#include "data/XcpDataReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace datatest;

namespace {

// Describes a channel to be written. Only times are given, since raw() writes each value as twice
// its time; with validColour false an invalid colour is stored instead of a real one.
struct Channel {
    QString name;
    QVector<double> times;
    bool validColour = true;
};

// A raw-data section in the layout of `version`, written by hand so that it
// can hold what the data-set writer never writes (duplicate names).
QByteArray raw(quint32 version, const QList<Channel>& channels, const QString& mainId = QString())
{
    // Fields must follow the exact order the reader expects, as nothing in the section marks where
    // one begins. The start time, 3000 ms after midnight on 2 January 2024 UTC, and the base time
    // 1704153603000 are the same instant.
    ByteWriter w;
    w.str(QStringLiteral("{id}")).str(QStringLiteral("名字")).i32(1).utc(QDate(2024, 1, 2), 3000).str(QStringLiteral("DAQ Device"))
        .str(QString()).str(mainId).str(mainId.isEmpty() ? QString() : QStringLiteral("主")).i64(1704153603000LL)
        .str(QStringLiteral("hw")).str(QStringLiteral("板")).str(QStringLiteral("v1"));
    w.u32(quint32(channels.size()));
    for (const Channel& c : channels) {
        w.str(c.name);
        // Units exist from version 4 on and the property map from version 5. Writing either for an
        // older version would shift every field after it.
        if (version >= 4)
            w.str(QStringLiteral("A"));
        if (c.validColour)
            w.rgb(0x12, 0x34, 0x56);
        else
            w.invalidColor();
        w.boolean(false).u32(quint32(c.times.size()));
        // A point is two doubles, time then value, so it takes 16 bytes.
        for (double t : c.times)
            w.f64(t).f64(t * 2);
        // A QVariantMap with one entry, as QDataStream lays it out: count 4 bytes, key 4 + 7 × 2 =
        // 18, type 4, null flag 1, integer 4. That adds up to the 31 bytes which the cut-file test
        // subtracts.
        if (version >= 5)
            w.u32(1).str(QStringLiteral("qFormat")).u32(2).u8(0).i32(12);
    }
    return w.bytes;
}

class XcpDataReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The counter gives each call its own file, so cases in one test do not overwrite each other.
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("r%1.xcpdata").arg(++count));
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }
    QTemporaryDir dir;
    int count = 0;
};

// The section is always placed at byte 48, whatever headerSize and rawOffset claim. That lets a
// test make the header disagree with the real layout.
QByteArray file(quint32 version, const QByteArray& section, quint32 headerSize = 48, qint64 rawOffset = 48)
{
    return ByteWriter().header(version, headerSize, rawOffset, section.size(), 48 + section.size(), 0, 0).raw(section).bytes;
}

} // namespace

TEST_F(XcpDataReaderTest, ReadsChannelsInFileOrderWithTheirMetadata)
{
    // The repeated "z" checks that duplicates and file order survive, and the invalid colour of
    // "a" checks that a missing value leaves no metadata key.
    const QList<Channel> channels{{QStringLiteral("z"), {0, 10, 20}}, {QStringLiteral("a"), {5}, false}, {QStringLiteral("z"), {1}}};
    const QString path = write(file(5, raw(5, channels, QStringLiteral("{main}"))));
    const TAnalysisDataset dataset = XcpDataReader::loadFromFile(path);
    ASSERT_EQ(dataset.channelNames(), (QStringList{QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("z")}));
    EXPECT_EQ(dataset.findChannel(QStringLiteral("z"))->timeStampsMs, (QVector<double>{0, 10, 20})) << "the first of equal names";
    // Channel names are matched case-sensitively, and an unknown name gives a null pointer.
    EXPECT_EQ(dataset.findChannel(QStringLiteral("Z")), nullptr);
    const TDatasetInfo& info = dataset.info;
    EXPECT_EQ(info.id, QStringLiteral("{id}"));
    EXPECT_EQ(info.source, path);
    EXPECT_EQ(info.format, QStringLiteral("xcpdata"));
    EXPECT_EQ(info.startTime, QDateTime(QDate(2024, 1, 2), QTime(0, 0, 3), Qt::UTC));
    EXPECT_EQ(info.channelCount, 3);
    // The channels hold 3, 1 and 1 points, so this is not the total of 5; it matches the first
    // channel, which is also the longest. The rate comes from the 10 ms spacing: 1000 / 10 = 100.
    EXPECT_EQ(info.pointCount, 3);
    EXPECT_DOUBLE_EQ(info.sampleRate, 100.0);
    EXPECT_EQ(info.metadata.value(QStringLiteral("fileVersion")).toInt(), 5);
    EXPECT_EQ(info.metadata.value(QStringLiteral("name")).toString(), QStringLiteral("名字"));
    EXPECT_EQ(info.metadata.value(QStringLiteral("baseTime")).toLongLong(), 1704153603000LL);
    EXPECT_EQ(info.metadata.value(QStringLiteral("targetObject")).toString(), QStringLiteral("DAQ Device"));
    // An empty text field is left out of the metadata rather than stored as an empty value.
    EXPECT_FALSE(info.metadata.contains(QStringLiteral("elfFilePath")));
    EXPECT_EQ(info.metadata.value(QStringLiteral("mainDataName")).toString(), QStringLiteral("主"));
    EXPECT_EQ(info.metadata.value(QStringLiteral("hardwareConfigVersion")).toString(), QStringLiteral("v1"));

    const TChannel& z = dataset.channels[0];
    EXPECT_EQ(z.unit, QStringLiteral("A"));
    EXPECT_EQ(z.dataType, QStringLiteral("float64"));
    EXPECT_EQ(z.values, (QVector<double>{0, 20, 40}));
    EXPECT_EQ(z.metadata.value(QStringLiteral("color")).toString(), QStringLiteral("#123456"));
    EXPECT_EQ(z.metadata.value(QStringLiteral("isVisible")).toBool(), false);
    EXPECT_EQ(z.metadata.value(QStringLiteral("iqConfig")).toMap().value(QStringLiteral("qFormat")).toInt(), 12);
    EXPECT_FALSE(dataset.channels[1].metadata.contains(QStringLiteral("color")));
    EXPECT_EQ(dataset.channelInfos().at(1).name, QStringLiteral("a"));

    // The data-set loader of the same file keys by name: the later "z" wins.
    XcpData data;
    ASSERT_TRUE(data.load(path));
    EXPECT_EQ(data.channelData().keys(), (QStringList{QStringLiteral("a"), QStringLiteral("z")}));
    EXPECT_EQ(data.channelData().value(QStringLiteral("z")).points.size(), 1);

    // The writable look-up works on this data set's own copy.
    TAnalysisDataset copy = dataset;
    copy.findChannel(QStringLiteral("a"))->values[0] = -1;
    // The original value is 10 because raw() doubled the time 5. Writing through the copy must
    // leave it alone.
    EXPECT_EQ(dataset.channels[1].values[0], 10.0);
    EXPECT_EQ(copy.channels[1].values[0], -1.0);
}

TEST_F(XcpDataReaderTest, HeaderVariantsItAcceptsAndRefuses)
{
    const QList<Channel> one{{QStringLiteral("c"), {0}}};
    // The version is compared only for rows that load, and the warning is looked up only for rows
    // that do not.
    struct Case {
        const char* what;
        QByteArray bytes;
        bool loads;
        int fileVersion;
        QString warning;
    };
    // With raw offset 0 the section is sought at the header size. In the 64-byte row the offset 48
    // must win, or reading would start 16 bytes inside the section. The cut header passes its
    // length of 8 because the zero bytes would otherwise end the string early.
    const Case cases[] = {
        {"version 3: no units, no properties", file(3, raw(3, one)), true, 3, {}},
        {"version 9 reads like 5", file(9, raw(5, one)), true, 9, {}},
        {"raw offset 0: from the header size on", file(5, raw(5, one), 48, 0), true, 5, {}},
        {"header size 64 with correct offsets", file(5, raw(5, one), 64, 48), true, 5, {}},
        {"a legacy file without magic", ByteWriter().u32(2).raw(raw(3, one)).bytes, false, 0,
         QStringLiteral("[XcpDataReader] 无效的文件头 (magic=")},
        {"version 2 in a header", file(2, raw(3, one)), false, 0, QStringLiteral("[XcpDataReader] 无效的文件头 (magic=XCPD, version=2)")},
        {"three bytes", QByteArray("XCP"), false, 0, QStringLiteral("[XcpDataReader] 读取 magic 失败")},
        {"a cut header", QByteArray("XCPD\0\0\0\5", 8), false, 0, QStringLiteral("[XcpDataReader] 读取文件头失败")},
        {"no channel", file(5, raw(5, {})), false, 5, QStringLiteral("[XcpDataReader] 无通道数据")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps a warning logged by an earlier row from satisfying
        // this one.
        LogCapture log;
        const TAnalysisDataset dataset = XcpDataReader::loadFromFile(write(c.bytes));
        EXPECT_EQ(!dataset.channels.isEmpty(), c.loads);
        if (c.loads) {
            EXPECT_EQ(dataset.info.metadata.value(QStringLiteral("fileVersion")).toInt(), c.fileVersion);
            const TChannel& channel = dataset.channels.first();
            // Among the rows that load, only version 3 lacks units and properties, so both checks
            // can compare against that number.
            EXPECT_EQ(channel.unit.isEmpty(), c.fileVersion == 3);
            EXPECT_EQ(channel.metadata.contains(QStringLiteral("iqConfig")), c.fileVersion != 3);
        } else {
            EXPECT_TRUE(log.contains(c.warning)) << log.all().toStdString();
        }
    }
    LogCapture log;
    EXPECT_TRUE(XcpDataReader::loadFromFile(dir.filePath(QStringLiteral("missing.xcpdata"))).channels.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataReader] 文件不存在")));
}

TEST_F(XcpDataReaderTest, AFileCutInsideTheThirdChannelGivesNothing)
{
    const QList<Channel> channels{{QStringLiteral("a"), {0, 1}}, {QStringLiteral("b"), {0, 1}}, {QStringLiteral("c"), {0, 1, 2, 3}}};
    // The cut keeps 2 × 16 + 8 = 40 bytes of the points of "c", so the third point has its time
    // but no value. It is reported as point 2 because points are counted from 0.
    const QByteArray whole = file(5, raw(5, channels));
    // "c" ends with 4 points (64 bytes) and a property map of 31 bytes; cut
    // after its second point and half of its third.
    const int cut = whole.size() - 31 - 64 + 2 * 16 + 8;
    LogCapture log;
    const TAnalysisDataset dataset = XcpDataReader::loadFromFile(write(whole.left(cut)));
    // Channels "a" and "b" were complete and the id had been read, yet none of it is returned: a
    // failed section gives an empty data set, not a partial one.
    EXPECT_TRUE(dataset.channels.isEmpty());
    EXPECT_TRUE(dataset.info.id.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataReader] 读取数据点 2 失败 (通道 c)"))) << log.all().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpDataReader] 解析 Raw Data 失败")));
}

TEST_F(XcpDataReaderTest, SampleRateOfTheFirstChannel)
{
    struct Case {
        QVector<double> times;
        double rate;
    };
    // The rate is 1000 divided by the spacing in milliseconds, so 0.5 ms gives 2000. A single
    // point, equal times or falling times give no positive spacing, and the rate is then 0 instead
    // of infinite or negative.
    const Case cases[] = {{{0, 10, 20}, 100}, {{5}, 0}, {{10, 10}, 0}, {{20, 10}, 0}, {{0, 0.5, 1.0}, 2000}};
    for (const Case& c : cases) {
        const TAnalysisDataset dataset = XcpDataReader::loadFromFile(write(file(5, raw(5, {{QStringLiteral("x"), c.times}}))));
        EXPECT_DOUBLE_EQ(dataset.info.sampleRate, c.rate);
    }
}

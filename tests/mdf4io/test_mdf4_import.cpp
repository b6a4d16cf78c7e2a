// MDF4 files imported as data sets: the public files of other tools with
// their real time axes (the file's start time as base time, the group's time
// channel as the times), and files built block by block for the cases other
// tools write: a group without a time channel, one that cannot be read, one
// name in two groups, no group at all.
#include "Mdf4IoSupport.h"
#include "MdfTestSupport.h"
#include "data/XcpData.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Two of the files give their start as local time: read here in UTC.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_zone = qgetenv("TZ");
        qputenv("TZ", "UTC0");
        tzset();
    }
    void TearDown() override
    {
        if (m_zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        tzset();
    }

private:
    QByteArray m_zone;
};

struct PublicFile {
    const char* file;
    quint64 startNs;        // hd_start_time_ns as stored
    int valueChannels;      // every channel but the groups' time masters
    const char* probe;      // a channel that reads
    int samples;
    double firstStepMs;     // its second sample's time after its first
    double firstValue;
    const char* unreadable; // a channel that cannot be read: present without points
};

void PrintTo(const PublicFile& f, std::ostream* os) { *os << f.file; }

// Times from the files' time channels: 0, 1, 2 ... s in three of them;
// peak_simple stores nanoseconds in its channel in seconds (see the test
// data's README), which the import shows as it is stored.
const PublicFile kFiles[] = {
    {"mf4_rust_demo.mf4", 1713942865182324992ull, 46, "Channel_structure_composition.struct_channel_0", 100, 1000.0,
     10, "Channel_string"},
    {"peak_all_datatypes_test.mf4", 1717064132153815040ull, 13, "int8_data", 2, 1000.0, -2, "complex64_data"},
    {"peak_asammdf_dimensional_demo.mf4", 1717072432778904064ull, 10, "Channel_tabular", 100, 1000.0, 0,
     "Channel_algebraic"},
    {"peak_simple.mf4", 1686082945335777024ull, 9, "acc_z", 563, 17905500.0 * 1000.0, 48, nullptr},
};

class PublicFileImport : public UtcZone, public ::testing::WithParamInterface<PublicFile> {};

TEST_P(PublicFileImport, HasTheFilesChannelsOnTheirRealTimeAxis)
{
    const PublicFile& f = GetParam();
    XcpData data;
    ASSERT_TRUE(data.load(QStringLiteral(MDF4_TESTDATA_DIR "/") + f.file));
    EXPECT_EQ(data.name(), QString(f.file).section('.', 0, 0));
    EXPECT_EQ(data.type(), XcpDataType::Main);
    EXPECT_EQ(data.baseTime(), qint64(f.startNs / 1000000u));
    EXPECT_TRUE(data.isFullDataLoaded());
    const QMap<QString, XcpChannelData> channels = data.channelData();
    EXPECT_EQ(channels.size(), f.valueChannels);
    EXPECT_FALSE(channels.contains(QStringLiteral("time"))); // the times, not a channel

    const QVector<XcpDataPoint> points = channels.value(f.probe).points;
    ASSERT_EQ(points.size(), f.samples);
    // The first sample lies at the start, to the nanosecond.
    EXPECT_NEAR(points[0].time, double(f.startNs) / 1e6, 1e-3);
    EXPECT_DOUBLE_EQ(points[1].time - points[0].time, f.firstStepMs);
    EXPECT_EQ(points[0].value, f.firstValue);
    for (int i = 1; i < points.size(); ++i)
        ASSERT_GT(points[i].time, points[i - 1].time) << i;
    if (f.unreadable) {
        ASSERT_TRUE(channels.contains(f.unreadable));
        EXPECT_TRUE(channels[f.unreadable].points.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(TestData, PublicFileImport, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<PublicFile>& info) {
                             std::string name = QString(info.param.file).section('.', 0, 0).toStdString();
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// peak_simple's second clock, abs_time (nanoseconds since the epoch), runs
// with the time axis of every imported channel.
TEST_F(UtcZone, PeakSimpleTimesRunWithItsAbsoluteClock)
{
    XcpData data;
    ASSERT_TRUE(data.load(QStringLiteral(MDF4_TESTDATA_DIR "/peak_simple.mf4")));
    const QVector<XcpDataPoint> clock = data.channelData()[QStringLiteral("abs_time")].points;
    ASSERT_EQ(clock.size(), 563);
    for (int i = 0; i < clock.size(); ++i) {
        const double elapsedStored = (clock[i].time - clock[0].time) / 1000.0; // the file's "seconds"
        ASSERT_NEAR(elapsedStored, clock[i].value - clock[0].value, 512.0) << i;
    }
}

class CraftedImport : public ::testing::Test {
protected:
    QString write(const char* name, const mdftest::MdfImage& image)
    {
        return QString::fromStdString(mdftest::writeFile(dir, name, image.bytes));
    }
    QTemporaryDir dir;
};

QVector<double> timesOf(const XcpChannelData& channel, qint64 base)
{
    QVector<double> times;
    for (const XcpDataPoint& point : channel.points)
        times << point.time - double(base);
    return times;
}

QVector<double> valuesOf(const XcpChannelData& channel)
{
    QVector<double> values;
    for (const XcpDataPoint& point : channel.points)
        values << point.value;
    return values;
}

TEST_F(CraftedImport, KeepsWhatCanBeReadBesideWhatCannot)
{
    using mdftest::Bytes;
    mdftest::MdfImage image; // starts at 1700000000000000000 ns
    // No time channel: the sample index stands for the time.
    addGroup(image, {{"v", 0, 0, 8}, {"plain", 0, 1, 8}}, 3, 2, image.add("DT", {}, {5, 50, 6, 60, 7, 70}));
    // A master in seconds and a second "v": the later channel of the name wins.
    mdftest::ChannelSpec time{"t", 4, 0, 64};
    time.cnType = 2;
    time.syncType = 1;
    Bytes records;
    records.f64(0.25).u8(1).f64(1.5).u8(2);
    addGroup(image, {time, {"v", 0, 8, 8}}, 2, 9, image.add("DT", {}, records.v));
    // Fewer data bytes than its records need: the group cannot be read.
    addGroup(image, {{"lost", 0, 0, 16}}, 3, 2, image.add("DT", {}, {1, 2}));
    // Records without bytes claim more samples than a data set holds: not
    // backed by any data, nothing is allocated for them.
    mdftest::ChannelSpec virtualIndex{"claimed", 0, 0, 0};
    virtualIndex.cnType = 6;
    addGroup(image, {virtualIndex}, XcpData::MAX_POINTS_PER_CHANNEL + 1ull, 0, 0);
    const QString path = write("run.2024.mf4", image);

    XcpData data;
    ASSERT_TRUE(data.load(path));
    EXPECT_EQ(data.name(), QStringLiteral("run"));
    const qint64 base = 1700000000000;
    EXPECT_EQ(data.baseTime(), base);
    const QMap<QString, XcpChannelData> channels = data.channelData();
    ASSERT_EQ(channels.keys(), (QStringList{"claimed", "lost", "plain", "v"}));
    EXPECT_TRUE(channels["claimed"].points.isEmpty());
    EXPECT_EQ(timesOf(channels["plain"], base), (QVector<double>{0, 1, 2}));
    EXPECT_EQ(valuesOf(channels["plain"]), (QVector<double>{50, 60, 70}));
    EXPECT_EQ(timesOf(channels["v"], base), (QVector<double>{250, 1500}));
    EXPECT_EQ(valuesOf(channels["v"]), (QVector<double>{1, 2}));
    EXPECT_TRUE(channels["lost"].points.isEmpty());
}

// A time master is in seconds once its conversion is applied: raw counter
// ticks of 1 us (a linear conversion of 1e-6 s a tick, offset 0.5 s) come
// out of the import in milliseconds after the start.
TEST_F(CraftedImport, TimesOfAMasterWithAConversionAreItsSecondsInMilliseconds)
{
    using mdftest::Bytes;
    mdftest::MdfImage image;
    mdftest::ChannelSpec ticks{"t", 0, 0, 32}; // unsigned integer ticks
    ticks.cnType = 2;
    ticks.syncType = 1;
    ticks.conversion = addConversion(image, 1, {0.5, 1e-6});
    Bytes records;
    records.u32(0).u8(1).u32(2500).u8(2).u32(1000000).u8(3);
    addGroup(image, {ticks, {"v", 0, 4, 8}}, 3, 5, image.add("DT", {}, records.v));

    XcpData data;
    ASSERT_TRUE(data.load(write("ticks.mf4", image)));
    const XcpChannelData v = data.channelData().value(QStringLiteral("v"));
    EXPECT_EQ(valuesOf(v), (QVector<double>{1, 2, 3}));
    const QVector<double> times = timesOf(v, data.baseTime());
    ASSERT_EQ(times.size(), 3);
    EXPECT_DOUBLE_EQ(times[0], 500.0);
    EXPECT_DOUBLE_EQ(times[1], 502.5);
    EXPECT_DOUBLE_EQ(times[2], 1500.0);
}

TEST_F(CraftedImport, ImportsAFileWithoutGroupsAndRefusesWhatItCannotOpen)
{
    XcpData empty;
    ASSERT_TRUE(empty.load(write("empty.mf4", mdftest::MdfImage())));
    EXPECT_EQ(empty.name(), QStringLiteral("empty"));
    EXPECT_TRUE(empty.channelData().isEmpty());
    EXPECT_EQ(empty.baseTime(), 1700000000000);

    // Only the analysis configuration: MDF4 files have none.
    XcpData analysisOnly;
    EXPECT_FALSE(analysisOnly.load(write("a.mf4", mdftest::MdfImage()), XcpLoadOption::AnalysisOnly));

    // Not an MDF4 file, and one cut short: refused, nothing kept.
    mdftest::MdfImage image;
    addGroup(image, {{"v", 0, 0, 8}}, 3, 1, image.add("DT", {}, {5, 6, 7}));
    for (const QByteArray& bytes : {QByteArray("time,v\n0,1\n"), QByteArray(reinterpret_cast<const char*>(image.bytes.data()), 60)}) {
        const QString path = dir.filePath(QStringLiteral("bad.mf4"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        XcpData bad;
        bad.setName(QStringLiteral("kept"));
        EXPECT_FALSE(bad.load(path));
        EXPECT_TRUE(bad.channelData().isEmpty());
        EXPECT_EQ(bad.name(), QStringLiteral("kept"));
    }
}

} // namespace

// The comparison session and the merge of data sets of the real in-process
// service, loaded from CSV files on disk.
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class MergeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    LocalAnalysisService service;

    // A CSV data set whose channels "speed" and "current" start at `t0` ms.
    QString load(const QString& relativePath, double t0, double scale)
    {
        const QString path = dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time(ms),speed(rpm),current(A)\n");
        for (int i = 0; i < 4; ++i)
            f.write(QStringLiteral("%1,%2,%3\n").arg(t0 + 10 * i).arg(scale * i).arg(-scale * i).toUtf8());
        f.close();
        const TDataHandle handle = service.loadData(path, TLoadOptions());
        EXPECT_FALSE(handle.id.isEmpty()) << qPrintable(path);
        return handle.id;
    }
};

TEST_F(MergeTest, OneDataSetKeepsNamesAndStartsAtZero)
{
    const QString id = load("run.csv", 5000, 1);
    const auto merged = ComparisonDataMerger::merge(&service, {id});
    ASSERT_EQ(merged.keys(), QStringList({"current", "speed"}));
    const XcpChannelData& speed = merged["speed"];
    EXPECT_EQ(speed.unit, QStringLiteral("rpm"));
    EXPECT_EQ(speed.color, QColor(Qt::blue)); // no colour in a CSV file's metadata
    EXPECT_TRUE(speed.visible);
    ASSERT_EQ(speed.points.size(), 4);
    EXPECT_DOUBLE_EQ(speed.points[0].time, 0.0);
    EXPECT_DOUBLE_EQ(speed.points[3].time, 30.0);
    EXPECT_DOUBLE_EQ(speed.points[3].value, 3.0);
    EXPECT_TRUE(ComparisonDataMerger::merge(nullptr, {id}).isEmpty());
    EXPECT_TRUE(ComparisonDataMerger::merge(&service, {}).isEmpty());
}

TEST_F(MergeTest, TwoFilesOfOneBaseNameKeepBothChannelSets)
{
    const QString a = load("day1/data.csv", 1000, 1);
    const QString b = load("day2/data.csv", 9000, 2);
    const auto merged = ComparisonDataMerger::merge(&service, {a, b});
    ASSERT_EQ(merged.size(), 4);
    ASSERT_TRUE(merged.contains("[data#1] speed"));
    ASSERT_TRUE(merged.contains("[data#2] speed"));
    EXPECT_DOUBLE_EQ(merged["[data#1] speed"].points[2].value, 2.0);
    EXPECT_DOUBLE_EQ(merged["[data#2] speed"].points[2].value, 4.0);
    EXPECT_DOUBLE_EQ(merged["[data#2] speed"].points[0].time, 0.0);
    EXPECT_EQ(merged["[data#2] current"].color, ComparisonDataMerger::kComparisonPalette[0]);

    // Other base names are labelled by the name alone.
    const QString c = load("other/motor.test.csv", 0, 3);
    const auto labelled = ComparisonDataMerger::merge(&service, {a, c});
    EXPECT_TRUE(labelled.contains("[data] speed"));
    EXPECT_TRUE(labelled.contains("[motor] speed"));
}

TEST_F(MergeTest, PaletteFollowsThePositionUnknownIdsIncluded)
{
    const QString id = load("x.csv", 0, 1);
    struct Case {
        int position;
        int paletteEntry;
    };
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{6, 5}, Case{7, 0}, Case{8, 1}}) {
        SCOPED_TRACE(c.position);
        QStringList ids;
        for (int i = 0; i < c.position; ++i) ids << QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QLatin1Char('0'));
        ids << id;
        const auto merged = ComparisonDataMerger::merge(&service, ids);
        ASSERT_TRUE(merged.contains("[x] speed"));
        EXPECT_EQ(merged["[x] speed"].color, ComparisonDataMerger::kComparisonPalette[size_t(c.paletteEntry)]);
    }
}

// The merged channels share the service's arrays. Times are shifted once per
// time array; with a cache, a later merge hands out the very same shifted
// arrays for the data sets that stay and lets go of those of data sets gone.
// The point records carry the same samples.
TEST_F(MergeTest, ArraysAreSharedAndTheShiftsOfSourcesThatStayAreKept)
{
    const QString a = load("a.csv", 1000, 1);
    const QString b = load("b.csv", 0, 2);
    const TSeries aSpeed = service.getChannelData(TDataHandle{a}, "speed", TTimeRange{});
    const TSeries bSpeed = service.getChannelData(TDataHandle{b}, "speed", TTimeRange{});
    ComparisonShiftCache cache;
    const auto one = ComparisonDataMerger::mergeArrays(&service, {a}, &cache);
    ASSERT_EQ(one.keys(), QStringList({"current", "speed"}));
    EXPECT_EQ(one["speed"].values.constData(), aSpeed.values.constData());
    EXPECT_EQ(one["speed"].times, (QVector<double>{0, 10, 20, 30}));
    EXPECT_EQ(one["current"].times.constData(), one["speed"].times.constData()) << "one shift for the shared times";
    EXPECT_EQ(cache.size(), 1);

    const auto two = ComparisonDataMerger::mergeArrays(&service, {a, b}, &cache);
    ASSERT_EQ(two.size(), 4);
    EXPECT_EQ(two["[a] speed"].times.constData(), one["speed"].times.constData()) << "not shifted again";
    EXPECT_EQ(two["[b] speed"].times.constData(), bSpeed.timeStampsMs.constData()) << "from 0 already: not copied";
    EXPECT_EQ(two["[b] speed"].values.constData(), bSpeed.values.constData());
    const auto records = ComparisonDataMerger::merge(&service, {a, b});
    ASSERT_EQ(records.keys(), two.keys());
    for (const QString& key : records.keys()) {
        const XcpChannelArrays& arrays = two[key];
        ASSERT_EQ(records[key].points.size(), arrays.times.size()) << key.toStdString();
        EXPECT_EQ(records[key].color, arrays.color);
        for (int i = 0; i < arrays.times.size(); ++i) {
            EXPECT_EQ(records[key].points[i].time, arrays.times[i]);
            EXPECT_EQ(records[key].points[i].value, arrays.values[i]);
        }
    }
    ComparisonDataMerger::mergeArrays(&service, {b}, &cache);
    EXPECT_EQ(cache.size(), 1) << "the shift of a is let go";
}

TEST(AnalysisSession, SignalsOnlyOnChange)
{
    AnalysisSession session;
    QSignalSpy comparison(&session, &AnalysisSession::comparisonChanged);
    QSignalSpy main(&session, &AnalysisSession::mainDataChanged);
    QSignalSpy config(&session, &AnalysisSession::activeConfigChanged);
    QSignalSpy mode(&session, &AnalysisSession::displayModeChanged);
    EXPECT_TRUE(session.addComparisonSource("a"));
    EXPECT_FALSE(session.addComparisonSource("a"));
    EXPECT_TRUE(session.addComparisonSource("A"));
    EXPECT_EQ(comparison.size(), 2);
    EXPECT_EQ(comparison.last().at(0).toStringList(), QStringList({"a", "A"}));
    EXPECT_FALSE(session.removeComparisonSource("b"));
    EXPECT_TRUE(session.removeComparisonSource("a"));
    session.clearComparison();
    session.clearComparison();
    EXPECT_EQ(comparison.size(), 4);
    session.setMainData("m");
    session.setMainData("m");
    session.setActiveConfig("c");
    session.setActiveConfig("c");
    session.setDisplayMode(AnalysisSession::Overlay);
    session.setDisplayMode(AnalysisSession::Overlay);
    EXPECT_EQ(main.size(), 1);
    EXPECT_EQ(config.size(), 1);
    EXPECT_EQ(mode.size(), 1);
    EXPECT_EQ(session.displayMode(), AnalysisSession::Overlay);
}

// When each data set's first sample was recorded, whatever its times count
// from: a recording of this program (absolute times), one of an older version
// (times from its base time), an MDF4 file (times from its start time), a
// CSV file of absolute times; a CSV file of relative times tells no time of
// day; the first data set that tells it, for a list.
TEST_F(MergeTest, RecordedStartOfEveryKindOfDataSet)
{
    const qint64 base = 1700000000000LL;
    const auto xcpdata = [&](const QString& name, bool relative, qint64 later = 0) {
        XcpData data;
        data.setId(name);
        data.setName(name);
        data.setBaseTime(base + later);
        XcpChannelData channel;
        channel.name = "speed";
        for (int i = 0; i < 4; ++i)
            channel.points.append({(relative ? 250.0 : double(base + later) + 250.0) + i, i * 1.0, {}});
        data.addChannelData("speed", channel);
        const QString path = dir.filePath(name + ".xcpdata");
        data.setFilePath(path);
        EXPECT_TRUE(data.save());
        return service.loadData(path, TLoadOptions()).id;
    };
    const auto mdf4 = [&] {
        const QString path = dir.filePath("bench.mf4");
        Mdf4DataFile file;
        Mdf4CreateInfo info;
        info.creationTime = QDateTime::fromMSecsSinceEpoch(base);
        EXPECT_TRUE(file.create(path, info));
        EXPECT_TRUE(file.addChannel("speed", Mdf4ChannelInfo{}));
        EXPECT_TRUE(file.writeChannelData("speed", {250, 260, 270}, {1, 2, 3}));
        EXPECT_TRUE(file.save());
        return service.loadData(path, TLoadOptions()).id;
    };
    const auto absoluteCsv = [&] {
        const QString path = dir.filePath("absolute.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time(ms),speed\n");
        for (int i = 0; i < 4; ++i) f.write(QString("%1,%2\n").arg(QString::number(base + 250 + 10 * i)).arg(i).toUtf8());
        f.close();
        return service.loadData(path, TLoadOptions()).id;
    };
    const QString relativeCsv = load("relative.csv", 250, 1);
    struct Case {
        const char* what;
        QStringList handles;
        qint64 start;
    };
    const QList<Case> cases = {
        {"a recording of this program", {xcpdata("now", false)}, base + 250},
        {"a recording of an older version", {xcpdata("older", true)}, base + 250},
        {"an MDF4 file", {mdf4()}, base + 250},
        {"a CSV file of absolute times", {absoluteCsv()}, base + 250},
        {"a CSV file of relative times", {relativeCsv}, 0},
        {"an unknown handle", {"00000000-0000-0000-0000-000000000000"}, 0},
        {"a list: the first that tells", {"00000000-0000-0000-0000-000000000000", xcpdata("second", true)}, base + 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& handle : c.handles) ASSERT_FALSE(handle.isEmpty());
        EXPECT_EQ(ComparisonDataMerger::recordedStartMs(&service, c.handles), c.start);
    }

    // Merged, every data set starts at 0; its shift puts it back where it
    // was recorded against the merge's start (a second recording 40.9 s
    // later, an older file), and one that tells no time of day back into
    // its own clock.
    qint64 start = -1;
    const QMap<QString, XcpChannelArrays> merged = ComparisonDataMerger::mergeArrays(
        &service, {relativeCsv, xcpdata("first", false), xcpdata("later", false, 40900), xcpdata("old", true, 100)},
        nullptr, &start);
    EXPECT_EQ(start, base + 250);
    const QMap<QString, double> shifts = {{"[relative] speed", 250}, {"[first] speed", 0}, {"[later] speed", 40900},
                                          {"[old] speed", 100}};
    for (auto it = shifts.cbegin(); it != shifts.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(merged.contains(it.key())) << QStringList(merged.keys()).join(", ").toStdString();
        EXPECT_EQ(merged[it.key()].times.value(0), 0.0);
        EXPECT_EQ(merged[it.key()].recordedShiftMs, it.value());
    }
}

} // namespace

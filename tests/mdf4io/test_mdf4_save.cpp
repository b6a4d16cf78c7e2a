// The waveform saver: what it writes reads back through the import with the
// same names, absolute times and values; channels of other time bases get
// groups of their own and nothing invented; every failure is reported,
// registers nothing and leaves an earlier file of the name as it was.
#include "Mdf4IoSupport.h"
#include "TestSupport.h"
#include "data/XcpData.h"
#include "mdf4/mdfaccess.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace mdf4io;

namespace {

const qint64 kBase = 1717072432778; // ms since the epoch

class Mdf4Save : public ::testing::Test {
protected:
    QString save(const QString& name, double start, double end, const TPlotModel& model, const QStringList& variables,
                 qint64 base = kBase)
    {
        return DataService::instance()->saveAsMdf4Format(&p.project, name, start, end, model, {}, variables, base);
    }

    QTemporaryDir dir;
    ProjectWithRegistry p{dir.filePath(QStringLiteral("project"))};
};

// The names of the channels of each group of a file, the master first.
QVector<QStringList> groupsOf(const QString& path)
{
    QVector<QStringList> groups;
    _TMdfFile* file = mdfOpenFile(path.toUtf8().constData());
    for (int g = 0; file && g < mdfGetDataGroupCount(file); ++g) {
        _TMdfChannelGroup* cg = mdfGetChannelGroup(mdfGetDataGroup(file, g), 0);
        QStringList names;
        for (int c = 0; c < mdfGetChannelCount(cg); ++c)
            names << QString::fromUtf8(mdfGetChannelName(mdfGetChannel(cg, c)));
        groups << names;
    }
    mdfCloseFile(file);
    return groups;
}

TEST_F(Mdf4Save, ReadsBackEveryNameAbsoluteTimeAndValueThroughTheImport)
{
    const double inf = std::numeric_limits<double>::infinity();
    const QVector<double> special = {-1e308, 1e308, DBL_MIN, -0.0, std::nan(""), inf, -inf, -123.456, 0.1};
    TPlotModel model;
    QVector<double> x, speed, current;
    for (int i = 0; i < 1000; ++i) {
        x << 3.25 + i * 0.125; // ms after the base time
        speed << (i < special.size() ? special[i] : std::sin(i * 0.01) * 3000.0);
        current << -i * 1e-3;
    }
    model.channels.insert(QStringLiteral("电机转速"), plotChannel(x, speed));
    model.channels.insert(QStringLiteral("Iq_ref"), plotChannel(x, current));
    QSignalSpy saved(DataService::instance(), &DataService::dataSaved);

    const QString id = save(QStringLiteral("测量_1"), 0.0, 1e6, model, {QStringLiteral("电机转速"), QStringLiteral("Iq_ref")});

    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(id.size(), 36); // a UUID without braces
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0][0].toString(), id);
    EXPECT_EQ(saved[0][1].toString(), QStringLiteral("测量_1"));
    const QString path = p.dataDir() + QStringLiteral("/测量_1.mf4");
    EXPECT_EQ(filesIn(p.dataDir()), QStringList{QStringLiteral("测量_1.mf4")});
    ASSERT_EQ(p.project.nodes.size(), 1);
    EXPECT_EQ(p.project.nodes[0].value("id").toString(), id);
    EXPECT_EQ(p.project.nodes[0].value("fileName").toString(), QStringLiteral("测量_1.mf4"));
    // One group: both channels share their times.
    EXPECT_EQ(groupsOf(path), (QVector<QStringList>{{"Time", "Iq_ref", "电机转速"}}));

    // The registered record refers to the file and holds no samples itself.
    XcpData* data = p.manager.getData(id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name(), QStringLiteral("测量_1"));
    EXPECT_EQ(data->targetObject(), QStringLiteral("Unknown Device"));
    EXPECT_EQ(data->elfFilePath(), QStringLiteral("Unknown ELF File"));
    EXPECT_EQ(data->cachedFilePath(), path);
    EXPECT_TRUE(data->isRawData());
    EXPECT_FALSE(data->isDirty());
    EXPECT_TRUE(data->channelData().isEmpty());

    ASSERT_TRUE(data->loadFullData());
    EXPECT_EQ(data->baseTime(), kBase);
    EXPECT_EQ(data->type(), XcpDataType::Main);
    const QMap<QString, XcpChannelData> channels = data->channelData();
    ASSERT_EQ(channels.keys(), (QStringList{"Iq_ref", "电机转速"}));
    for (const QString& name : channels.keys()) {
        const QVector<XcpDataPoint>& points = channels[name].points;
        const TPlotChannel& source = model.channels[name];
        ASSERT_EQ(points.size(), source.x.size()) << name.toStdString();
        for (int i = 0; i < points.size(); ++i) {
            ASSERT_DOUBLE_EQ(points[i].time, double(kBase) + source.x[i]) << name.toStdString() << " " << i;
            ASSERT_TRUE(sameBits(points[i].value, source.y[i])) << name.toStdString() << " " << i;
        }
        EXPECT_TRUE(channels[name].visible);
        EXPECT_TRUE(channels[name].unit.isEmpty());
    }

    // A channel has the same colour from an MDF4 file as from a CSV file.
    const QString csv = dir.filePath(QStringLiteral("same.csv"));
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::WriteOnly));
    csvFile.write("time(ms),Iq_ref\n0,1\n");
    csvFile.close();
    XcpData fromCsv;
    ASSERT_TRUE(fromCsv.load(csv));
    EXPECT_EQ(fromCsv.channelData()[QStringLiteral("Iq_ref")].color, channels[QStringLiteral("Iq_ref")].color);
    EXPECT_TRUE(channels[QStringLiteral("Iq_ref")].color.isValid());
}

TEST_F(Mdf4Save, CutsTheWindowAndGivesChannelsOfOtherTimesGroupsOfTheirOwn)
{
    const double nan = std::nan("");
    TPlotModel model;
    QVector<double> x, a, c;
    for (int i = 0; i < 12; ++i) {
        x << i - 1.0; // -1 .. 10: the window [0, 9] keeps 0 .. 9
        a << i;
        c << 100 + i;
    }
    model.channels.insert(QStringLiteral("a"), plotChannel(x, a));
    model.channels.insert(QStringLiteral("c"), plotChannel(x, c));
    model.channels.insert(QStringLiteral("b"), plotChannel({0.5, nan, 2.5, 4.5, 9.0, 20.0}, {-1, -2, -3, -4, -5, -6}));
    model.channels.insert(QStringLiteral("d"), plotChannel({50, 60}, {1, 2}));  // nothing in the window
    model.channels.insert(QStringLiteral("e"), plotChannel({1, 2}, {1, 2}));    // not asked for
    model.channels.insert(QStringLiteral("short"), plotChannel({1, 2, 3}, {7})); // fewer values than times

    const QString id = save(QStringLiteral("cut"), 0.0, 9.0, model,
                            {"c", "b", "missing", "a", "d", "a", "short"});
    ASSERT_FALSE(id.isEmpty());

    // a and c share their times; b and short have times of their own.
    EXPECT_EQ(groupsOf(p.dataDir() + QStringLiteral("/cut.mf4")),
              (QVector<QStringList>{{"Time", "a", "c"}, {"Time", "b"}, {"Time", "short"}}));
    XcpData* data = p.manager.getData(id);
    ASSERT_TRUE(data->loadFullData());
    const QMap<QString, XcpChannelData> channels = data->channelData();
    ASSERT_EQ(channels.keys(), (QStringList{"a", "b", "c", "short"}));
    auto times = [&](const QString& name) {
        QVector<double> t;
        for (const XcpDataPoint& point : channels[name].points)
            t << point.time - double(kBase);
        return t;
    };
    auto values = [&](const QString& name) {
        QVector<double> v;
        for (const XcpDataPoint& point : channels[name].points)
            v << point.value;
        return v;
    };
    EXPECT_EQ(times("a"), (QVector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(values("a"), (QVector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(values("c"), (QVector<double>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
    // b keeps its own four samples: no repeated last value, no borrowed time.
    EXPECT_EQ(times("b"), (QVector<double>{0.5, 2.5, 4.5, 9.0}));
    EXPECT_EQ(values("b"), (QVector<double>{-1, -3, -4, -5}));
    EXPECT_EQ(times("short"), (QVector<double>{1}));
    EXPECT_EQ(values("short"), (QVector<double>{7}));
}

// Every refusal: an error message, no data set, no node, no file of its own
// and an earlier file of the name untouched.
TEST_F(Mdf4Save, ReportsEveryFailureAndKeepsAnEarlierFile)
{
    TPlotModel model;
    model.channels.insert(QStringLiteral("a"), plotChannel({1, 2, 3}, {4, 5, 6}));
    ASSERT_FALSE(save(QStringLiteral("run"), 0, 10, model, {"a"}).isEmpty());
    const QString earlier = p.dataDir() + QStringLiteral("/run.mf4");
    const QByteArray earlierBytes = fileBytes(earlier);
    ASSERT_FALSE(earlierBytes.isEmpty());
    p.project.nodes.clear();
    for (XcpData* data : p.manager.getAllData())
        p.manager.removeData(data->id());

    struct Case {
        const char* what;
        QString name;
        double start;
        bool withProject;
        QString message;
    };
    const Case cases[] = {
        {"no project", "run", 0, false, "没有当前项目"},
        {"parent folder", "../run", 0, true, "数据名称无效: ../run"},
        {"sub folder", "a/run", 0, true, "数据名称无效: a/run"},
        {"backslash", "a\\run", 0, true, "数据名称无效: a\\run"},
        {"empty", "", 0, true, "数据名称无效: "},
        {"dot dot", "..", 0, true, "数据名称无效: .."},
        {"nothing in the window", "run", 5, true, "没有数据可保存"},
    };
    for (const Case& c : cases) {
        QSignalSpy errors(DataService::instance(), &DataService::errorOccurred);
        const QString id = DataService::instance()->saveAsMdf4Format(c.withProject ? &p.project : nullptr, c.name,
                                                                     c.start, 10, model, {}, {"a"}, kBase);
        EXPECT_TRUE(id.isEmpty()) << c.what;
        ASSERT_EQ(errors.size(), 1) << c.what;
        EXPECT_EQ(errors[0][0].toString(), c.message) << c.what;
        EXPECT_EQ(fileBytes(earlier), earlierBytes) << c.what;
        EXPECT_EQ(filesIn(p.dataDir()), QStringList{"run.mf4"}) << c.what;
        EXPECT_EQ(filesIn(p.project.projectDir()), QStringList{"Data"}) << c.what;
        EXPECT_TRUE(p.project.nodes.isEmpty()) << c.what;
        EXPECT_TRUE(p.manager.getAllData().isEmpty()) << c.what;
    }

    // The data folder cannot be made: the file cannot be created.
    ProjectWithRegistry blocked(dir.filePath(QStringLiteral("blocked")));
    QFile blocker(blocked.dataDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy errors(DataService::instance(), &DataService::errorOccurred);
    EXPECT_TRUE(DataService::instance()
                    ->saveAsMdf4Format(&blocked.project, "run", 0, 10, model, {}, {"a"}, kBase)
                    .isEmpty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral("数据 run 未保存：")
                                                   + userfile::problemText(userfile::Problem::NoFolder)))
        << errors[0][0].toString().toStdString();
    EXPECT_TRUE(blocked.project.nodes.isEmpty());
}

struct SaverRun {
    int exitCode = -1;
    QStringList errors;
    int nodes = -1;
};

SaverRun runSaver(const QString& projectDir, const QString& name, int records, qint64 limit)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(testsupport::binDir() + QStringLiteral("/mdf4_saver"),
                {projectDir, name, QString::number(records), QString::number(limit)});
    SaverRun run;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = child.exitCode();
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("ERROR: ")))
            run.errors << line.mid(7);
        if (line.startsWith(QStringLiteral("NODES: ")))
            run.nodes = line.mid(7).toInt();
    }
    return run;
}

// A record that cannot be written (the disk is full) fails the whole save;
// the earlier file stays and no part of the new one is left behind.
TEST_F(Mdf4Save, FailsOnARecordThatCannotBeWritten)
{
    const QString projectDir = dir.filePath(QStringLiteral("full"));
    ProjectWithRegistry full(projectDir);
    TPlotModel model;
    model.channels.insert(QStringLiteral("a"), plotChannel({1, 2, 3}, {4, 5, 6}));
    ASSERT_FALSE(DataService::instance()->saveAsMdf4Format(&full.project, "run", 0, 10, model, {}, {"a"}, kBase).isEmpty());
    const QString earlier = full.dataDir() + QStringLiteral("/run.mf4");
    const QByteArray earlierBytes = fileBytes(earlier);

    // 200,000 records of 24 bytes: the layout fits under 256 KiB, the records
    // do not. A write cut short leaves no file and no node, and the earlier
    // recording beside it as it was.
    const SaverRun failed = runSaver(projectDir, QStringLiteral("big"), 200000, 256 * 1024);
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_EQ(failed.errors.size(), 1);
    EXPECT_EQ(failed.errors[0], QStringLiteral("数据 big 未保存：文件超过了允许的大小"));
    EXPECT_EQ(failed.nodes, 0);
    EXPECT_EQ(fileBytes(earlier), earlierBytes);
    EXPECT_EQ(filesIn(full.dataDir()), QStringList{"run.mf4"});

    // A new recording never takes a file that is there, even one the
    // project's list does not know: the file stays as it was.
    const SaverRun taken = runSaver(projectDir, QStringLiteral("run"), 200000, 0);
    EXPECT_EQ(taken.exitCode, 1);
    ASSERT_EQ(taken.errors.size(), 1);
    EXPECT_TRUE(taken.errors[0].contains(QStringLiteral("文件已存在"))) << taken.errors[0].toStdString();
    EXPECT_EQ(fileBytes(earlier), earlierBytes);

    // The same save without the limit succeeds.
    const SaverRun control = runSaver(projectDir, QStringLiteral("big"), 200000, 0);
    EXPECT_EQ(control.exitCode, 0);
    EXPECT_TRUE(control.errors.isEmpty());
    EXPECT_EQ(control.nodes, 1);
    EXPECT_GT(fileBytes(full.dataDir() + QStringLiteral("/big.mf4")).size(), 200000 * 24);
}

} // namespace

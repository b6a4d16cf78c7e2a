// Recordings of the workbench handed to the in-process service: the
// conversion of every field, recordings that hold only their metadata and
// are loaded first, and the refusals.
#include "ContractFiles.h"
#include "DataTestSupport.h"
#include "analysis/LocalAnalysisService.h"
#include "analysis/XcpDataAdapter.h"
#include "data/XcpData.h"

#include <QColor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using datatest::LogCapture;

// Builds a channel whose point i lies at i * 2.0 ms with the value i * 0.5, so 4 points give times
// 0, 2, 4, 6 and values 0, 0.5, 1, 1.5. The tests below rely on these numbers. Zero points gives a
// channel that has only its metadata.
XcpChannelData channel(const QString& name, const QString& unit, int points, const QColor& color = QColor())
{
    XcpChannelData c;
    c.name = name;
    c.unit = unit;
    c.color = color;
    for (int i = 0; i < points; ++i)
        c.points.append(XcpDataPoint{i * 2.0, i * 0.5, QVariant()});
    return c;
}

TEST(XcpDataAdapter, ConvertsEveryFieldInKeyOrder)
{
    // A null recording converts to a data set without channels.
    EXPECT_TRUE(XcpDataAdapter::fromXcpData(nullptr).channels.isEmpty());

    XcpData data;
    data.setId("{01234567-89ab-cdef-0123-456789abcdef}");
    data.setName("run 7");
    data.setFilePath("/data/run7.xcpdata");
    data.setCreationTime(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC));
    // The channel that comes first by key has no points, so the sample rate and point count
    // checked below can only come from the second one. The names also sort the other way round
    // from the keys, which exposes an ordering by name.
    XcpChannelData first = channel("zeta", "V", 0, QColor(1, 2, 3));
    XcpChannelData second = channel("alpha", "A", 4, QColor(200, 100, 50));
    second.visible = false;
    second.properties.insert("iqFormat", 15);
    // Keys that differ from the names: key order rules, names are the channels' own.
    data.setChannelData({{"k1", first}, {"k2", second}});

    const TAnalysisDataset dataset = XcpDataAdapter::fromXcpData(&data);
    EXPECT_EQ(dataset.info.id, data.id());
    EXPECT_EQ(dataset.info.source, QStringLiteral("run 7"));
    EXPECT_EQ(dataset.info.format, QStringLiteral("xcpdata"));
    EXPECT_EQ(dataset.info.startTime, data.creationTime());
    // Four points span three intervals, 6 ms in all: 3 / 0.006 s = 500. Dividing the point count
    // by the span would give about 667.
    EXPECT_EQ(dataset.info.sampleRate, 500.0); // the first channel's samples, 2 ms apart
    EXPECT_EQ(dataset.info.channelCount, 2);
    EXPECT_EQ(dataset.info.pointCount, 4); // of the first channel that has points
    EXPECT_EQ(dataset.info.metadata.value("xcpDataId").toString(), data.id());
    EXPECT_EQ(dataset.info.metadata.value("filePath").toString(), QStringLiteral("/data/run7.xcpdata"));
    // Asserted rather than expected, because channels[1] is indexed right after it.
    ASSERT_EQ(dataset.channelNames(), QStringList({"zeta", "alpha"}));
    const TChannel& a = dataset.channels[1];
    EXPECT_EQ(a.unit, QStringLiteral("A"));
    EXPECT_TRUE(a.dataType.isEmpty());
    EXPECT_EQ(a.timeStampsMs, QVector<double>({0, 2, 4, 6}));
    EXPECT_EQ(a.values, QVector<double>({0, 0.5, 1, 1.5}));
    EXPECT_EQ(a.metadata.value("color").value<QColor>(), QColor(200, 100, 50));
    EXPECT_EQ(a.metadata.value("isVisible").toBool(), false);
    // The channel property arrives nested in an "iqConfig" map; a channel without properties gets
    // no such key at all.
    EXPECT_EQ(a.metadata.value("iqConfig").toMap().value("iqFormat").toInt(), 15);
    EXPECT_FALSE(dataset.channels[0].metadata.contains("iqConfig"));
    EXPECT_TRUE(dataset.channels[0].metadata.value("isVisible").toBool());

    // With no name set, the file path serves as the source.
    XcpData nameless;
    nameless.setFilePath("/data/nameless.xcpdata");
    nameless.setChannelData({{"c", channel("c", "", 1)}});
    EXPECT_EQ(XcpDataAdapter::fromXcpData(&nameless).info.source, QStringLiteral("/data/nameless.xcpdata"));
}

TEST(XcpDataAdapter, RegistersACopyUnderANewHandleEachTime)
{
    LocalAnalysisService service;
    XcpData data;
    data.setName("empty channels");
    data.setChannelData({{"a", channel("a", "", 0)}, {"b", channel("b", "", 0)}});
    // A null service or a null recording yields a handle with an empty id, which is how every
    // refusal in these tests shows itself.
    EXPECT_TRUE(XcpDataAdapter::registerToService(nullptr, &data).id.isEmpty());
    EXPECT_TRUE(XcpDataAdapter::registerToService(&service, nullptr).id.isEmpty());
    // Channels without points still make a data set.
    const TDataHandle first = XcpDataAdapter::registerToService(&service, &data);
    const TDataHandle second = XcpDataAdapter::registerToService(&service, &data);
    // Needed before the comparison: an empty first id would also differ from a valid second one.
    ASSERT_FALSE(first.id.isEmpty());
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(service.getDatasetInfo(first).pointCount, 0);
    EXPECT_EQ(service.getChannelList(first).size(), 2);
    // Later changes of the recording do not reach the copies.
    data.setChannelData({{"a", channel("a", "", 3)}});
    // The recording now holds one channel, while the data set registered earlier still reports
    // two.
    EXPECT_EQ(service.getChannelList(first).size(), 2);
}

TEST(XcpDataAdapter, LoadsARecordingThatHoldsOnlyItsMetadata)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stored.xcpdata");
    ASSERT_TRUE(contractfiles::writeXcpData(path, contractfiles::motorChannels(30), "{aaaaaaaa-0000-0000-0000-000000000001}",
                                            "stored"));
    LocalAnalysisService service;
    XcpData stored;
    stored.setFilePath(path);
    // Setting the path reads nothing yet. This precondition makes sure that the registration below
    // has to load the file itself.
    ASSERT_FALSE(stored.isFullDataLoaded());
    const TDataHandle handle = XcpDataAdapter::registerToService(&service, &stored);
    ASSERT_FALSE(handle.id.isEmpty());
    // "udc" is the third of the generated channels, hence index 2; the default time range has to
    // return all its values.
    EXPECT_EQ(service.getChannelData(handle, "udc", TTimeRange()).values, contractfiles::motorChannels(30)[2].values);
    EXPECT_EQ(service.getDatasetInfo(handle).metadata.value("filePath").toString(), path);

    struct Refusal {
        const char* what;
        QString filePath;
        QString warning;
    };
    const Refusal refusals[] = {
        {"no file path", QString(), "[XcpDataAdapter] registerToService: xcpData has empty filePath, cannot load"},
        {"a file that is not there", dir.filePath("missing.xcpdata"),
         "[XcpDataAdapter] registerToService: load failed for " + dir.filePath("missing.xcpdata")},
    };
    for (const Refusal& r : refusals) {
        // Names the table row in the output when a check in the loop fails.
        SCOPED_TRACE(r.what);
        XcpData data;
        data.setName("metadata only");
        if (!r.filePath.isEmpty())
            data.setFilePath(r.filePath);
        // A fresh capture for each row, started just before the call, so a warning from an earlier
        // row cannot satisfy the check.
        LogCapture log;
        EXPECT_TRUE(XcpDataAdapter::registerToService(&service, &data).id.isEmpty());
        EXPECT_TRUE(log.contains(r.warning)) << qPrintable(log.all());
    }

    // A recording loaded whole that holds no channel.
    const QString emptyPath = dir.filePath("empty.xcpdata");
    XcpData empty;
    empty.setName("nothing");
    empty.setFilePath(emptyPath);
    // Saving leaves the recording marked as fully loaded, so registration skips the load and the
    // refusal comes from the empty conversion. Channels without points are accepted, as the
    // previous test shows; having no channels is not.
    ASSERT_TRUE(empty.save());
    ASSERT_TRUE(empty.isFullDataLoaded());
    LogCapture log;
    EXPECT_TRUE(XcpDataAdapter::registerToService(&service, &empty).id.isEmpty());
    EXPECT_TRUE(log.contains("[XcpDataAdapter] registerToService: converted dataset is empty for nothing"));
    // Only the stored recording counts; the three refusals added nothing to the service.
    EXPECT_EQ(service.datasetCount(), 1);
}

} // namespace

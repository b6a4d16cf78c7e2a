/*
 * Turns recorded XCP data into the dataset form the analysis service works on and hands it over.
 * Registration first makes sure there are channels to convert, loading the file if needed, then
 * converts and inserts the result, and an empty handle stands for each refusal on the way. The
 * conversion copies every point, so the dataset keeps no reference to the recording's samples.
 */
#include "analysis/XcpDataAdapter.h"

#include "analysis/LocalAnalysisService.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"

#include <QColor>

TAnalysisDataset XcpDataAdapter::fromXcpData(const XcpData* data)
{
    TAnalysisDataset dataset;
    if (!data)
        return dataset;
    TDatasetInfo& info = dataset.info;
    info.id = data->id();
    info.source = sourceOf(data);
    info.format = QStringLiteral("xcpdata");
    info.startTime = data->creationTime();
    info.sampleRate = 0.0;
    info.metadata.insert(QStringLiteral("xcpDataId"), data->id());
    // The time its samples count from when they are relative (older files,
    // power-on recordings), as the file reader gives it too.
    info.metadata.insert(QStringLiteral("baseTime"), data->baseTime());
    const QString filePath = data->filePath();
    if (!filePath.isEmpty())
        info.metadata.insert(QStringLiteral("filePath"), filePath);

    // A const local map lets the range loop iterate without detaching the shared data; channels
    // come out in key order.
    const QMap<QString, XcpChannelData> channels = data->channelData();
    dataset.channels.reserve(channels.size());
    for (const XcpChannelData& source : channels) {
        TChannel channel;
        channel.name = source.name;
        channel.unit = source.unit;
        channel.timeStampsMs.reserve(source.points.size());
        channel.values.reserve(source.points.size());
        for (const XcpDataPoint& point : source.points) {
            channel.timeStampsMs.append(point.time);
            channel.values.append(point.value);
        }
        channel.metadata.insert(QStringLiteral("color"), source.color);
        channel.metadata.insert(QStringLiteral("isVisible"), source.visible);
        if (!source.properties.isEmpty())
            channel.metadata.insert(QStringLiteral("iqConfig"), QVariantMap(source.properties));
        dataset.channels.append(channel);
        // Holds until a channel with points has been seen, so leading empty channels are passed
        // over and later ones change nothing. The rate counts intervals, not points: 101 points
        // from 0 to 1000 ms give 100 / 1.0 = 100 per second. With a single point, or a last time
        // not after the first, it stays 0.
        if (info.pointCount == 0) {
            // The rate of the channel the point count is taken from, from
            // its own time stamps (milliseconds), as the file readers take it.
            info.pointCount = source.points.size();
            const double durationMs = info.pointCount > 1 ? source.points.last().time - source.points.first().time : 0.0;
            if (durationMs > 0.0)
                info.sampleRate = double(info.pointCount - 1) / (durationMs / 1000.0);
        }
    }
    info.channelCount = dataset.channels.size();
    return dataset;
}

QString XcpDataAdapter::sourceOf(const XcpData* data)
{
    if (!data)
        return QString();
    return data->name().isEmpty() ? data->filePath() : data->name();
}

TDataHandle XcpDataAdapter::registerToService(LocalAnalysisService* service, XcpData* data)
{
    if (!service || !data)
        return TDataHandle();
    // Loads only when the data is neither marked fully loaded nor holding channels, so samples
    // already in memory are used as they are. The load fills the caller's object, not a copy.
    if (!data->isFullDataLoaded() && data->channelData().isEmpty()) {
        const QString path = data->filePath();
        if (path.isEmpty()) {
            Logger::logWarning(QStringLiteral("[XcpDataAdapter] registerToService: xcpData has empty filePath, cannot load"));
            return TDataHandle();
        }
        if (!data->load(path, XcpLoadOption::FullData)) {
            Logger::logWarning(QStringLiteral("[XcpDataAdapter] registerToService: load failed for %1").arg(path));
            return TDataHandle();
        }
    }
    const TAnalysisDataset dataset = fromXcpData(data);
    // Reached also when a load succeeds but yields no channels; a dataset whose channels are
    // merely without points still passes.
    if (dataset.channels.isEmpty()) {
        Logger::logWarning(
            QStringLiteral("[XcpDataAdapter] registerToService: converted dataset is empty for %1").arg(data->name()));
        return TDataHandle();
    }
    return service->insertDataset(dataset);
}

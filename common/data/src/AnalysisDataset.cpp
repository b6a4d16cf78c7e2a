/*
 * Finds channels by name, lists their names and descriptions, and totals the memory of their
 * samples, in linear passes over the channel list.
 */
#include "data/AnalysisDataset.h"

#include <QSet>

// The first of equal names wins; the pointer refers into the list and holds only while that is
// unchanged.
const TChannel* TAnalysisDataset::findChannel(const QString& name) const
{
    for (const TChannel& channel : channels) {
        if (channel.name == name)
            return &channel;
    }
    return nullptr;
}

TChannel* TAnalysisDataset::findChannel(const QString& name)
{
    for (TChannel& channel : channels) { // the non-const loop detaches first
        if (channel.name == name)
            return &channel;
    }
    return nullptr;
}

QStringList TAnalysisDataset::channelNames() const
{
    QStringList names;
    for (const TChannel& channel : channels)
        names << channel.name;
    return names;
}

QVector<TChannelInfo> TAnalysisDataset::channelInfos() const
{
    QVector<TChannelInfo> infos;
    infos.reserve(channels.size());
    for (const TChannel& channel : channels)
        infos << static_cast<const TChannelInfo&>(channel);
    return infos;
}

qint64 TAnalysisDataset::sampleBytes() const
{
    // Channels can share one time vector, recognised by its data address and counted once: three
    // channels of 1000 values on 1000 shared stamps give 4000 doubles, 32000 bytes.
    QSet<const double*> times;
    qint64 samples = 0;
    for (const TChannel& channel : channels) {
        samples += channel.values.size();
        if (!times.contains(channel.timeStampsMs.constData())) {
            times.insert(channel.timeStampsMs.constData());
            samples += channel.timeStampsMs.size();
        }
    }
    return samples * qint64(sizeof(double));
}

#include "data/AnalysisDataset.h"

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

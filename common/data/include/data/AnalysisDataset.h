#pragma once

#include "data/AnalysisRecords.h"

#include <QStringList>

// The analysis side's in-memory data set: a description and its channels in
// load order. A plain value; copies share their data until written. A data
// set without channels is what the readers return on failure.
struct TAnalysisDataset {
    TDatasetInfo info;
    QVector<TChannel> channels;

    // The first channel of that exact name, or null. The writable form makes
    // the channel vector this data set's own first.
    const TChannel* findChannel(const QString& name) const;
    TChannel* findChannel(const QString& name);
    QStringList channelNames() const;
    QVector<TChannelInfo> channelInfos() const;
    // The bytes of its samples: every channel's values, and its time stamps
    // once however many channels share them.
    qint64 sampleBytes() const;
};

#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <QVector>

// The records of the analysis contract that the data-file readers fill. They
// live here, below the analysis library, so that the readers need nothing
// above them; the analysis contract uses these same types.

// The description of one loaded data set.
struct TDatasetInfo {
    QString id;
    QString source;       // where the data came from, as a rule the file path
    QString format;       // "xcpdata", "csv", "mf4"
    QDateTime startTime;  // invalid when unknown
    double sampleRate = 0.0; // hertz, derived from the time stamps
    int channelCount = 0;
    qint64 pointCount = 0;
    QVariantMap metadata;

    // The metadata entry that lists the channels a file holds but a reader
    // could not turn into samples: a list of maps with "name" and "reason".
    static constexpr const char* SKIPPED_CHANNELS_KEY = "skippedChannels";
};

// The description of one channel.
struct TChannelInfo {
    QString name;
    QString unit;
    QString dataType; // the readers state "float64"
    QVariantMap metadata;
};

// One channel as a data set holds it: its description, then its samples.
struct TChannel : TChannelInfo {
    QVector<double> timeStampsMs; // ascending
    QVector<double> values;
};

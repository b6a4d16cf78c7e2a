// Merges the channels of several data sets of an analysis service into one
// map of channels for the waveform view: each data set shifted to start at
// time 0, its channels labelled with its data set when more than one is
// compared, and every data set after the first drawn in one colour of a
// fixed palette.
#pragma once

#include "data/XcpData.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

class IAnalysisService;
struct TDatasetInfo;

// The time arrays one merge shifted, by the array each was made from and
// its shift, kept until the next merge: merging the same sources again
// hands out the very same arrays, so that a view showing them keeps what it
// built from them, and an unchanged source costs no new array.
class ComparisonShiftCache {
public:
    // times[i] - origin for every time (the array itself when that changes
    // no bit); the array of an earlier merge when it was made from the same
    // array with the same origin.
    QVector<double> shifted(const QVector<double>& times, double origin);
    // Forgets the arrays the last merge did not ask for.
    void keepOnlyUsed();
    int size() const { return m_entries.size(); }

private:
    struct Entry {
        QVector<double> source; // held, so that its address names this array only
        double origin = 0.0;
        QVector<double> shifted;
        bool used = false;
    };
    QVector<Entry> m_entries;
};

class ComparisonDataMerger {
public:
    static const std::array<QColor, 6> kComparisonPalette;

    // The merged channels as arrays shared with the service's series (and,
    // with a cache, with the last merge's shifted times). Each channel's
    // recordedShiftMs puts its times back where its data set recorded them,
    // counted from `recordedStartMs` (when the first data set that tells it
    // was recorded; 0 when none tells, and each data set goes back into its
    // own clock).
    static QMap<QString, XcpChannelArrays> mergeArrays(IAnalysisService* service, const QStringList& handleIds,
                                                       ComparisonShiftCache* cache = nullptr,
                                                       qint64* recordedStartMs = nullptr);
    // The same channels with their samples as point records.
    static QMap<QString, XcpChannelData> merge(IAnalysisService* service, const QStringList& handleIds);

    // When the data set's earliest sample was taken, in milliseconds since
    // the epoch: the instant its merged curves start at. 0 when that is not
    // known: a data set without a base or start time (a CSV file that counts
    // from its own start), an unknown handle, or one without samples.
    static qint64 recordedStartMs(IAnalysisService* service, const QString& handleId);
    // The same for a data set described by `info` whose earliest time stamp
    // (the merge's time origin) is `firstTimeStampMs`.
    static qint64 recordedStartMs(const TDatasetInfo& info, double firstTimeStampMs);
    // The same for the first of the data sets that tells it.
    static qint64 recordedStartMs(IAnalysisService* service, const QStringList& handleIds);
};

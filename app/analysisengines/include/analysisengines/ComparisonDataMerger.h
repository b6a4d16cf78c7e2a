// Merges the channels of several data sets of an analysis service into one
// map of channel records for the waveform view: each data set shifted to
// start at time 0, its channels labelled with its data set when more than one
// is compared, and every data set after the first drawn in one colour of a
// fixed palette.
#pragma once

#include "data/XcpData.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

class IAnalysisService;

class ComparisonDataMerger {
public:
    static const std::array<QColor, 6> kComparisonPalette;

    static QMap<QString, XcpChannelData> merge(IAnalysisService* service, const QStringList& handleIds);
};

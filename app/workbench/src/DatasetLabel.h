#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QFileInfo>
#include <QString>

namespace workbench {

// Characters of a handle id shown where a data set has no better name.
constexpr int SHORT_ID_LENGTH = 8;

inline QString shortId(const QString& handleId) { return handleId.left(SHORT_ID_LENGTH); }

// A data set's short name: its source's file name up to the first dot, or
// the start of its handle id when that is empty.
inline QString datasetLabel(const TDatasetInfo& info, const QString& handleId)
{
    const QString base = QFileInfo(info.source).baseName();
    return base.isEmpty() ? shortId(handleId) : base;
}

inline TTimeRange wholeChannel()
{
    TTimeRange range;
    range.fullRange = true;
    return range;
}

} // namespace workbench

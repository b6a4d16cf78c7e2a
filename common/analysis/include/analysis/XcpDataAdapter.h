#pragma once

#include "analysiscontract/AnalysisContract.h"
#include "data/AnalysisDataset.h"

class LocalAnalysisService;
class XcpData;

// Turns a project recording (XcpData) into an analysis data set and stores
// it in the in-process service, so that recordings the workbench made or
// imported are analysed like loaded files. Every registration stores an
// independent copy under a new handle; keeping one handle per recording is
// the caller's task. Stateless.
class XcpDataAdapter {
public:
    // The converted data set: channels in key order of the recording's
    // channel map, named by their own names; empty for null.
    static TAnalysisDataset fromXcpData(const XcpData* data);
    // The data set's source as the converted data set gives it: the
    // recording's name, or its file path when it has none.
    static QString sourceOf(const XcpData* data);
    // Loads a recording that holds only its metadata first; an empty handle
    // (with a warning) when it cannot be loaded or holds no channel.
    static TDataHandle registerToService(LocalAnalysisService* service, XcpData* data);
};

#pragma once

// The route handlers; each gets the request, the reply and the one service
// context. Registered by registerEndpoints.
namespace httplib {
struct Request;
struct Response;
} // namespace httplib
struct TServiceContext;

#define KELTA_SERVICE_HANDLER(name) void name(const httplib::Request&, httplib::Response&, TServiceContext&)

KELTA_SERVICE_HANDLER(handleGetVersion);
KELTA_SERVICE_HANDLER(handleGetHealth);
KELTA_SERVICE_HANDLER(handlePostDatasets);
KELTA_SERVICE_HANDLER(handleGetDatasets);
KELTA_SERVICE_HANDLER(handleDeleteDataset);
KELTA_SERVICE_HANDLER(handleGetDatasetInfo);
KELTA_SERVICE_HANDLER(handleGetChannels);
KELTA_SERVICE_HANDLER(handleGetChannelSeries);
KELTA_SERVICE_HANDLER(handlePostStats);
KELTA_SERVICE_HANDLER(handlePostMeasurements);
KELTA_SERVICE_HANDLER(handlePostFormula);
KELTA_SERVICE_HANDLER(handlePostDerived);
KELTA_SERVICE_HANDLER(handleDeleteDerived);
KELTA_SERVICE_HANDLER(handleGetAlgorithms);
KELTA_SERVICE_HANDLER(handlePostRunAlgorithm);
KELTA_SERVICE_HANDLER(handlePostJobs);
KELTA_SERVICE_HANDLER(handleGetJob);
KELTA_SERVICE_HANDLER(handlePostCancelJob);
KELTA_SERVICE_HANDLER(handlePostSeries);
KELTA_SERVICE_HANDLER(handlePostExport);

#undef KELTA_SERVICE_HANDLER

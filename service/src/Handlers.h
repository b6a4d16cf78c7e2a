#pragma once

// The route handlers; each gets the request, the reply and the one service
// context. Registered by registerEndpoints.
struct HttpRequest;
struct HttpResponse;
struct TServiceContext;

#define KELTA_SERVICE_HANDLER(name) void name(const HttpRequest&, HttpResponse&, TServiceContext&)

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

// Takes the store figures of the health route when the lock is free.
void refreshHealthFigures(TServiceContext& context);

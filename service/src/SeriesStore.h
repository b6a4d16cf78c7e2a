#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

struct HttpResponse;
struct TServiceContext;

// The store of uploaded series: at most TServiceContext::MAX_STORED_SERIES
// series holding at most MAX_STORED_SERIES_BYTES of samples, the oldest
// dropped first. The caller holds the context's mutex.
namespace SeriesStore {

// Stores a copy under a new id (a UUID text) and returns the id.
QString store(TServiceContext& context, const TSeries& series);

// The named inputs of a computing request: "inputs" (an object of series)
// when it is an object, else "inputs_ref" (an object of stored series ids)
// when it is an object, else none. False with "inputs_ref 引用的 series 不存在:
// <input name>" for an id that is not stored.
bool resolveInputs(const QJsonObject& body, TServiceContext& context, QMap<QString, TSeries>& inputs,
                   QString& error);

// True when `problem` (what ContractJson finds wrong with a series) is
// empty; else answers 400 "INVALID_PARAM" naming it and returns false.
bool refuseBadSeries(const QString& problem, HttpResponse& response);

// An "inputs" object whose series cannot be read as sent (a null or other
// non-number among their samples) answered 400 "INVALID_PARAM"; then
// resolveInputs, answering 404 "DATASET_NOT_FOUND" with its text itself
// when it fails.
bool resolveInputsOrReply(const QJsonObject& body, TServiceContext& context, QMap<QString, TSeries>& inputs,
                          HttpResponse& response);

} // namespace SeriesStore

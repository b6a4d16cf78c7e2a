#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The one interface through which the system asks for analysis work. It is
// answered in-process (LocalAnalysisService), by the service program over
// REST, or by the router that picks between them; callers never learn which.
// Every implementation derives from QObject first and from this second.
//
// Shared semantics:
// - Every operation but runAlgorithmAsync is synchronous.
// - Nothing throws. A failure is the empty value of the result type (empty
//   handle, empty series or list, TStats with valid false, false, empty text,
//   a TAlgorithmResult with success false and a message).
// - A time range with fullRange false selects startMs <= t <= endMs (both
//   ends included) by binary search over the ascending time stamps.
// - Formulas and algorithms read their inputs by name; a missing required
//   input fails naming it; an absent parameter takes its default; a
//   parameter that is not finite is refused.
// - runAlgorithm with an empty session id is a stateless run; a non-empty one
//   keeps a plug-in instance per (algorithm, session) so state carries over.
// - runAlgorithmAsync: a non-empty job id means a job started, whose callback
//   runs at most once with the final result (never after cancelJob or the
//   implementation's destruction); an empty job id means no job exists.
// - Handles are valid only with the implementation that issued them.
class IAnalysisService {
public:
    using AlgorithmCallback = std::function<void(const TAlgorithmResult&)>;

    virtual ~IAnalysisService() = default;

    virtual TDataHandle loadData(const QString& uri, const TLoadOptions& options) = 0;
    virtual void closeData(const TDataHandle& handle) = 0;
    virtual QStringList listHandles() const = 0;
    virtual TDatasetInfo getDatasetInfo(const TDataHandle& handle) const = 0;
    virtual QVector<TChannelInfo> getChannelList(const TDataHandle& handle) const = 0;
    virtual TSeries getChannelData(const TDataHandle& handle, const QString& channelName,
                                   const TTimeRange& range) const = 0;
    virtual TStats computeStats(const TSeries& series, const TTimeRange& range) const = 0;
    virtual TMeasurement computeMeasurement(const TSeries& series, const TPoint& p1, const TPoint& p2) const = 0;
    virtual TSeries computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                                   const QMap<QString, double>& params) = 0;
    virtual QString createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config) = 0;
    virtual bool removeDerivedChannel(const TDataHandle& handle, const QString& channelName) = 0;
    virtual QVector<TAlgorithmInfo> listAlgorithms() const = 0;
    virtual TAlgorithmResult runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                          const QMap<QString, double>& params, const QString& sessionId) = 0;
    virtual QString runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                      const QMap<QString, double>& params, AlgorithmCallback callback) = 0;
    virtual bool cancelJob(const QString& jobId) = 0;
    virtual bool exportData(const TDataHandle& handle, const TExportConfig& config) = 0;
};

#pragma once

#include "analysis/IAnalysisPlugin.h"
#include "analysiscontract/IAnalysisService.h"
#include "data/AnalysisDataset.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The in-process analysis service: loaded data sets held in memory under
// handles, their channels, windows, statistics, measurements, formulas,
// derived channels and CSV export; the built-in algorithms
// ("pmsm_flux_observer", "low_pass_filter", "basic_statistics",
// "error_analysis") and registered plug-ins, with one plug-in instance per
// (algorithm, session) kept for stateful runs, at most MAX_PLUGIN_SESSIONS,
// the oldest dropped first.
//
// Failures are logged (warnings "LocalAnalysisService::<operation>: ...",
// information "[LocalAnalysisService] ...") and answered with the empty
// result of the interface.
//
// Threads: every operation may be called from any thread. The tables are
// guarded by one lock that is held only to look up, copy or change entries,
// never while a file is read or a computation runs. Each plug-in instance
// runs one execute (and its reset) at a time; an instance that is running is
// pinned, so dropping its session (eviction, closeData, unregisterPlugin)
// deletes it only after the run has ended.
class LocalAnalysisService : public QObject, public IAnalysisService {
    Q_OBJECT
public:
    using PluginFactory = std::function<IAnalysisPlugin*()>;

    static constexpr int MAX_PLUGIN_SESSIONS = 32;

    explicit LocalAnalysisService(QObject* parent = nullptr);
    // Drops every plug-in session first; registered plug-ins are not deleted.
    ~LocalAnalysisService() override;

    // Data sets.
    TDataHandle loadData(const QString& uri, const TLoadOptions& options) override;
    // What a load may hold at most, and whether it was refused for that.
    struct LoadBound {
        qint64 sampleBytes = -1; // time stamps and values, 8 bytes each; below 0: none
        bool passed = false;     // set when the data set would pass sampleBytes
        // The first channel of an MDF4 file left out for holding more
        // samples than a channel may, with the samples it claims.
        QString oversizedChannel;
        qint64 oversizedSamples = 0;
    };
    // Loads the file `uri` names through `readPath`, a path that opens the
    // same file (the service program hands in a file it opened and checked
    // itself); the format and the data set's source come from `uri`. With a
    // bound, a data set whose samples would pass it is not loaded (an empty
    // handle, bound->passed set); an MDF4 file is read only up to the bound,
    // so one that claims more than it holds takes no memory for it. With
    // `refusal`, a file that gives no data set for what it holds (a format
    // not read, no data of its format, damaged, no channel) is named in the
    // user's words.
    TDataHandle loadDataFrom(const QString& readPath, const QString& uri, const TLoadOptions& options,
                             LoadBound* bound = nullptr, QString* refusal = nullptr);
    void closeData(const TDataHandle& handle) override;
    QStringList listHandles() const override;
    TDatasetInfo getDatasetInfo(const TDataHandle& handle) const override;
    QVector<TChannelInfo> getChannelList(const TDataHandle& handle) const override;
    TSeries getChannelData(const TDataHandle& handle, const QString& channelName,
                           const TTimeRange& range) const override;
    TStats computeStats(const TSeries& series, const TTimeRange& range) const override;
    TMeasurement computeMeasurement(const TSeries& series, const TPoint& p1, const TPoint& p2) const override;
    TSeries computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                           const QMap<QString, double>& params) override;
    // What may end a computation before its end: a time it must not run
    // past, and a flag that asks it to stop (either may be absent). A
    // formula looks at it as it goes, between samples.
    struct RunBound {
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        const std::atomic<bool>* stop = nullptr;
    };
    // How a bounded computation ended.
    enum class RunEnd {
        Finished, // ran to its end (or was refused for what it was asked)
        TimeUp,   // given up at the bound's deadline
        Stopped,  // given up because the bound's flag asked so
    };
    // computeFormula within `bound`: given up (an empty series, `end` set)
    // when the deadline passes or the stop flag is set while it runs. The
    // formula is read once and evaluated for each sample.
    TSeries computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                           const QMap<QString, double>& params, const RunBound& bound, RunEnd* end);
    QString createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config) override;
    // Why a derived channel was not made, for a caller that answers a client.
    struct DerivedRefusal {
        enum class Cause {
            None,
            Request,      // the configuration cannot be made (name, type, mappings, formula, algorithm, parameters)
            UnknownInput, // a mapped channel is not in the data set (or the data set is not there)
            Failed,       // the service could not compute it (its algorithm library missing, the data set gone)
            Interrupted,  // its formula ran past the bound (`end` says which way)
        };
        Cause cause = Cause::None;
        QString reason; // in the user's words
        RunEnd end = RunEnd::Finished;
    };
    QString createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                 DerivedRefusal* refusal);
    // A formula channel is computed within `bound` (see computeFormula).
    QString createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                 DerivedRefusal* refusal, const RunBound& bound);
    bool removeDerivedChannel(const TDataHandle& handle, const QString& channelName) override;
    bool exportData(const TDataHandle& handle, const TExportConfig& config) override;

    // Algorithms.
    QVector<TAlgorithmInfo> listAlgorithms() const override;
    TAlgorithmResult runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                  const QMap<QString, double>& params, const QString& sessionId) override;
    // Why a run of `algorithmId` failed, told as whose mistake it was:
    // Request for what was asked (an unknown algorithm, no inputs, inputs
    // or parameters it refuses), Failed when the service could not run it
    // (a built-in algorithm without its library). The reason in the user's
    // words ("未知算法: x", "算法 x 运行失败：..."). A successful result: None.
    DerivedRefusal refusalOfRun(const QString& algorithmId, const TAlgorithmResult& result) const;
    // Not offered in-process: the callback gets a failed result at once and
    // the job id is empty.
    QString runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                              const QMap<QString, double>& params, AlgorithmCallback callback) override;
    bool cancelJob(const QString& jobId) override;

    // Stores a copy of a data set that has channels under a new handle; an
    // empty handle (and nothing stored) for one without channels.
    TDataHandle insertDataset(const TAnalysisDataset& dataset);
    // The stored data set, or null. The pointer is valid until the data set
    // is closed or the service destroyed; it is for the thread that owns the
    // service while no other thread changes this data set.
    const TAnalysisDataset* findDataset(const TDataHandle& handle) const;
    TAnalysisDataset* findDataset(const TDataHandle& handle);
    static QString generateHandle();
    int datasetCount() const;

    // Plug-ins. The service never deletes a registered plug-in; instances
    // made by the factory belong to the service. unregisterPlugin returns
    // once no run of the plug-in is in flight, so its owner may delete it.
    bool registerPlugin(IAnalysisPlugin* plugin, PluginFactory factory = PluginFactory());
    bool unregisterPlugin(IAnalysisPlugin* plugin);
    int pluginCount() const;
    // Drops the sessions whose algorithm id and session id match; an empty
    // argument matches every value.
    void destroyPluginSessions(const QString& algorithmId, const QString& sessionId);

private:
    struct PluginSlot;
    using SlotPtr = std::shared_ptr<PluginSlot>;
    using SessionKey = QPair<QString, QString>; // (algorithm id, session id)

    // Each leaves why a file gives no data set in `why`.
    TAnalysisDataset loadMdf4(const QString& path, const TLoadOptions& options, LoadBound* bound, QString* why);
    TAnalysisDataset loadXcpData(const QString& path, const TLoadOptions& options, QString* why);
    TAnalysisDataset loadCsv(const QString& path, const TLoadOptions& options, QString* why);

    // Builds the input series of a derived channel from its mappings; false
    // (with the warning logged) when a mapped channel is missing.
    bool derivedInputs(const TAnalysisDataset& dataset, const TDerivedChannelConfig& config, const char* inputKind,
                       QMap<QString, TSeries>& inputs, DerivedRefusal* refusal) const;
    // Checks a configuration against the data set; false with the refusal set.
    bool checkDerivedConfig(const TDataHandle& handle, const TDerivedChannelConfig& config,
                            QMap<QString, TSeries>& inputs, DerivedRefusal* refusal) const;
    QString createFormulaDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                        const QMap<QString, TSeries>& inputs, DerivedRefusal* refusal,
                                        const RunBound& bound);
    QString createAlgorithmDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                          const QMap<QString, TSeries>& inputs, DerivedRefusal* refusal);
    // Appends a computed channel, unless the data set went away or the name
    // was taken while it was computed.
    bool appendChannel(const TDataHandle& handle, const TChannel& channel, DerivedRefusal* refusal);

    SlotPtr acquirePluginSession(const QString& algorithmId, const QString& sessionId);
    // Takes the matching sessions out of the tables (the lock held); the
    // caller lets them go after unlocking.
    QList<SlotPtr> takePluginSessions(const QString& algorithmId, const QString& sessionId);
    // One execute on the instance (with a reset after it for a shared run).
    static TAlgorithmResult runOn(PluginSlot& slot, const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                  const QMap<QString, double>& params, bool resetAfter);

    TAlgorithmResult runFluxObserver(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params);
    TAlgorithmResult runLowPassFilter(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params);
    TAlgorithmResult runBasicStatistics(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params);
    TAlgorithmResult runErrorAnalysis(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params);

    mutable QMutex m_mutex; // every table below
    QMap<QString, TAnalysisDataset> m_datasets;
    QMap<QString, SlotPtr> m_plugins;
    QMap<QString, PluginFactory> m_sessionFactories;
    QMap<SessionKey, SlotPtr> m_pluginSessions;
    QList<SessionKey> m_sessionOrder; // creation order, oldest first
};

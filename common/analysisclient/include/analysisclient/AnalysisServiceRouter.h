#pragma once

#include "analysiscontract/IAnalysisService.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class HttpAnalysisService;
class ServiceSupervisor;

// The analysis interface that decides where each request runs. Data
// operations always run in the workbench's in-process service. Algorithm
// listing, runs and job cancel go, by the setting
// "Analysis/ServiceSourcePreference" ("auto", "local", "cloud") and by which
// side publishes the algorithm, to the in-process service, to the local
// service program (started through the supervisor on first need) or to the
// cloud endpoint of "Analysis/CloudEndpoint" (scope "KeltaTech" /
// "KeltaStudio"). A cloud endpoint is reached over TLS ("https", with the
// certificate checked); plain "http" only on this machine's loopback
// address, since nothing sent in the clear to another host is safe.
//
// Owned and used by one thread (the GUI thread). A call of listAlgorithms,
// runAlgorithm, runAlgorithmAsync or cancelJob from another thread (the
// quasi-online engine's pool worker) is carried out on the owner's thread,
// the caller waiting for it; so the owner's thread must never wait for such
// a caller. Data operations go straight to the in-process service, which
// must be safe to call from any thread (LocalAnalysisService is).
class AnalysisServiceRouter : public QObject, public IAnalysisService {
    Q_OBJECT
public:
    enum class SourcePreference { Auto = 0, Local = 1, Cloud = 2 };

    AnalysisServiceRouter(IAnalysisService* inProcess, ServiceSupervisor* supervisor, QObject* parent = nullptr);
    ~AnalysisServiceRouter() override;

    void reloadSettings();
    SourcePreference preference() const { return m_preference; }
    QUrl cloudEndpoint() const { return m_cloudEndpoint; }

    TDataHandle loadData(const QString& uri, const TLoadOptions& options) override;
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
    QString createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config) override;
    bool removeDerivedChannel(const TDataHandle& handle, const QString& channelName) override;
    bool exportData(const TDataHandle& handle, const TExportConfig& config) override;

    // Each descriptor's extra holds "deploy_mode" ("inproc", "local-service"
    // or "cloud") and "sources" (every side that publishes it, in order).
    QVector<TAlgorithmInfo> listAlgorithms() const override;
    TAlgorithmResult runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                  const QMap<QString, double>& params, const QString& sessionId) override;
    QString runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                              const QMap<QString, double>& params, AlgorithmCallback callback) override;
    bool cancelJob(const QString& jobId) override;

private:
    QVector<TAlgorithmInfo> listHere();
    TAlgorithmResult runHere(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                             const QMap<QString, double>& params, const QString& sessionId);
    QString runAsyncHere(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                         const QMap<QString, double>& params, AlgorithmCallback callback);
    bool cancelHere(const QString& jobId);
    // Runs work on the owner's thread and returns its result.
    template <typename Work>
    auto onOwnThread(Work work) const -> decltype(work());

    HttpAnalysisService* localBackend();
    HttpAnalysisService* cloudBackend();
    bool ensureVersionVerified(HttpAnalysisService* client, bool& verified);
    static bool hasAlgorithm(const QVector<TAlgorithmInfo>& algorithms, const QString& id);
    static void appendSource(TAlgorithmInfo& info, const QString& source);
    TAlgorithmResult failedResult(const QString& id, const QString& message) const;
    QString startRemote(HttpAnalysisService* client, const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                        const QMap<QString, double>& params, AlgorithmCallback callback);

    IAnalysisService* m_inProcess;
    ServiceSupervisor* m_supervisor;
    HttpAnalysisService* m_local = nullptr;
    HttpAnalysisService* m_cloud = nullptr;
    QUrl m_cloudEndpoint;
    SourcePreference m_preference = SourcePreference::Auto;
    bool m_localVerified = false;
    bool m_cloudVerified = false;
    // The client that started each remote job still pending; a client that
    // went away (a changed cloud endpoint) leaves a null entry behind.
    QMap<QString, QPointer<HttpAnalysisService>> m_jobBackends;
};

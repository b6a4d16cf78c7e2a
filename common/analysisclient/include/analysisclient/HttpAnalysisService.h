#pragma once

#include "analysiscontract/IAnalysisService.h"
#include "servicelink/ServiceProtocol.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

class QTimer;

// The analysis interface over the REST API of the analysis service program
// (or a cloud endpoint that speaks it): every operation is one HTTP request
// (a run whose inputs are too large for one body first uploads them), made
// by a client that lives for that request alone.
//
// Failures return the interface's empty result and leave the reason in
// lastError() ("[http]" log lines for what is worth logging). The local
// service requires its access token on every request; replies too large
// to send inline arrive as reply files, which are read only from the
// service's own transfer folder and deleted after reading. Endpoints that
// are not on this machine are reached over TLS with the server's
// certificate checked.
//
// Runs on the thread that owns it; asynchronous jobs are polled by timers
// there.
class HttpAnalysisService : public QObject, public IAnalysisService {
    Q_OBJECT
public:
    static constexpr int BODY_LIMIT_BYTES = ServiceProtocol::BODY_LIMIT_BYTES;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int DEFAULT_TIMEOUT_MS = 30000;
    static constexpr int POLL_INTERVAL_MS = 500;
    static constexpr int POLL_LIMIT = 3600; // 30 minutes of polls

    HttpAnalysisService(const QString& host, int port, QObject* parent = nullptr, int timeoutMs = DEFAULT_TIMEOUT_MS);
    ~HttpAnalysisService() override;

    void setEndpoint(const QString& host, int port);
    QString host() const { return m_host; }
    int port() const { return m_port; }

    // The local service's access token (sent on every request) and its
    // transfer folder (the only place reply files are read from). Empty
    // values send no token and accept no reply file.
    void setAccess(const QString& token, const QString& transferFolder);
    QString accessToken() const { return m_token; }

    // TLS with certificate and host-name checks; the certificates trusted
    // are the system's, or those of caCertificateFile when given.
    void setTls(bool enabled, const QString& caCertificateFile = QString());
    bool usesTls() const { return m_tls; }

    // How often and how many times a job is polled before it ends as timed out.
    void setJobPolling(int intervalMs, int maxPolls);
    int pendingJobCount() const { return m_jobs.size(); }

    bool verifyVersion();
    bool isAvailable();
    QString lastError() const { return m_lastError; }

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
    QVector<TAlgorithmInfo> listAlgorithms() const override;
    TAlgorithmResult runAlgorithm(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                                  const QMap<QString, double>& params, const QString& sessionId) override;
    // A job id when the endpoint accepted the job; empty (and the callback
    // never called) when it did not, with the reason in lastError().
    QString runAlgorithmAsync(const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                              const QMap<QString, double>& params, AlgorithmCallback callback) override;
    bool cancelJob(const QString& jobId) override;
    bool exportData(const TDataHandle& handle, const TExportConfig& config) override;

private:
    struct TJobPollContext {
        QString jobId;
        QString algoId;
        AlgorithmCallback callback;
        QTimer* timer = nullptr;
        int pollCount = 0;
    };
    enum class Verb { Get, Post, Delete };

    bool request(Verb verb, const QString& path, const QByteArray* body, QJsonObject* data) const;
    bool getJson(const QString& path, QJsonObject* data) const { return request(Verb::Get, path, nullptr, data); }
    bool postJson(const QString& path, const QJsonObject& body, QJsonObject* data) const;
    bool postBody(const QString& path, const QByteArray& body, QJsonObject* data) const
    {
        return request(Verb::Post, path, &body, data);
    }
    bool deleteJson(const QString& path, QJsonObject* data) const { return request(Verb::Delete, path, nullptr, data); }
    bool parseEnvelope(const QByteArray& body, QJsonObject* data, QString* error) const;
    bool resolveFileUri(QJsonObject* data, QString* error) const;
    bool uploadSeries(const TSeries& series, QString* seriesId);
    // The request body: head with the inputs ("inputs" inline, or
    // "inputs_ref" after uploading each series when the body would pass the
    // body limit) and "params", in the bytes that were measured.
    bool buildAlgorithmBody(const QJsonObject& head, const QMap<QString, TSeries>& inputs,
                            const QMap<QString, double>& params, QByteArray* body);
    void pollJob(const QString& jobId);
    void finishJob(const QString& jobId, const TAlgorithmResult& result);
    TSeries fetchWholeChannel(const QString& path, const TTimeRange& range) const;

    QString m_host;
    int m_port = 0;
    int m_timeoutMs = DEFAULT_TIMEOUT_MS;
    QString m_token;
    QString m_transferFolder;
    bool m_tls = false;
    QString m_caCertificateFile;
    int m_pollIntervalMs = POLL_INTERVAL_MS;
    int m_pollLimit = POLL_LIMIT;
    QMap<QString, TJobPollContext> m_jobs;
    mutable QString m_lastError;
    // The "error" member of the last error envelope (empty after a success
    // or a failure without one): a refused run carries its result there.
    mutable QJsonObject m_lastRefusal;
};

// Quasi-online analysis: an algorithm run again and again on live DAQ data.
// The engine buffers the samples of the variables its inputs are mapped to
// and, each time enough points have gathered, hands them to the analysis
// service as one run on a pool thread; one run at a time, the result comes
// back to the engine's thread.
//
// Samples are dropped only by the buffer cap, and the engine says so: a run
// takes as many points of each input as the time buffer holds, and what an
// input received beyond that stays for the next run. An input that stops
// receiving while others go on is reported as stalled.
//
// A result figure computed over the whole run (a statistic) comes without
// time stamps from the service: it is given the time of the run's last
// sample, so that it can be drawn where the run ends.
#pragma once

#include "analysiscontract/AnalysisContract.h"
#include "data/DataPacket.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class IAnalysisService;
struct DataAnalysisConfig;

struct QuasiOnlineConfig {
    QString algorithmId;
    QMap<QString, QString> inputMapping; // algorithm input -> data-bus variable
    QMap<QString, double> parameters;
    QString outputPrefix;
    QMap<QString, bool> outputs; // the configuration's outputs, switched on or off
    int triggerPoints = 200;
    int maxBufferPoints = 10000;

    bool isValid() const { return !algorithmId.isEmpty() && !inputMapping.isEmpty() && triggerPoints > 0; }
};

class QuasiOnlineEngine : public QObject {
    Q_OBJECT
public:
    // The service must outlive the engine; it is not owned.
    explicit QuasiOnlineEngine(IAnalysisService* service, QObject* parent = nullptr);
    ~QuasiOnlineEngine() override;

    bool configure(const QuasiOnlineConfig& config);
    bool start();
    void stop();
    void reset();
    void clearBuffers();
    void emitStatus(const QString& text, bool error) { emit statusMessage(text, error); }

    bool isRunning() const { return m_running; }
    bool isInFlight() const { return m_inFlight; }
    QuasiOnlineConfig config() const { return m_config; }
    QString sessionId() const { return m_sessionId; }
    int bufferedPoints() const { return m_timeBuffer.size(); }

public slots:
    void onBatchDataReceived(const DataPacket& packet);

signals:
    void resultReady(const TAlgorithmResult& result);
    void statusMessage(const QString& text, bool error);
    void bufferStatusChanged(int bufferedPoints, int triggerPoints);

private:
    void trimBuffers();
    void triggerAlgorithm();
    QMap<QString, TSeries> takeInputs();
    void deliverResult(const TAlgorithmResult& result, const QString& sessionId);
    // The result's outputs under the names of the configuration's outputs.
    TAlgorithmResult namedAsConfigured(const TAlgorithmResult& result) const;

    IAnalysisService* m_service;
    QuasiOnlineConfig m_config;
    bool m_running = false;
    bool m_inFlight = false;
    QString m_sessionId;
    QMap<QString, QVector<double>> m_valueBuffers;
    QVector<double> m_timeBuffer;
    int m_packetCount = 0;
    QSet<QString> m_reportedStalls;
    QList<QFuture<void>> m_runs; // runs still in the pool, waited for on destruction
};

class QuasiOnlineController : public QObject {
    Q_OBJECT
public:
    explicit QuasiOnlineController(IAnalysisService* service, QObject* parent = nullptr);

    static QuasiOnlineConfig toEngineConfig(const DataAnalysisConfig& config);
    bool start(const DataAnalysisConfig& config);
    void stop();
    bool isActive() const { return m_engine && m_engine->isRunning(); }
    QString activeAlgorithmId() const { return isActive() ? m_engine->config().algorithmId : QString(); }
    QString outputPrefix() const { return isActive() ? m_engine->config().outputPrefix : QString(); }
    QuasiOnlineEngine* engine() const { return m_engine; }

signals:
    void resultReady(const TAlgorithmResult& result);
    void statusMessage(const QString& text, bool error);
    void bufferStatusChanged(int bufferedPoints, int triggerPoints);

private:
    QuasiOnlineEngine* m_engine;
};

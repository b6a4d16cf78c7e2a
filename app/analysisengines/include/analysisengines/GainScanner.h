// The observer gain scan: runs the PMSM flux observer for every pair of a
// K1 x K2 grid over recorded channels, compares its electrical angle with a
// recorded reference angle and ranks the pairs by RMS or largest error.
//
// Angles are compared in degrees: the observer's angle (radians) and the
// reference (radians unless `referenceInDegrees`) are both turned into
// degrees, their difference is wrapped into [-180, 180], and the metric is
// in degrees. A point whose comparison has no finite error has a NaN metric
// and is never ranked.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

struct TGainScanConfig {
    double k1Min = 0, k1Max = 1, k1Step = 0.1;
    double k2Min = 0, k2Max = 1, k2Step = 0.1;
    qint32 objective = 0; // 0: RMS angle error; otherwise the largest absolute angle error
    qint32 topN = 5;
    QVector<double> ud, uq, id, iq, omegaM;
    QVector<double> referenceAngle;
    bool referenceInDegrees = false;
    double sampleTime = 0.0001;
    double Rs = 0, Ld = 0, Lq = 0, psiF = 0;
    qint32 polePairs = 1;
    double initialPsiD = 0, initialPsiQ = 0;

    bool validate(QString& message) const;
};

struct TGainScanResult {
    struct TOptimalPoint {
        double k1 = 0;
        double k2 = 0;
        double metric = 0;
        bool diverged = false;
    };
    qint32 k1Count = 0, k2Count = 0;
    QVector<double> k1Values, k2Values;
    QVector<QVector<double>> metricGrid;
    QVector<QVector<bool>> divergedGrid;
    QList<TOptimalPoint> topPoints;
    QDateTime startTime;
    qint32 totalPoints = 0;
    qint32 completedPoints = 0;
    qint32 divergedPoints = 0;
    bool cancelled = false;
};
Q_DECLARE_METATYPE(TGainScanResult)

using GainScanFunction = std::function<std::pair<double, bool>(double k1, double k2, const TGainScanConfig& config)>;

// Runs one scan over its own copies of the configuration and the scan
// function, on a thread of its own.
class GainScanWorker : public QThread {
    Q_OBJECT
public:
    std::atomic<bool> cancelRequested{false};
    TGainScanConfig config;
    GainScanFunction scanFunction;

    // The result of the last run, handed over under a lock of its own: the
    // thread's end is the real boundary, but one that tools can see makes
    // the handover checkable.
    TGainScanResult takeResult()
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        return m_result;
    }

signals:
    void pointCompleted(int k1Index, int k2Index, double metric, bool diverged);
    void progressChanged(int completed, int total, int remainingSeconds);

protected:
    void run() override { doScan(); }

private:
    void doScan();
    void storeResult(const TGainScanResult& result)
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_result = result;
    }

    std::mutex m_resultMutex;
    TGainScanResult m_result;
};


class GainScanner : public QObject {
    Q_OBJECT
public:
    using Worker = GainScanWorker;

    explicit GainScanner(QObject* parent = nullptr);
    ~GainScanner() override;

    void setConfig(const TGainScanConfig& config);
    void setScanFunction(const GainScanFunction& function);
    bool isRunning() const { return m_running; }

    static QVector<double> generateGrid(double min, double max, double step);
    static int calculateGridPoints(const TGainScanConfig& config);
    static QList<TGainScanResult::TOptimalPoint> extractTopN(const TGainScanResult& result, int n);
    static std::pair<double, bool> defaultScanFunction(double k1, double k2, const TGainScanConfig& config);

public slots:
    void start();
    void cancel();

signals:
    void progressChanged(int completed, int total, int remainingSeconds);
    void pointCompleted(int k1Index, int k2Index, double metric, bool diverged);
    void finished(const TGainScanResult& result);
    void error(const QString& message);

private:
    void onWorkerFinished();

    Worker* m_worker;
    TGainScanConfig m_config;
    GainScanFunction m_scanFunction;
    bool m_running = false;
};

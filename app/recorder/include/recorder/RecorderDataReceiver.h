#pragma once

#include "data/DataPacket.h"

#include "acquisition/AcquisitionConfig.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>



struct RecordedDataPoint {
    qint64 timestamp = 0;
    double value = 0.0;
};

struct RecordedChannel {
    QString name;
    QString type;
    QString address;
    QVector<RecordedDataPoint> points;
};

// A host-side collector of the Recorder configuration's variables from the
// live data bus, bounded to MAX_POINTS points in all. The recorder window
// keeps one configured; receiving starts only on request.
class RecorderDataReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_POINTS = 99999; // full once the total exceeds this

    explicit RecorderDataReceiver(QObject* parent = nullptr);
    ~RecorderDataReceiver() override;

    void setProject(const QString& projectName) { m_projectName = projectName; }
    void setRecorderConfig(RecorderConfig* config);
    void startReceiving();
    void stopReceiving();
    bool isReceiving() const { return m_receiving; }
    void clearAllData();
    RecordedChannel* getChannel(const QString& name);
    int totalDataPoints() const;
    bool isBufferFull() const { return totalDataPoints() > MAX_POINTS; }
    qint64 recordingDuration() const;
    qint64 currentTimestamp() const;

signals:
    void dataReceived(const QString& variableName, qint64 timestamp, double value);
    void batchDataReceived(const QString& variableName, const QVector<RecordedDataPoint>& points);
    void bufferFull();
    void errorOccurred(const QString& message);

private slots:
    void onDataReceived(const QString& projectName, const QString& variableName, double time, double value);
    void onBatchDataReceived(const DataPacket& packet);

private:
    QString m_projectName;
    QPointer<RecorderConfig> m_config;
    bool m_receiving = false;
    QMap<QString, RecordedChannel> m_channels;
    QDateTime m_startTime;
};

/*
 * Collects live values from the shared DataService into one in-memory channel per configured
 * variable. setRecorderConfig creates the channels, startReceiving empties them and subscribes,
 * and stopReceiving unsubscribes but keeps the points for reading. Incoming values are dropped
 * unless both the project name and a channel match, and a full buffer is reported by signal
 * instead of being overwritten.
 */
#include "recorder/RecorderDataReceiver.h"

#include "acquisition/AcquisitionConfig.h"
#include "data/DataService.h"
#include "foundation/Logger.h"

#include <QElapsedTimer>

namespace {
const QString kTag = QStringLiteral("[RecorderDataReceiver] ");

// Starts on the first call, so currentTimestamp gives microseconds since then, not a time of day.
const QElapsedTimer& processClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}
} // namespace

RecorderDataReceiver::RecorderDataReceiver(QObject* parent) : QObject(parent) {}

RecorderDataReceiver::~RecorderDataReceiver() { stopReceiving(); }

// Discards existing channels and their points. The pointer is kept and read again by
// startReceiving, so the configuration must still exist then.
void RecorderDataReceiver::setRecorderConfig(RecorderConfig* config)
{
    m_config = config;
    m_channels.clear();
    if (!config) return;
    for (const RecorderVariable& variable : config->variables)
        m_channels.insert(variable.name, RecordedChannel{variable.name, variable.type, variable.address, {}});
    Logger::logInfo(kTag + QStringLiteral("初始化 %1 个数据通道").arg(m_channels.size()));
}

void RecorderDataReceiver::startReceiving()
{
    // A second start would connect the bus twice and store each value twice.
    if (m_receiving) return;
    if (!m_config || m_config->variables.isEmpty()) {
        emit errorOccurred(QStringLiteral("没有配置录制变量"));
        return;
    }
    for (RecordedChannel& channel : m_channels) channel.points.clear();
    m_startTime = QDateTime::currentDateTime();
    DataService* bus = DataService::instance();
    connect(bus, &DataService::dataReceived, this, &RecorderDataReceiver::onDataReceived);
    connect(bus, &DataService::batchDataReceived, this, &RecorderDataReceiver::onBatchDataReceived);
    m_receiving = true;
    Logger::logInfo(kTag + QStringLiteral("开始接收数据"));
}

void RecorderDataReceiver::stopReceiving()
{
    if (!m_receiving) return;
    // Cuts all links from the bus to this object in one call, both single and batch.
    disconnect(DataService::instance(), nullptr, this, nullptr);
    m_receiving = false;
    Logger::logInfo(kTag + QStringLiteral("停止接收数据，共接收 %1 个数据点").arg(totalDataPoints()));
}

void RecorderDataReceiver::clearAllData()
{
    for (RecordedChannel& channel : m_channels) channel.points.clear();
    Logger::logInfo(kTag + QStringLiteral("清除所有数据"));
}

RecordedChannel* RecorderDataReceiver::getChannel(const QString& name)
{
    const auto it = m_channels.find(name);
    return it == m_channels.end() ? nullptr : &it.value();
}

int RecorderDataReceiver::totalDataPoints() const
{
    int total = 0;
    for (const RecordedChannel& channel : m_channels) total += channel.points.size();
    return total;
}

qint64 RecorderDataReceiver::recordingDuration() const
{
    return m_startTime.isNull() ? 0 : m_startTime.msecsTo(QDateTime::currentDateTime());
}

qint64 RecorderDataReceiver::currentTimestamp() const { return processClock().nsecsElapsed() / 1000; }

void RecorderDataReceiver::onDataReceived(const QString& projectName, const QString& variableName, double time,
                                          double value)
{
    if (projectName != m_projectName) return;
    RecordedChannel* channel = getChannel(variableName);
    if (!channel) return;
    if (isBufferFull()) {
        emit bufferFull();
        return;
    }
    // Scales by a million and drops the rest: 1.5 becomes 1500000.
    const qint64 stamp = qint64(time * 1000000.0);
    channel->points.append({stamp, value});
    emit dataReceived(variableName, stamp, value);
}

// Stores matching points one by one but emits one signal per channel, after the loop.
void RecorderDataReceiver::onBatchDataReceived(const DataPacket& packet)
{
    if (packet.projectName != m_projectName) return;
    QMap<QString, QVector<RecordedDataPoint>> taken;
    for (const DataPoint& point : packet.points) {
        RecordedChannel* channel = getChannel(point.name);
        if (!channel) continue;
        if (isBufferFull()) {
            emit bufferFull();
            // Points stored before the buffer filled up stay and are still announced below.
            break;
        }
        const RecordedDataPoint recorded{qint64(point.time * 1000000.0), point.value};
        channel->points.append(recorded);
        taken[point.name].append(recorded);
    }
    for (auto it = taken.constBegin(); it != taken.constEnd(); ++it) emit batchDataReceived(it.key(), it.value());
}

#include "data/DataService.h"

#include "foundation/Logger.h"
#include "data/VariableFormatTable.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

void registerDataBusMetaTypes()
{
    qRegisterMetaType<DataPoint>("DataPoint");
    qRegisterMetaType<DataPacket>("DataPacket");
}

DataService::DataService() { registerDataBusMetaTypes(); }

DataService* DataService::instance()
{
    // Created on first use, normally on the GUI thread before any DAQ can
    // run; never deleted. It lives on the application's thread even when a
    // library thread's report is the first to reach it: a bus on a thread
    // without an event loop would deliver nothing.
    static DataService* service = [] {
        auto* created = new DataService();
        if (QCoreApplication* app = QCoreApplication::instance()) created->moveToThread(app->thread());
        return created;
    }();
    return service;
}

void DataService::applyDisplayTransform(DataPacket& packet, IqDisplayMode mode)
{
    const std::shared_ptr<const VariableFormatTable::Map> table = VariableFormatTable::current();
    for (DataPoint& point : packet.points) {
        point.rawValue = point.value;
        const auto it = table->constFind(point.name);
        if (it == table->constEnd() || !it->iqFormat.enabled) continue;
        if (mode != IqPhysicalValue && mode != IqPerUnitValue) continue;
        const IqFormatConfig& iq = it->iqFormat;
        const std::int64_t n = iq.rawInteger(point.value, it->size);
        point.value = mode == IqPhysicalValue ? iq.physicalValue(n) : iq.perUnitValue(n);
    }
}

void DataService::publishDataBatch(const DataPacket& packet)
{
    DataPacket copy = packet;
    applyDisplayTransform(copy, iqDisplayMode()); // detaches the copy's points
    // One queued call per packet to the bus's thread, which calls its
    // subscribers there directly: the packet keeps its place among the other
    // events of that thread (a measurement's packets arrive before the report
    // of its stop), the thread wakes once per packet, not once per packet and
    // subscriber, and a publisher never runs its subscribers inside its own
    // call (the protocol's receive callback may hold its locks).
    QMutexLocker lock(&m_streamMutex);
    if (!m_waitingCycles.isEmpty()) handOverLocked(std::exchange(m_waitingCycles, {}));
    QMetaObject::invokeMethod(
        this, [this, packet = std::move(copy)] { emit batchDataReceived(packet); },
        Qt::QueuedConnection);
}

void DataService::publishStreamBatch(const DataPacket& packet)
{
    DataPacket copy = packet;
    applyDisplayTransform(copy, iqDisplayMode());
    QMutexLocker lock(&m_streamMutex);
    m_waitingCycles.append(std::move(copy));
    if (m_sinceStreamHandOver.isValid() && m_sinceStreamHandOver.elapsed() < STREAM_HANDOVER_MS) return;
    m_sinceStreamHandOver.start();
    handOverLocked(std::exchange(m_waitingCycles, {}));
}

void DataService::flushStream()
{
    QMutexLocker lock(&m_streamMutex);
    if (!m_waitingCycles.isEmpty()) handOverLocked(std::exchange(m_waitingCycles, {}));
}

void DataService::handOverLocked(QVector<DataPacket> packets)
{
    QMetaObject::invokeMethod(
        this, [this, packets = std::move(packets)] { deliver(packets); }, Qt::QueuedConnection);
}

void DataService::deliver(const QVector<DataPacket>& packets)
{
    for (const DataPacket& packet : packets) emit batchDataReceived(packet);
    // Cycles that wait now, or come before the next hand-over, are swept
    // out if the stream stops before that hand-over. The sweep posts them
    // like any hand-over, so they never pass one still in the queue.
    if (!m_streamSweep) {
        m_streamSweep = new QTimer(this);
        m_streamSweep->setSingleShot(true);
        m_streamSweep->setInterval(STREAM_SWEEP_MS);
        connect(m_streamSweep, &QTimer::timeout, this, &DataService::flushStream);
    }
    m_streamSweep->start();
}

void DataService::publishData(const QString& projectName, const QString& varName, double time, double value)
{
    emit dataReceived(projectName, varName, time, value);
}

void DataService::setIqDisplayMode(IqDisplayMode mode) { m_iqDisplayMode.store(int(mode)); }

IqDisplayMode DataService::iqDisplayMode() const { return IqDisplayMode(m_iqDisplayMode.load()); }

void DataService::subscribeBatchData(const QString& projectName, QObject* receiver, const char* slot)
{
    Q_UNUSED(projectName)
    // Packets are emitted on the bus's thread: a subscriber there is called
    // directly, one on another thread through its event loop.
    connect(this, SIGNAL(batchDataReceived(DataPacket)), receiver, slot, Qt::AutoConnection);
}

void DataService::subscribeData(const QString& projectName, const QString& varName, QObject* receiver,
                                const char* slot)
{
    connect(this, SIGNAL(dataReceived(QString, QString, double, double)), receiver, slot, Qt::QueuedConnection);
    Logger::logInfo(QString("[DataService] Subscribed: project=%1, var=%2, receiver=%3")
                        .arg(projectName, varName, receiver ? receiver->objectName() : QString()));
}

void DataService::unsubscribeData(QObject* receiver)
{
    if (!receiver) return;
    disconnect(this, SIGNAL(dataReceived(QString, QString, double, double)), receiver, nullptr);
    disconnect(this, SIGNAL(batchDataReceived(DataPacket)), receiver, nullptr);
    Logger::logDebug(QString("[DataService] 取消订阅: receiver=%1").arg(receiver->objectName()));
}

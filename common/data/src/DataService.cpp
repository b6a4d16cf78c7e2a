#include "data/DataService.h"

#include "foundation/Logger.h"
#include "data/VariableFormatTable.h"

#include <QThread>
#include <QTimer>

namespace {
// Queued packets that are handed over at once instead of at the next tick.
constexpr int FLOOD_PACKETS = 64;
}

void registerDataBusMetaTypes()
{
    qRegisterMetaType<DataPoint>("DataPoint");
    qRegisterMetaType<DataPacket>("DataPacket");
}

DataService::DataService()
{
    registerDataBusMetaTypes();
    m_deliveryTimer = new QTimer(this);
    m_deliveryTimer->setSingleShot(true);
    m_deliveryTimer->setInterval(DELIVERY_INTERVAL_MS);
    connect(m_deliveryTimer, &QTimer::timeout, this, &DataService::onDeliveryTick);
}

DataService* DataService::instance()
{
    // Created on first use, on the GUI thread, before any DAQ can run; never deleted.
    static DataService* service = new DataService();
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
    bool ask = false;
    {
        QMutexLocker lock(&m_queueLock);
        // Published on the bus's own thread behind nothing queued: handed
        // over at once, as a direct emission always was.
        if (m_queued.isEmpty() && QThread::currentThread() == thread()) {
            lock.unlock();
            emit batchDataReceived(copy);
            return;
        }
        m_queued.append(std::move(copy));
        // A flood (a fast target, a GUI thread that fell behind) is handed
        // over without waiting for the next tick.
        ask = m_delivery == Delivery::Idle || (m_delivery == Delivery::Paced && m_queued.size() >= FLOOD_PACKETS);
        if (ask) m_delivery = Delivery::Posted;
    }
    // One wake-up of the bus's thread for a whole group of packets: while it
    // paces the deliveries, later packets only join the queue.
    if (ask) QMetaObject::invokeMethod(this, "onDeliveryPosted", Qt::QueuedConnection);
}

void DataService::onDeliveryPosted()
{
    {
        QMutexLocker lock(&m_queueLock);
        m_delivery = Delivery::Paced;
    }
    deliverQueued(false);
    m_deliveryTimer->start();
}

void DataService::onDeliveryTick()
{
    // A tick that finds nothing ends the pacing; the next packet asks anew.
    if (deliverQueued(true)) m_deliveryTimer->start();
}

bool DataService::deliverQueued(bool endWhenNone)
{
    QVector<DataPacket> packets;
    {
        QMutexLocker lock(&m_queueLock);
        packets.swap(m_queued);
        if (packets.isEmpty() && endWhenNone) m_delivery = Delivery::Idle;
    }
    for (const DataPacket& packet : qAsConst(packets)) emit batchDataReceived(packet);
    return !packets.isEmpty();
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
    // Packets queued before the subscription belong to the earlier subscribers.
    if (QThread::currentThread() == thread()) deliverQueued(false);
    // Emitted on the bus's thread: a subscriber there is called directly (no
    // event per packet and subscriber), one elsewhere through its event loop.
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

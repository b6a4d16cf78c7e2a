#include "data/DataService.h"

#include "foundation/Logger.h"
#include "data/VariableFormatTable.h"

void registerDataBusMetaTypes()
{
    qRegisterMetaType<DataPoint>("DataPoint");
    qRegisterMetaType<DataPacket>("DataPacket");
}

DataService::DataService() { registerDataBusMetaTypes(); }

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
    // One queued call per packet to the bus's thread, which calls its
    // subscribers there directly: the packet keeps its place among the other
    // events of that thread (a measurement's packets arrive before the report
    // of its stop), the thread wakes once per packet, not once per packet and
    // subscriber, and a publisher never runs its subscribers inside its own
    // call (the protocol's receive callback may hold its locks).
    QMetaObject::invokeMethod(
        this, [this, packet = std::move(copy)] { emit batchDataReceived(packet); },
        Qt::QueuedConnection);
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

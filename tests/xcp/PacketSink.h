#pragma once

#include "data/DataPacket.h"

#include <QList>
#include <QObject>

// A data-bus subscriber that keeps every packet it receives.
class PacketSink : public QObject {
    Q_OBJECT
public:
    QList<DataPacket> packets;
public slots:
    void onBatchDataReceived(const DataPacket& packet) { packets.append(packet); }
};

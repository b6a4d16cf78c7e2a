#pragma once

#include <QString>
#include <QVariantMap>

// One serial device the user keeps: what the link is opened with. The field
// names are its keys wherever a device is stored.
struct SerialDeviceConfig {
    enum UsageFlag { XcpCommunication = 1, FirmwareDownload = 2, SerialTerminal = 4 };

    QString name;
    QString port;
    int baudRate = 115200;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0;      // 0 none, 1 odd, 2 even
    int flowControl = 0; // 0 none, 1 hardware, 2 software
    int usageFlags = XcpCommunication | FirmwareDownload | SerialTerminal;
    QString lastUsedFor;

    QVariantMap toVariantMap() const;
    static SerialDeviceConfig fromVariantMap(const QVariantMap& map);
};

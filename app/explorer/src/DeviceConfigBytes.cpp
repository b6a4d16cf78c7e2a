/*
 * Turns a serial device configuration into a byte string and back through QDataStream. Both
 * directions must keep the same field order, since the bytes carry no field names. The device name
 * is not among the bytes, so decode() takes it as an argument.
 */
#include "explorer/DeviceConfigBytes.h"

#include <QDataStream>
#include <QIODevice>

namespace DeviceConfigBytes {

QByteArray encode(const SerialDeviceConfig& config)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << config.port << qint32(config.baudRate) << qint32(config.dataBits) << qint32(config.stopBits)
           << qint32(config.parity) << qint32(config.flowControl) << qint32(config.usageFlags) << config.lastUsedFor;
    return bytes;
}

SerialDeviceConfig decode(const QByteArray& bytes, const QString& name)
{
    SerialDeviceConfig config;
    config.lastUsedFor = QString("");
    config.name = name;
    QDataStream stream(bytes);
    qint32 baudRate = 0, dataBits = 0, stopBits = 0, parity = 0, flowControl = 0;
    stream >> config.port >> baudRate >> dataBits >> stopBits >> parity >> flowControl;
    config.baudRate = baudRate;
    config.dataBits = dataBits;
    config.stopBits = stopBits;
    config.parity = parity;
    config.flowControl = flowControl;
    // The last two fields are optional: bytes that end after the flow control leave usageFlags as
    // constructed and lastUsedFor empty.
    if (!stream.atEnd()) {
        qint32 usageFlags = 0;
        stream >> usageFlags;
        config.usageFlags = usageFlags;
    }
    if (!stream.atEnd()) stream >> config.lastUsedFor;
    return config;
}

} // namespace DeviceConfigBytes

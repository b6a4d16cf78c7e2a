#pragma once

#include "project/SerialDeviceConfig.h"

#include <QByteArray>
#include <QString>

// The bytes a serial device item keeps its record in: a big-endian
// QDataStream of port, baud rate, data bits, stop bits, parity, flow
// control, usage flags and lastUsedFor. The name is the item's text.
namespace DeviceConfigBytes {

QByteArray encode(const SerialDeviceConfig& config);
// Reads what the bytes hold over the defaults; bytes that end after flow
// control (an older record) give usage flags 7 and an empty lastUsedFor.
SerialDeviceConfig decode(const QByteArray& bytes, const QString& name);

} // namespace DeviceConfigBytes

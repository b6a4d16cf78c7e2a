/*
 * Converts a serial device's settings to a variant map and back, both sides using the same key
 * strings.
 */
#include "project/SerialDeviceConfig.h"

QVariantMap SerialDeviceConfig::toVariantMap() const
{
    return {{"name", name},
            {"port", port},
            {"baudRate", baudRate},
            {"dataBits", dataBits},
            {"stopBits", stopBits},
            {"parity", parity},
            {"flowControl", flowControl},
            {"usageFlags", usageFlags},
            {"lastUsedFor", lastUsedFor}};
}

SerialDeviceConfig SerialDeviceConfig::fromVariantMap(const QVariantMap& map)
{
    SerialDeviceConfig config;
    config.name = map.value("name").toString();
    config.port = map.value("port").toString();
    // The fallback is the new config's own initial value, so a missing key keeps the default of
    // the type. A key that is present but holds text that is no number gives 0 instead.
    config.baudRate = map.value("baudRate", config.baudRate).toInt();
    config.dataBits = map.value("dataBits", config.dataBits).toInt();
    config.stopBits = map.value("stopBits", config.stopBits).toInt();
    config.parity = map.value("parity", config.parity).toInt();
    config.flowControl = map.value("flowControl", config.flowControl).toInt();
    config.usageFlags = map.value("usageFlags", config.usageFlags).toInt();
    config.lastUsedFor = map.value("lastUsedFor").toString();
    return config;
}

/*
 * Converts the configuration to and from a QVariantMap through one shared set of keys, so that
 * fromVariantMap() reads back what toVariantMap() wrote.
 */
#include "data/IqFormatConfig.h"


namespace {
const char* const KEY_ENABLED = "enabled";
const char* const KEY_SIGNED = "isSigned";
const char* const KEY_QFORMAT = "qFormat";
const char* const KEY_BASE = "physicalBase";
const char* const KEY_UNIT = "physicalUnit";

} // namespace

QVariantMap IqFormatConfig::toVariantMap() const
{
    QVariantMap map;
    map.insert(KEY_ENABLED, enabled);
    map.insert(KEY_SIGNED, isSigned);
    map.insert(KEY_QFORMAT, qFormat);
    map.insert(KEY_BASE, physicalBase);
    map.insert(KEY_UNIT, physicalUnit);
    return map;
}

IqFormatConfig IqFormatConfig::fromVariantMap(const QVariantMap& map)
{
    IqFormatConfig config;
    // A key the map lacks leaves that member at its default, so partial maps load too; a present
    // value that cannot be converted becomes QVariant's fallback, such as 0 for qFormat.
    if (map.contains(KEY_ENABLED)) config.enabled = map.value(KEY_ENABLED).toBool();
    if (map.contains(KEY_SIGNED)) config.isSigned = map.value(KEY_SIGNED).toBool();
    if (map.contains(KEY_QFORMAT)) config.qFormat = map.value(KEY_QFORMAT).toInt();
    if (map.contains(KEY_BASE)) config.physicalBase = map.value(KEY_BASE).toDouble();
    if (map.contains(KEY_UNIT)) config.physicalUnit = map.value(KEY_UNIT).toString();
    return config;
}

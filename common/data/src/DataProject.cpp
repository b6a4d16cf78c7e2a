/*
 * Converts a hardware configuration reference to a JSON object and back, both ways using the same
 * three keys.
 */
#include "data/DataProject.h"

QJsonObject HardwareConfigReference::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("configId"), configId);
    json.insert(QStringLiteral("configName"), configName);
    json.insert(QStringLiteral("configPath"), configPath);
    return json;
}

HardwareConfigReference HardwareConfigReference::fromJson(const QJsonObject& json)
{
    HardwareConfigReference ref;
    // A missing key or a value that is no string gives an empty string, not an error.
    ref.configId = json.value(QStringLiteral("configId")).toString();
    ref.configName = json.value(QStringLiteral("configName")).toString();
    ref.configPath = json.value(QStringLiteral("configPath")).toString();
    return ref;
}

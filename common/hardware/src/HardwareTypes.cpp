/*
 * Converts the hardware and parameter types to the texts stored in JSON and back, with a fallback
 * for anything unknown.
 */
#include "hardware/HardwareTypes.h"

namespace {
// Indexed by the HardwareType value, so both must keep the same order.
const char* const TYPE_TEXTS[] = {"motor", "inverter", "board", "robot", "medical", "custom"};
}

QString hardwareTypeToString(HardwareType type)
{
    const int value = int(type);
    if (value < 0 || value > int(HardwareType::Custom)) return QStringLiteral("custom");
    return QString::fromLatin1(TYPE_TEXTS[value]);
}

HardwareType hardwareTypeFromText(const QString& text)
{
    // Stops before Custom, since "custom" and unknown texts share the final return. Case matters:
    // "Motor" gives Custom.
    for (int value = 0; value < int(HardwareType::Custom); ++value) {
        if (text == QLatin1String(TYPE_TEXTS[value])) return HardwareType(value);
    }
    return HardwareType::Custom;
}

QString hardwareParameterTypeToString(HardwareParameterType type)
{
    return type == HardwareParameterType::Dynamic ? QStringLiteral("dynamic") : QStringLiteral("fixed");
}

HardwareParameterType hardwareParameterTypeFromText(const QString& text)
{
    return text == QLatin1String("dynamic") ? HardwareParameterType::Dynamic : HardwareParameterType::Fixed;
}

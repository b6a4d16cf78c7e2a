#pragma once

#include <QString>

// The kind of equipment a hardware configuration describes.
enum class HardwareType : int {
    Motor = 0,
    Inverter = 1,
    Board = 2,
    Robot = 3,
    Medical = 4,
    Custom = 5,
};

// A parameter is a constant, or bound to a variable of the target's ELF file.
enum class HardwareParameterType : int {
    Fixed = 0,
    Dynamic = 1,
};

// The file texts of the types ("motor" ... "custom"); any other value is "custom".
QString hardwareTypeToString(HardwareType type);
// Exact, case-sensitive; any other text (the empty one included) is Custom.
HardwareType hardwareTypeFromText(const QString& text);

QString hardwareParameterTypeToString(HardwareParameterType type);
// Dynamic only for exactly "dynamic"; anything else is Fixed.
HardwareParameterType hardwareParameterTypeFromText(const QString& text);

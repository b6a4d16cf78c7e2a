#pragma once

#include "data/DataPacket.h"
#include "data/IqFormatConfig.h"

#include <QString>

class SuperVarNode;

// How the watch window turns polled and streamed values into the text of the
// value column, and how often it polls.
namespace watchformat {

enum class ValueClass { Pointer, Float, Double, Unsigned, Signed, Other };

// From the registry entry when there is one, else from the row's type text
// and pointer flag.
ValueClass classify(const SuperVarNode* var, const QString& rowTypeName, bool rowIsPointer);

// The text of a polled value of `size` bytes (its bytes little-endian in
// `value`); a 64-bit integer keeps every digit, a double is shown exactly.
QString polledText(ValueClass valueClass, quint64 value, int size);

// The text of a bit field's value (already taken out of its storage unit and
// sign-extended when the field is signed).
QString bitFieldText(ValueClass valueClass, quint64 field);

// The fixed-point text of a polled value in the given display mode (0
// physical, 1 per unit, else raw: the integer, sign-extended from the
// variable's width when the setting is signed); `size` 0 counts as 4.
QString polledIqText(const IqFormatConfig& config, quint64 value, int size, int displayMode);

// The text of one DAQ sample of a variable of that class, as a poll of it
// shows it (an integer with every digit, an 8-byte double in full); `iq`
// null for a variable without an enabled fixed-point setting; `size` the
// variable's bytes (0 counts as 4).
QString daqText(const DataPoint& point, const IqFormatConfig* iq, int displayMode, ValueClass valueClass, int size);

// A number with every digit it has: an integer in full, any other value in
// the shortest text that reads back as the same number.
QString fullNumber(double value);

// The polling interval for `rows` top-level rows: 100 ms plus 50 ms per ten
// rows, at most 1000 ms.
int refreshIntervalFor(int rows);

} // namespace watchformat

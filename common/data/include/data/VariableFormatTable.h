#pragma once

#include "data/IqFormatConfig.h"

#include <QHash>
#include <QString>

#include <memory>

// How the bytes of a measured variable are read.
enum class ValueEncoding : quint8 {
    Unsigned, // unsigned integer of the variable's size (also the fallback)
    Signed,   // two's-complement integer of the variable's size
    Float,    // IEEE 754 float of 4 bytes or double of 8 bytes
};

// What the protocol thread needs to know of one registered variable.
struct VariableFormat {
    quint16 size = 0;
    ValueEncoding encoding = ValueEncoding::Unsigned;
    IqFormatConfig iqFormat;
    // A bit field: `bitSize` bits from bit `bitOffset` of its storage unit of
    // `size` bytes (counted from the unit's least significant bit); 0 for a
    // variable of whole bytes.
    quint8 bitOffset = 0;
    quint8 bitSize = 0;
};

// The value of a bit field in its storage unit's bits: `width` bits from bit
// `offset`, sign-extended to 64 bits when `isSigned` (returned as the two's
// complement bits of the 64-bit number).
inline quint64 bitFieldValue(quint64 unit, int offset, int width, bool isSigned)
{
    if (width <= 0 || width > 64 || offset < 0 || offset > 63) return unit;
    quint64 value = unit >> offset;
    if (width < 64) {
        value &= (quint64(1) << width) - 1;
        if (isSigned && (value >> (width - 1)) != 0) value |= ~((quint64(1) << width) - 1);
    }
    return value;
}

// The facts of the registered variables as the protocol thread reads them.
// The registry, which lives on the GUI thread, builds a new immutable table
// after every change and publishes it whole; readers take the current table
// and keep it for as long as they use it, so they never see a registry in the
// middle of a change and never block the GUI thread.
class VariableFormatTable {
public:
    using Map = QHash<QString, VariableFormat>;

    static std::shared_ptr<const Map> current();
    static void publish(Map table);
};

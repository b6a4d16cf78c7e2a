#pragma once

#include "data/IqFormatConfig.h"

#include <QByteArray>
#include <QString>

class SuperVarNode;

// How the bytes of one calibration write are laid out.
enum class WriteEncoding {
    Unknown,  // the type is not known well enough to write it: refused
    Unsigned, // unsigned integer of the variable's width
    Signed,   // two's-complement integer of the variable's width
    Float,    // IEEE 754 single (4 bytes) or double (8 bytes)
};

// The result of checking and packing one value: the little-endian bytes to
// send, or the reason the value is refused.
struct PackedWrite {
    bool ok = false;
    QByteArray bytes;
    QString error;
};

// The conversion of a typed value into the value the write queue sends (the
// raw integer of a fixed-point variable), or the reason it is refused.
struct WriteConversion {
    bool ok = false;
    double value = 0.0;
    QString error;
};

// Where and how a variable is written, as the ELF symbols confirm it.
struct WriteTarget {
    quint32 address = 0;
    int size = 0;
    WriteEncoding encoding = WriteEncoding::Unknown;
    IqFormatConfig iqFormat;

    bool operator==(const WriteTarget& other) const
    {
        return address == other.address && size == other.size && encoding == other.encoding
               && iqFormat == other.iqFormat;
    }
    bool operator!=(const WriteTarget& other) const { return !(*this == other); }
};

namespace writecodec {

// The encoding of a C type name of a variable of `size` bytes; Unknown when
// the name names no integer or floating-point type ("void", "unknown", a
// structure) or a floating-point type of another size.
WriteEncoding encodingForType(const QString& typeName, int size);

// Checks `value` against the variable's type and packs it. Integers refuse
// fractions and values outside the width's range; floats refuse values a
// float cannot hold; sizes other than 1, 2, 4 and 8, NaN, infinities and an
// unknown encoding are refused. Nothing is ever truncated or wrapped.
PackedWrite pack(double value, int size, WriteEncoding encoding);

// The raw integer of a physical value for an enabled fixed-point setting;
// refused when the value lies outside the setting's physical range or the
// rounded integer does not fit the variable's width (a size of 0 counts as 4).
WriteConversion iqRawForPhysical(const IqFormatConfig& config, double physical, int size);

// The value to send for a typed value: the fixed-point raw integer when the
// setting is enabled, else the value itself; checked against the type.
WriteConversion convertTypedValue(double typed, const WriteTarget& target);

// The write target of a registered variable, confirmed by its ELF symbol:
// refused for a variable without ELF node, without address, of unknown size
// or type, or of complex or pointer type.
bool targetOfVariable(const SuperVarNode* var, WriteTarget* target, QString* error);

// An address text: "0x"/"0X" followed by hexadecimal digits, or decimal
// digits alone; false for anything else or a value above 32 bits.
bool parseAddress(const QString& text, quint32* address);

QString addressText(quint32 address);

} // namespace writecodec

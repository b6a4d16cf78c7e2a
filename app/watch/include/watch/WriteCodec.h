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

// A value to write as the user typed it. An integer keeps every digit: a
// 64-bit integer such as 9007199254740993 is no double, so it is carried as
// sign and magnitude; any other number is a double.
struct WriteValue {
    bool integer = false;  // typed (or given) as a whole number that fits 64 bits
    bool negative = false; // integer: below 0
    quint64 magnitude = 0; // integer: the absolute value
    double real = 0.0;     // the value as a double (the nearest one for a long integer)
    QString literal;       // the text as typed (empty for a value not typed): messages name it

    // A whole double within 64 bits becomes an exact integer; anything else stays a double.
    static WriteValue ofDouble(double value);
    static WriteValue ofSigned(qint64 value);
    static WriteValue ofUnsigned(quint64 value);
    // The text as typed; else every digit of an integer, or the shortest
    // text that reads back as the double.
    QString text() const;
    bool operator==(const WriteValue& other) const
    {
        return integer == other.integer && negative == other.negative && magnitude == other.magnitude
               && (integer || real == other.real);
    }
    bool operator!=(const WriteValue& other) const { return !(*this == other); }
};

// The form a value of a fixed-point variable is typed in: the form the
// watch window's value column shows it in (its display mode).
enum class IqForm {
    Physical, // raw / 2^Q × physical base
    PerUnit,  // raw / 2^Q
    Raw,      // the raw integer itself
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
    double value = 0.0; // the value sent, as a double (the write cache's form)
    WriteValue sent;    // the value sent, exactly
    QString error;
};

// Where and how a variable is written, as the ELF symbols confirm it.
struct WriteTarget {
    quint32 address = 0;
    int size = 0;
    WriteEncoding encoding = WriteEncoding::Unknown;
    IqFormatConfig iqFormat;
    // A bit field: its bits within the storage unit at `address` of `size`
    // bytes; only those bits are written (bitSize 0: the whole variable).
    quint8 bitOffset = 0;
    quint8 bitSize = 0;

    bool operator==(const WriteTarget& other) const
    {
        return address == other.address && size == other.size && encoding == other.encoding
               && iqFormat == other.iqFormat && bitOffset == other.bitOffset && bitSize == other.bitSize;
    }
    bool operator!=(const WriteTarget& other) const { return !(*this == other); }
    // How the bytes are laid out: a fixed-point variable's raw integer is
    // signed or unsigned as its setting says, whatever its C type.
    WriteEncoding sentEncoding() const;
};

namespace writecodec {

// The encoding of a C type name of a variable of `size` bytes; Unknown when
// the name names no integer or floating-point type ("void", "unknown", a
// structure) or a floating-point type of another size.
WriteEncoding encodingForType(const QString& typeName, int size);

// Reads a typed value (C number syntax: digits, a point, an exponent); an
// integer within 64 bits is kept exact. False with the reason for anything
// else: a decimal comma, "nan", "inf", letters.
bool parseValue(const QString& text, WriteValue* value, QString* error);

// Checks `value` against the variable's type and packs it. Integers refuse
// fractions and values outside the width's range; floats refuse values a
// float cannot hold; sizes other than 1, 2, 4 and 8, NaN, infinities and an
// unknown encoding are refused. Nothing is ever truncated or wrapped.
PackedWrite pack(const WriteValue& value, int size, WriteEncoding encoding);
PackedWrite pack(double value, int size, WriteEncoding encoding);

// The bits of a bit field of `width` bits (1 to 64) for `value`: refused for
// a fraction or a value outside the field's range (signed fields take
// −2^(width−1) to 2^(width−1) − 1, unsigned 0 to 2^width − 1).
bool packBitField(const WriteValue& value, int width, bool isSigned, quint64* bits, QString* error);

// The bytes of a bit-field write: the field's bytes of its little-endian
// storage unit (from byte bitOffset / 8), the `oldBytes` there with only the
// field's bits replaced. `oldBytes` may be empty when the field fills whole
// bytes. Empty when the bytes cannot be made.
QByteArray mergeBitField(const QByteArray& oldBytes, int bitOffset, int bitSize, quint64 fieldBits);
// Where the bytes of a bit field lie in its storage unit: the first byte and
// how many bytes; whether the field fills them whole.
void bitFieldBytes(int bitOffset, int bitSize, int* firstByte, int* byteCount, bool* wholeBytes);

// The raw integer of a physical value for an enabled fixed-point setting;
// refused when the value lies outside the range the variable's width holds
// (a size of 0 counts as 4).
WriteConversion iqRawForPhysical(const IqFormatConfig& config, double physical, int size);
// The same for a value typed in `form`: a per-unit value against the range
// with the base 1, a raw integer against the width (signed or not as the
// setting says).
WriteConversion iqRawFor(const IqFormatConfig& config, const WriteValue& typed, int size, IqForm form);

// The value to send for a typed value: the fixed-point raw integer when the
// setting is enabled (the typed value read in `form`), else the value
// itself; checked against the type (and against the width of a bit field).
WriteConversion convertTypedValue(const WriteValue& typed, const WriteTarget& target, IqForm form = IqForm::Physical);
WriteConversion convertTypedValue(double typed, const WriteTarget& target);

// The text of a fixed-point variable's raw integer `raw` in `form`: the
// integer itself, or the shortest text of its per-unit or physical value
// (which `iqRawFor` reads back as the same integer).
QString iqTextOf(const IqFormatConfig& config, const WriteValue& raw, IqForm form);

// What a write of `conversion` leaves on the target, in words for the
// summary: the value as the variable holds it (a float as rounded, a
// fixed-point value in the typed form, with its raw integer), and the typed
// text beside it when that is not what was written.
QString writtenText(const WriteValue& typed, const WriteConversion& conversion, const WriteTarget& target, IqForm form);

// The shortest text that reads back as this single-precision number.
QString floatText(float value);

// The text of bytes as the variable holds them (little-endian, `bytes` from
// the storage unit's byte `firstByte` on): the exact integer, or the float's
// shortest text. Empty when the bytes cannot be read so.
QString valueTextOf(const QByteArray& bytes, int firstByte, WriteEncoding encoding, int bitOffset, int bitSize);

// The write target of a registered variable, confirmed by its ELF symbol:
// refused for a variable without ELF node, without address, of unknown size
// or type, or of complex or pointer type.
bool targetOfVariable(const SuperVarNode* var, WriteTarget* target, QString* error);

// Whether the registered variable `id` is written and shown as a fixed-point
// value (its setting enabled, its type an integer): its values are then
// read in one of the forms of IqForm.
bool isFixedPoint(const QString& id);

// An address text: "0x"/"0X" followed by hexadecimal digits, or decimal
// digits alone; false for anything else or a value above 32 bits.
bool parseAddress(const QString& text, quint32* address);

QString addressText(quint32 address);

// Why a write did not happen, in the user's words: the target refused it
// (its XCP error code, named and explained), or gave no answer at all (0).
QString downloadFailureText(quint32 errorCode);

} // namespace writecodec

/*
 * Carries a number from typed decimal text to the bytes of a target variable and back to display
 * text. Text is parsed into a WriteValue, which holds a double, an exact sign and 64-bit magnitude
 * for whole numbers, and the text as typed. convertTypedValue then applies a fixed-point setting
 * if there is one and tries the result against the target's type and width; pack or packBitField
 * yields the bits, and mergeBitField places a field among its neighbours. A value that does not
 * fit is refused with a message, not clamped or wrapped. writtenText reports what the target will
 * hold, which can differ from what was typed.
 */
#include "watch/WriteCodec.h"

#include "xcp/SuperVarManager.h"

#include <QLocale>
#include <QRegularExpression>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// ---- WriteValue ----------------------------------------------------------------------

WriteValue WriteValue::ofDouble(double value)
{
    WriteValue result;
    result.real = value;
    // Every whole double below 2^64 in magnitude is an exact integer.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 18446744073709551616.0) {
        // The 2^64 bound also keeps the cast to quint64 defined. Larger whole doubles stay
        // non-integers, which packBitField later refuses.
        result.integer = true;
        result.negative = value < 0;
        result.magnitude = quint64(std::fabs(value));
    }
    return result;
}

WriteValue WriteValue::ofSigned(qint64 value)
{
    WriteValue result;
    result.integer = true;
    result.negative = value < 0;
    // Negated in unsigned arithmetic, because -value would overflow for the lowest qint64; that
    // one yields magnitude 2^63.
    result.magnitude = value < 0 ? ~quint64(value) + 1 : quint64(value);
    result.real = double(value);
    return result;
}

WriteValue WriteValue::ofUnsigned(quint64 value)
{
    WriteValue result;
    result.integer = true;
    result.magnitude = value;
    // May round above 2^53, so integer writes must use magnitude, not real.
    result.real = double(value);
    return result;
}

QString WriteValue::text() const
{
    // The typed text wins, so messages quote the user's own spelling: "1e3" stays "1e3", not 1000.
    if (!literal.isEmpty()) return literal;
    if (integer) return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude);
    return QString::number(real, 'g', QLocale::FloatingPointShortest);
}

WriteEncoding WriteTarget::sentEncoding() const
{
    // With a fixed-point setting the raw integer's sign follows the setting, not the declared
    // type. Bit-fields are left out, as convertTypedValue does not scale them.
    if (iqFormat.enabled && bitSize == 0 && (encoding == WriteEncoding::Signed || encoding == WriteEncoding::Unsigned))
        return iqFormat.isSigned ? WriteEncoding::Signed : WriteEncoding::Unsigned;
    return encoding;
}

namespace writecodec {

namespace {

// 17 significant digits are enough to tell any two doubles apart.
QString number(double value) { return QString::number(value, 'g', 17); }

QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// The largest magnitude that still rounds to a finite float: FLT_MAX plus
// half of its last place (2^104); that midpoint itself rounds to infinity.
constexpr double FLOAT_LIMIT = double(FLT_MAX) + 0x1p103;

// A value's digits without the text it was typed as.
QString plainText(WriteValue value)
{
    value.literal.clear();
    return value.text();
}

// Limits as doubles, left unset on an unsupported size. For 8 bytes the "- 1.0" is lost in
// rounding, so *high is 2^63 or 2^64 itself; the exact limit is enforced by packBitField.
bool integerRange(int size, WriteEncoding encoding, double* low, double* high)
{
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    const int bits = size * 8;
    if (encoding == WriteEncoding::Signed) {
        *low = -std::ldexp(1.0, bits - 1);
        *high = std::ldexp(1.0, bits - 1) - 1.0;
    } else {
        *low = 0.0;
        *high = std::ldexp(1.0, bits) - 1.0;
    }
    return true;
}

// Shifting fixes the order whatever the host's own byte order: the lowest byte comes first, so
// 0x1234 in two bytes is 34 12.
QByteArray littleEndian(quint64 bits, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char((bits >> (8 * i)) & 0xFF);
    return bytes;
}

PackedWrite refused(const QString& error)
{
    PackedWrite result;
    result.error = error;
    return result;
}

// The magnitude of a decimal number text (digits, a point, an exponent; a
// sign in front) when it is a whole number within 64 bits, read digit by
// digit: "9007199254740993.0" is 9007199254740993, not the double beside it.
bool exactWholeNumber(const QString& text, quint64* magnitude)
{
    // Relies on parseValue having matched the text against its number pattern; the characters are
    // not checked again here.
    QString body = text;
    if (body.startsWith('+') || body.startsWith('-')) body.remove(0, 1);
    const int e = body.indexOf(QRegularExpression("[eE]"));
    long long exponent = 0;
    if (e >= 0) {
        bool ok = false;
        // An exponent too long for 64 bits gives up on exactness, and the caller is left with the
        // double.
        exponent = body.mid(e + 1).toLongLong(&ok);
        if (!ok) return false;
        body.truncate(e);
    }
    const int point = body.indexOf('.');
    const QString whole = point < 0 ? body : body.left(point);
    const QString fraction = point < 0 ? QString() : body.mid(point + 1);
    QString digits = whole + fraction;
    // Where the decimal point falls in `digits` once the exponent is applied.
    long long pointAt = whole.size() + exponent;
    // Leading zeros are dropped and the point moves with them. "0.05e2" gives digits "005" and
    // pointAt 1 + 2 = 3; two zeros go, leaving "5" with pointAt 1, which is 5.
    int lead = 0;
    while (lead < digits.size() && digits.at(lead) == '0') ++lead;
    // Only zeros: the value is 0 wherever the point falls.
    if (lead == digits.size()) {
        *magnitude = 0;
        return true;
    }
    digits.remove(0, lead);
    pointAt -= lead;
    if (pointAt <= 0) return false; // a non-zero digit after the point
    // Zeros after the point are harmless, so "12.00" passes, while "12.50" stops at the 5.
    for (long long i = pointAt; i < digits.size(); ++i)
        if (digits.at(int(i)) != '0') return false;
    // 2^64 - 1 has 20 digits and leading zeros are gone, so a longer number cannot fit. This also
    // bounds the padding below, which would otherwise grow with the exponent.
    if (pointAt > 20) return false; // beyond 64 bits
    QString integerDigits = digits.left(int(qMin<long long>(pointAt, digits.size())));
    // Supplies the zeros an exponent implies: "12e3" has pointAt 5 and digits "12", giving
    // "12000".
    integerDigits += QString(int(pointAt) - integerDigits.size(), '0');
    bool ok = false;
    *magnitude = integerDigits.toULongLong(&ok, 10);
    // A 20-digit number can still exceed 2^64 - 1; the conversion's own overflow check decides
    // that.
    return ok;
}

} // namespace

// The order of the tests matters, since the later ones are loose substring matches. Floating-point
// names must also agree with the size, so a "double" of 4 bytes is Unknown and gets refused rather
// than written in the wrong format.
WriteEncoding encodingForType(const QString& typeName, int size)
{
    const QString lower = typeName.trimmed().toLower();
    if (lower.isEmpty()) return WriteEncoding::Unknown;
    if (lower == "float" || lower == "real32_t" || lower == "float32_t")
        return size == 4 ? WriteEncoding::Float : WriteEncoding::Unknown;
    if (lower == "double" || lower == "long double" || lower == "real64_t" || lower == "float64_t")
        return size == 8 ? WriteEncoding::Float : WriteEncoding::Unknown;
    // Catches the floating-point names not listed above, before a later test can take them for
    // integers.
    if (lower.contains("float") || lower.contains("double")) return WriteEncoding::Unknown;
    // Must come before the "signed" test, because "unsigned" contains "signed".
    if (lower.contains("unsigned") || lower.contains("bool")) return WriteEncoding::Unsigned;
    // Takes names such as "u8" and "uint16_t" before the search for "int" below, which would make
    // the latter signed.
    if (QRegularExpression("^u(int)?[0-9]+(_t)?$").match(lower).hasMatch()) return WriteEncoding::Unsigned;
    if (lower.contains("signed")) return WriteEncoding::Signed;
    // C++ leaves the sign of plain char to the platform, so it comes from the shared constant.
    if (lower == "char")
        return PLAIN_CHAR_ENCODING == ValueEncoding::Signed ? WriteEncoding::Signed : WriteEncoding::Unsigned;
    if (QRegularExpression("^(s|int)[0-9]+(_t)?$").match(lower).hasMatch()) return WriteEncoding::Signed;
    if (lower.contains("int") || lower.contains("short") || lower.contains("long") || lower.contains("char"))
        return WriteEncoding::Signed;
    return WriteEncoding::Unknown;
}

// *value is assigned only on success, so a failed parse leaves the caller's value as it was. error
// may be null.
bool parseValue(const QString& text, WriteValue* value, QString* error)
{
    const QString trimmed = text.trimmed();
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    if (trimmed.isEmpty()) return fail(QStringLiteral("没有输入数值"));
    // The pattern below would refuse a comma too; testing it first, in its ASCII and full-width
    // forms, allows a message that names the mistake.
    if (trimmed.contains(',') || trimmed.contains(QChar(0xFF0C)))
        return fail(QStringLiteral("「%1」不是数值：小数点请用「.」，不用逗号").arg(trimmed));
    // At least one digit is required: "5." and ".5" pass, a lone "." does not, nor do hex, "inf"
    // or "nan".
    static const QRegularExpression numberPattern("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$");
    if (!numberPattern.match(trimmed).hasMatch())
        return fail(QStringLiteral("「%1」不是数值（只接受十进制数，如 12、-3.5、1e-3）").arg(trimmed));
    WriteValue parsed;
    parsed.literal = trimmed;
    bool ok = false;
    // The C locale keeps "." as the decimal point whatever the system's settings.
    parsed.real = QLocale::c().toDouble(trimmed, &ok);
    // A number too small for a double reads as 0: it is no 0 the user typed.
    const QString mantissa = trimmed.section(QRegularExpression("[eE]"), 0, 0);
    // Only the mantissa is searched, since digits of the exponent say nothing about zero: "0e5" is
    // a true 0 and passes, "1e-400" is refused.
    if (ok && parsed.real == 0.0 && mantissa.contains(QRegularExpression("[1-9]")))
        return fail(QStringLiteral("「%1」太小，无法表示（会写成 0）").arg(trimmed));
    if (!ok || !std::isfinite(parsed.real)) return fail(QStringLiteral("「%1」超出可表示的范围").arg(trimmed));
    // A whole number is kept exact however it is written ("12", "12.0",
    // "1.2e1"): a 64-bit integer is no double.
    quint64 magnitude = 0;
    // When this fails, as for "2.5" or "1e30", integer stays false and the double alone carries
    // the value.
    if (exactWholeNumber(trimmed, &magnitude)) {
        parsed.integer = true;
        // "-0" loses its sign here, otherwise the unsigned check in packBitField would refuse it
        // as negative.
        parsed.negative = trimmed.startsWith('-') && magnitude != 0;
        parsed.magnitude = magnitude;
    }
    *value = parsed;
    return true;
}

PackedWrite pack(double value, int size, WriteEncoding encoding)
{
    return pack(WriteValue::ofDouble(value), size, encoding);
}

// Floating-point targets get the bit pattern of the value; integer targets are treated as one
// bit-field spanning the whole variable. bytes is filled only once the checks have passed.
PackedWrite pack(const WriteValue& value, int size, WriteEncoding encoding)
{
    if (!value.integer && !std::isfinite(value.real))
        return refused(QStringLiteral("写入值无效: %1").arg(number(value.real)));
    if (encoding == WriteEncoding::Unknown) return refused(QStringLiteral("变量类型未知，拒绝写入"));
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return refused(QStringLiteral("不支持的变量大小: %1 字节，拒绝写入").arg(size));

    PackedWrite result;
    if (encoding == WriteEncoding::Float) {
        if (size == 4) {
            // Tested before the cast, as narrowing an out-of-range double is undefined. Comparing
            // with FLT_MAX would be too strict: its shortest text, 3.4028235e+38, reads back as a
            // double slightly above it, yet must be accepted.
            if (std::fabs(value.real) >= FLOAT_LIMIT)
                return refused(QStringLiteral("值 %1 超出 float 的范围 (±%2)").arg(value.text(), floatText(FLT_MAX)));
            const float single = float(value.real);
            // A value too small for a float would be written as 0.
            if (single == 0.0f && value.real != 0.0)
                return refused(QStringLiteral("值 %1 太小，float 无法表示（会写成 0；最小的非零值为 %2）")
                                   .arg(value.text(), floatText(std::numeric_limits<float>::denorm_min())));
            quint32 bits = 0;
            // Copies the representation rather than converting the number: 1.0f becomes
            // 0x3F800000, sent as 00 00 80 3F.
            std::memcpy(&bits, &single, sizeof bits);
            result.bytes = littleEndian(bits, 4);
        } else if (size == 8) {
            quint64 bits = 0;
            // No rounding check here; writtenText tells the user when a long integer lost digits
            // in the double.
            std::memcpy(&bits, &value.real, sizeof bits);
            result.bytes = littleEndian(bits, 8);
        } else {
            // Reached for sizes 1 and 2, which the general size check lets through.
            return refused(QStringLiteral("不支持的浮点变量大小: %1 字节，拒绝写入").arg(size));
        }
        result.ok = true;
        return result;
    }

    quint64 bits = 0;
    QString error;
    // For example, -2 in a signed two-byte variable gives the bits 0xFFFE and the bytes FE FF.
    if (!packBitField(value, size * 8, encoding == WriteEncoding::Signed, &bits, &error)) return refused(error);
    result.bytes = littleEndian(bits, size);
    result.ok = true;
    return result;
}

// The exact range check behind integer and bit-field writes, done on magnitudes so that no 64-bit
// value passes through a double. *bits is set only on success, and error may be null.
bool packBitField(const WriteValue& typed, int width, bool isSigned, quint64* bits, QString* error)
{
    // A whole double ("1e3") is the integer it holds; a refusal names it as typed.
    WriteValue value = typed.integer ? typed : WriteValue::ofDouble(typed.real);
    value.literal = typed.literal;
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    // Also keeps the shifts below in range; width 64 needs its own case because shifting by 64 is
    // undefined.
    if (width < 1 || width > 64) return fail(QStringLiteral("不支持的位宽: %1").arg(width));
    if (!value.integer && !std::isfinite(value.real))
        return fail(QStringLiteral("写入值无效: %1").arg(number(value.real)));
    // Fractions are refused, not rounded: 2.5 is an error for an integer variable.
    if (!value.integer && std::trunc(value.real) != value.real)
        return fail(QStringLiteral("整数变量不能写入小数: %1").arg(value.text()));
    // The limits as magnitudes: signed −2^(w−1) .. 2^(w−1) − 1, unsigned 0 .. 2^w − 1.
    const quint64 top = width == 64 ? ~quint64(0) : (quint64(1) << width) - 1;
    // The signed limits follow from this: width 8 has top 255 and signedTop 127, so -128 to 127;
    // width 1 has signedTop 0, so -1 to 0.
    const quint64 signedTop = top >> 1;
    // A whole double beyond 64 bits is no integer of any field.
    const bool fits = value.integer
                      && (isSigned ? (value.negative ? value.magnitude <= signedTop + 1 : value.magnitude <= signedTop)
                                   : !value.negative && value.magnitude <= top);
    if (!fits) {
        const QString low = isSigned ? QStringLiteral("-%1").arg(signedTop + 1) : QStringLiteral("0");
        const QString high = QString::number(isSigned ? signedTop : top);
        return fail(QStringLiteral("值 %1 超出%2 %3 位整数的范围 (%4 ~ %5)")
                        .arg(value.text(), isSigned ? QStringLiteral("有符号") : QStringLiteral("无符号"))
                        .arg(width)
                        .arg(low, high));
    }
    // Two's complement cut to the width: -3 in 4 bits is ~3 + 1 = 0x…FD, masked to 0xD.
    const quint64 twos = value.negative ? ~value.magnitude + 1 : value.magnitude;
    *bits = twos & top;
    return true;
}

// Which bytes a field touches. Offset 6 with size 4 covers bits 6 to 9: first byte 0, two bytes,
// not whole. wholeBytes means no neighbouring bits share those bytes, so they can be written
// without knowing their old content. bitSize must be at least 1.
void bitFieldBytes(int bitOffset, int bitSize, int* firstByte, int* byteCount, bool* wholeBytes)
{
    *firstByte = bitOffset / 8;
    *byteCount = (bitOffset + bitSize - 1) / 8 - *firstByte + 1;
    *wholeBytes = bitOffset % 8 == 0 && bitSize % 8 == 0;
}

// oldBytes must start at the field's first byte, not at the start of its storage unit. Offset 6,
// size 4 and bits 0xB over old FF FF: the mask is 0x03C0, clearing leaves 0xFC3F, adding 0x02C0
// gives 0xFEFF, returned as FF FE.
QByteArray mergeBitField(const QByteArray& oldBytes, int bitOffset, int bitSize, quint64 fieldBits)
{
    int first = 0;
    int count = 0;
    bool whole = false;
    bitFieldBytes(bitOffset, bitSize, &first, &count, &whole);
    // An empty array means refusal. A 64-bit field at offset 1 spans nine bytes and overflows the
    // word; a partial field without its exact old bytes would overwrite its neighbours with zeros.
    if (count > 8 || (!whole && oldBytes.size() != count)) return QByteArray();
    quint64 word = 0;
    for (int i = 0; i < oldBytes.size() && i < count; ++i) word |= quint64(quint8(oldBytes[i])) << (8 * i);
    // Relative to the first touched byte, since that is where word begins.
    const int shift = bitOffset % 8;
    const quint64 mask = (bitSize == 64 ? ~quint64(0) : (quint64(1) << bitSize) - 1) << shift;
    word = (word & ~mask) | ((fieldBits << shift) & mask);
    return littleEndian(word, count);
}

namespace {

// The raw integer of `value` (a value of `what`, in units of `base` per
// unit) for an enabled fixed-point setting, checked against the range the
// variable's width holds.
WriteConversion iqRawOf(const IqFormatConfig& config, const WriteValue& typed, double base, int size,
                        const QString& what)
{
    WriteConversion result;
    const double value = typed.real;
    if (!std::isfinite(value)) {
        result.error = QStringLiteral("写入值无效: %1").arg(number(value));
        return result;
    }
    // Written as a negation so that a NaN base is refused along with zero and negatives.
    if (!(base > 0.0)) {
        result.error = QStringLiteral("IQ格式的物理标幺值无效: %1").arg(number(base));
        return result;
    }
    // An unknown size of 0 is taken as 4 bytes for the range check; iqRawFor does the same for raw
    // input.
    const int width = size == 0 ? 4 : size;
    // The copy takes the caller's base, so the limits come out in the unit the user typed,
    // per-unit values included.
    IqFormatConfig scaled = config;
    scaled.physicalBase = base;
    const double low = scaled.lowestPhysicalValue(width);
    const double high = scaled.highestPhysicalValue(width);
    if (value < low || value > high) {
        // Both ends in full: the top of a range is no round number (signed
        // Q24 ends at 127.99999994039536, not at 128).
        result.error = QStringLiteral("%1 %2 超出IQ范围 (%3 ~ %4)").arg(what, typed.text(), shortest(low), shortest(high));
        return result;
    }
    // The nearest raw integer, halves away from zero. With base 10 and a per-unit base of 2^24,
    // 2.5 becomes 0.25 × 16777216 = 4194304.
    const double raw = std::round(value / base * config.perUnitBase());
    double rawLow = 0.0;
    double rawHigh = 0.0;
    // Rounding comes after the range check, so the raw integer is checked once more. At 8 bytes
    // these double limits are too coarse for the last step; the pack call in convertTypedValue
    // settles it.
    if (!integerRange(width, config.isSigned ? WriteEncoding::Signed : WriteEncoding::Unsigned, &rawLow, &rawHigh)
        || raw < rawLow || raw > rawHigh) {
        result.error = QStringLiteral("IQ原始值 %1 超出 %2 字节变量的范围 (Q%3)")
                           .arg(number(raw))
                           .arg(width)
                           .arg(config.qFormat);
        return result;
    }
    result.ok = true;
    result.value = raw;
    result.sent = WriteValue::ofDouble(raw);
    return result;
}

} // namespace

WriteConversion iqRawForPhysical(const IqFormatConfig& config, double physical, int size)
{
    return iqRawOf(config, WriteValue::ofDouble(physical), config.physicalBase, size, QStringLiteral("物理值"));
}

// Physical and per-unit input differ only in the base they are divided by, which is 1 for
// per-unit. Raw input skips the double arithmetic, so a 64-bit integer keeps its last digit.
WriteConversion iqRawFor(const IqFormatConfig& config, const WriteValue& typed, int size, IqForm form)
{
    switch (form) {
    case IqForm::Physical: return iqRawOf(config, typed, config.physicalBase, size, QStringLiteral("物理值"));
    case IqForm::PerUnit: return iqRawOf(config, typed, 1.0, size, QStringLiteral("浮点值"));
    case IqForm::Raw: break;
    }
    // The raw integer as typed, within the width, signed or not as the setting reads it.
    WriteConversion result;
    const int width = size == 0 ? 4 : size;
    quint64 bits = 0;
    QString error;
    // Only the range check is wanted; bits is discarded. If the width test fails first, error
    // stays empty, which selects the message below.
    if (width < 1 || width > 8 || !packBitField(typed, width * 8, config.isSigned, &bits, &error)) {
        result.error = error.isEmpty() ? QStringLiteral("不支持的变量大小: %1 字节").arg(width)
                                       : QStringLiteral("原始值: %1").arg(error);
        return result;
    }
    const WriteValue whole = typed.integer ? typed : WriteValue::ofDouble(typed.real);
    result.ok = true;
    result.sent = whole;
    // Without the literal, later messages show the number sent rather than the text typed.
    result.sent.literal.clear();
    result.value = whole.real;
    return result;
}

WriteConversion convertTypedValue(double typed, const WriteTarget& target)
{
    return convertTypedValue(WriteValue::ofDouble(typed), target);
}

// Works out what would be sent and proves that it fits, but returns no bytes. A fixed-point
// setting is applied first, so the width check sees the raw integer and not the physical value.
WriteConversion convertTypedValue(const WriteValue& typed, const WriteTarget& target, IqForm form)
{
    WriteConversion result;
    if (target.iqFormat.enabled && target.bitSize == 0) {
        if (target.encoding == WriteEncoding::Float || target.encoding == WriteEncoding::Unknown) {
            result.error = QStringLiteral("IQ格式只适用于整数变量");
            return result;
        }
        result = iqRawFor(target.iqFormat, typed, target.size, form);
        if (!result.ok) return result;
    } else {
        // Kept as a WriteValue so that a typed 64-bit integer reaches the packing exactly; value
        // is only its double.
        result.sent = typed;
        result.value = typed.real;
    }
    if (target.bitSize > 0) {
        quint64 bits = 0;
        QString error;
        if (target.encoding == WriteEncoding::Float || target.encoding == WriteEncoding::Unknown) {
            result.ok = false;
            result.error = QStringLiteral("位域的类型未知，拒绝写入");
            return result;
        }
        // A trial run against the field's own width, not the variable's size: a 3-bit unsigned
        // field refuses 8.
        if (!packBitField(result.sent, target.bitSize, target.encoding == WriteEncoding::Signed, &bits, &error)) {
            result.ok = false;
            result.error = QStringLiteral("%1（位域）").arg(error);
            return result;
        }
        result.ok = true;
        return result;
    }
    // Also a trial run. sentEncoding matters here: a signed fixed-point setting on an unsigned
    // variable may send a negative raw integer.
    const PackedWrite packed = pack(result.sent, target.size, target.sentEncoding());
    if (!packed.ok) {
        result.ok = false;
        result.error = packed.error;
        return result;
    }
    result.ok = true;
    return result;
}

// bytes may be just a part of the storage unit, beginning at firstByte, while bitOffset counts
// from the unit's start. The unit is therefore rebuilt with the bytes at their own positions and
// zeros elsewhere. Empty text means there is nothing to show.
QString valueTextOf(const QByteArray& bytes, int firstByte, WriteEncoding encoding, int bitOffset, int bitSize)
{
    if (bytes.isEmpty() || firstByte < 0 || firstByte + bytes.size() > 8) return QString();
    quint64 unit = 0;
    for (int i = 0; i < bytes.size(); ++i) unit |= quint64(quint8(bytes[i])) << (8 * (firstByte + i));
    const int size = firstByte + bytes.size();
    if (bitSize > 0) {
        const bool isSigned = encoding == WriteEncoding::Signed;
        const quint64 field = bitFieldValue(unit, bitOffset, bitSize, isSigned);
        return isSigned ? QString::number(qint64(field)) : QString::number(field);
    }
    switch (encoding) {
    case WriteEncoding::Float:
        if (size == 4) {
            const quint32 bits = quint32(unit);
            float single = 0.0f;
            std::memcpy(&single, &bits, sizeof single);
            return floatText(single);
        }
        if (size == 8) {
            double value = 0.0;
            std::memcpy(&value, &unit, sizeof value);
            return QString::number(value, 'g', QLocale::FloatingPointShortest);
        }
        return QString();
    case WriteEncoding::Signed: {
        const int bits = size * 8;
        // Narrower integers need their sign bit carried up before the cast to qint64: one byte FF
        // must read -1, not 255. At 64 bits the cast alone does it.
        const quint64 value = bits >= 64 ? unit : bitFieldValue(unit, 0, bits, true);
        return QString::number(qint64(value));
    }
    case WriteEncoding::Unsigned: return QString::number(unit);
    case WriteEncoding::Unknown: break;
    }
    return QString();
}

// Shortest digits that read back as the same float. Going through double would expose its
// rounding: 0.1f would show as 0.10000000149011612.
QString floatText(float value)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    if (end.ec != std::errc()) return shortest(double(value));
    // to_chars writes no terminating zero, so the length comes from its end pointer.
    return QString::fromLatin1(text, int(end.ptr - text));
}

// The inverse of iqRawOf: with base 10 and a per-unit base of 2^24, raw 4194304 is 0.25 per unit
// and 2.5 physical.
QString iqTextOf(const IqFormatConfig& config, const WriteValue& raw, IqForm form)
{
    if (form == IqForm::Raw) return plainText(raw);
    const double perUnit = raw.real / config.perUnitBase();
    return shortest(form == IqForm::Physical ? perUnit * config.physicalBase : perUnit);
}

// Shows the number as stored, and adds the typed text where the two differ. A failed conversion
// falls back to the typed text.
QString writtenText(const WriteValue& typed, const WriteConversion& conversion, const WriteTarget& target, IqForm form)
{
    if (!conversion.ok) return typed.text();
    const QString raw = plainText(conversion.sent);
    if (target.iqFormat.enabled && target.bitSize == 0) {
        const IqFormatConfig& iq = target.iqFormat;
        if (form == IqForm::Raw) return QStringLiteral("%1（原始值）").arg(raw);
        // Computed back from the raw integer, not copied from the input, so the rounding becomes
        // visible.
        const double perUnit = conversion.value / iq.perUnitBase();
        const double shown = form == IqForm::Physical ? perUnit * iq.physicalBase : perUnit;
        QString text = shortest(shown);
        if (form == IqForm::Physical && !iq.physicalUnit.isEmpty()) text += ' ' + iq.physicalUnit;
        QString note = QStringLiteral("%1，原始值 %2")
                           .arg(form == IqForm::Physical ? QStringLiteral("物理值") : QStringLiteral("浮点值"), raw);
        // With a per-unit base of 256, a typed 0.1 becomes raw 26, which is 0.1015625, so the
        // input is mentioned too.
        if (shown != typed.real) note += QStringLiteral("，输入 %1").arg(typed.text());
        return QStringLiteral("%1（%2）").arg(text, note);
    }
    if (target.bitSize == 0 && target.encoding == WriteEncoding::Float && target.size == 4) {
        // A float holds the number nearest to the typed one: said when its
        // text is another number (16777217 is written as 16777216).
        const QString text = floatText(float(conversion.value));
        bool ok = false;
        const double written = QLocale::c().toDouble(text, &ok);
        // Compares the shortest text, not the float itself: 0.1 is no exact float, but its text
        // reads back as 0.1 and needs no remark.
        return ok && written == typed.real ? text : QStringLiteral("%1（输入 %2）").arg(text, typed.text());
    }
    if (target.bitSize == 0 && target.encoding == WriteEncoding::Float) {
        // A double holds every integer up to 2^53 only: a longer one typed is
        // said beside the one written (9007199254740993 is written as …992).
        const QString text = shortest(conversion.value);
        const WriteValue written = WriteValue::ofDouble(conversion.value);
        // Signs need no comparison, as rounding to a double does not change them.
        const bool other = typed.integer && (!written.integer || written.magnitude != typed.magnitude);
        return other ? QStringLiteral("%1（输入 %2）").arg(text, typed.text()) : text;
    }
    // Plain integers and bit-fields are stored exactly, so their digits are the whole answer.
    return raw;
}

// The gate between a variable and a write: whatever is unresolved, complex, a pointer or of
// unknown type is refused. *target is filled only after the last check, so a refusal leaves it
// unchanged.
bool targetOfVariable(const SuperVarNode* var, WriteTarget* target, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!var || !var->isValid || !var->leafNode) return fail(QStringLiteral("变量未关联到ELF符号，地址未经确认"));
    if (var->isComplex() || var->isPointer()) return fail(QStringLiteral("复杂类型或指针变量不能写入"));
    // Address 0 counts as unresolved, so a variable really located there cannot be written.
    if (var->xcpItem.address == 0) return fail(QStringLiteral("变量地址未解析"));
    const int size = var->xcpItem.size;
    if (size <= 0) return fail(QStringLiteral("变量大小未知"));
    const WriteEncoding encoding = encodingForType(var->getBaseTypeName(), size);
    if (encoding == WriteEncoding::Unknown)
        return fail(QStringLiteral("变量类型 '%1' 未知，拒绝写入").arg(var->getBaseTypeName()));
    target->address = var->xcpItem.address;
    target->size = size;
    target->encoding = encoding;
    // A setting left enabled on a type it does not apply to is replaced by a default one instead
    // of being passed on.
    target->iqFormat = var->iqFormat.enabled && isIqApplicableType(var) ? var->iqFormat : IqFormatConfig();
    target->bitOffset = var->bitOffset;
    target->bitSize = var->bitSize;
    return true;
}

// Uses the same condition as targetOfVariable, so both agree on which variables are scaled. An id
// that finds no variable gives false.
bool isFixedPoint(const QString& id)
{
    const SuperVarNode* var = SuperVarManager::instance()->getVar(id);
    return var && var->iqFormat.enabled && isIqApplicableType(var);
}

// Hex needs the 0x prefix; bare digits are decimal, so "10" is address 10, not 16. The digits are
// matched first because toULongLong is laxer, for instance about a leading plus. *address is set
// only on success.
bool parseAddress(const QString& text, quint32* address)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    qulonglong value = 0;
    if (trimmed.startsWith("0x", Qt::CaseInsensitive)) {
        const QString digits = trimmed.mid(2);
        if (digits.isEmpty() || !QRegularExpression("^[0-9A-Fa-f]+$").match(digits).hasMatch()) return false;
        value = digits.toULongLong(&ok, 16);
    } else {
        if (trimmed.isEmpty() || !QRegularExpression("^[0-9]+$").match(trimmed).hasMatch()) return false;
        value = trimmed.toULongLong(&ok, 10);
    }
    // Parsed in 64 bits so that an address beyond 32 bits is refused here and not cut short.
    if (!ok || value > 0xFFFFFFFFull) return false;
    *address = quint32(value);
    return true;
}

// Padded to eight digits, so 16 shows as 0x00000010, a form parseAddress reads back.
QString addressText(quint32 address) { return QString("0x%1").arg(address, 8, 16, QChar('0')); }

QString downloadFailureText(quint32 errorCode)
{
    // Code 0 stands for no error reply at all, so the text must not claim that the target refused.
    if (errorCode == 0) return QStringLiteral("目标未确认写入（没有应答，或连接已断开）");
    struct Reason {
        quint32 code;
        const char* name;
        const char* words;
    };
    static const Reason reasons[] = {
        {0x10, "CMD_BUSY", "目标忙"},
        {0x11, "DAQ_ACTIVE", "DAQ运行中不允许此操作"},
        {0x12, "PGM_ACTIVE", "编程进行中"},
        {0x20, "CMD_UNKNOWN", "目标不支持该命令"},
        {0x21, "CMD_SYNTAX", "命令格式错误"},
        {0x22, "OUT_OF_RANGE", "地址或参数超出范围"},
        {0x23, "WRITE_PROTECTED", "该内存写保护"},
        {0x24, "ACCESS_DENIED", "目标拒绝访问该内存"},
        {0x25, "ACCESS_LOCKED", "该内存已锁定，需要先解锁"},
        {0x26, "PAGE_NOT_VALID", "页无效"},
        {0x27, "MODE_NOT_VALID", "模式无效"},
        {0x28, "SEGMENT_NOT_VALID", "段无效"},
        {0x29, "SEQUENCE", "命令顺序错误"},
        {0x30, "MEMORY_OVERFLOW", "目标内存不足"},
        {0x31, "GENERIC", "目标内部错误"},
        {0x32, "VERIFY", "写入后校验失败"},
    };
    for (const Reason& reason : reasons)
        if (reason.code == errorCode)
            return QStringLiteral("目标拒绝写入：%1（错误码 0x%2 %3）")
                .arg(QString::fromUtf8(reason.words))
                .arg(errorCode, 2, 16, QChar('0'))
                .arg(QLatin1String(reason.name));
    // A code outside the table is still shown in hex, so it can be looked up.
    return QStringLiteral("目标拒绝写入（错误码 0x%1）").arg(errorCode, 2, 16, QChar('0'));
}

} // namespace writecodec

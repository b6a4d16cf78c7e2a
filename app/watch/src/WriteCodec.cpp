#include "watch/WriteCodec.h"

#include "xcp/SuperVarManager.h"

#include <QLocale>
#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstring>

// ---- WriteValue ----------------------------------------------------------------------

WriteValue WriteValue::ofDouble(double value)
{
    WriteValue result;
    result.real = value;
    // Every whole double below 2^64 in magnitude is an exact integer.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 18446744073709551616.0) {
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
    result.magnitude = value < 0 ? ~quint64(value) + 1 : quint64(value);
    result.real = double(value);
    return result;
}

WriteValue WriteValue::ofUnsigned(quint64 value)
{
    WriteValue result;
    result.integer = true;
    result.magnitude = value;
    result.real = double(value);
    return result;
}

QString WriteValue::text() const
{
    if (integer) return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude);
    return QString::number(real, 'g', QLocale::FloatingPointShortest);
}

namespace writecodec {

namespace {

QString number(double value) { return QString::number(value, 'g', 17); }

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

} // namespace

WriteEncoding encodingForType(const QString& typeName, int size)
{
    const QString lower = typeName.trimmed().toLower();
    if (lower.isEmpty()) return WriteEncoding::Unknown;
    if (lower == "float" || lower == "real32_t" || lower == "float32_t")
        return size == 4 ? WriteEncoding::Float : WriteEncoding::Unknown;
    if (lower == "double" || lower == "long double" || lower == "real64_t" || lower == "float64_t")
        return size == 8 ? WriteEncoding::Float : WriteEncoding::Unknown;
    if (lower.contains("float") || lower.contains("double")) return WriteEncoding::Unknown;
    if (lower.contains("unsigned") || lower.contains("bool")) return WriteEncoding::Unsigned;
    if (QRegularExpression("^u(int)?[0-9]+(_t)?$").match(lower).hasMatch()) return WriteEncoding::Unsigned;
    if (lower.contains("signed")) return WriteEncoding::Signed;
    if (lower == "char")
        return PLAIN_CHAR_ENCODING == ValueEncoding::Signed ? WriteEncoding::Signed : WriteEncoding::Unsigned;
    if (QRegularExpression("^(s|int)[0-9]+(_t)?$").match(lower).hasMatch()) return WriteEncoding::Signed;
    if (lower.contains("int") || lower.contains("short") || lower.contains("long") || lower.contains("char"))
        return WriteEncoding::Signed;
    return WriteEncoding::Unknown;
}

bool parseValue(const QString& text, WriteValue* value, QString* error)
{
    const QString trimmed = text.trimmed();
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    if (trimmed.isEmpty()) return fail(QStringLiteral("没有输入数值"));
    if (trimmed.contains(',') || trimmed.contains(QChar(0xFF0C)))
        return fail(QStringLiteral("「%1」不是数值：小数点请用「.」，不用逗号").arg(trimmed));
    static const QRegularExpression integerPattern("^[+-]?[0-9]+$");
    static const QRegularExpression numberPattern("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$");
    if (!numberPattern.match(trimmed).hasMatch())
        return fail(QStringLiteral("「%1」不是数值（只接受十进制数，如 12、-3.5、1e-3）").arg(trimmed));
    WriteValue parsed;
    bool ok = false;
    parsed.real = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(parsed.real)) return fail(QStringLiteral("「%1」超出可表示的范围").arg(trimmed));
    if (integerPattern.match(trimmed).hasMatch()) {
        const bool negative = trimmed.startsWith('-');
        QString digits = trimmed;
        if (digits.startsWith('+') || digits.startsWith('-')) digits.remove(0, 1);
        const quint64 magnitude = digits.toULongLong(&ok, 10);
        if (ok) {
            parsed.integer = true;
            parsed.negative = negative && magnitude != 0;
            parsed.magnitude = magnitude;
        }
    }
    *value = parsed;
    return true;
}

PackedWrite pack(double value, int size, WriteEncoding encoding)
{
    return pack(WriteValue::ofDouble(value), size, encoding);
}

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
            if (std::fabs(value.real) > double(FLT_MAX))
                return refused(QStringLiteral("值 %1 超出 float 的范围").arg(value.text()));
            const float single = float(value.real);
            quint32 bits = 0;
            std::memcpy(&bits, &single, sizeof bits);
            result.bytes = littleEndian(bits, 4);
        } else if (size == 8) {
            quint64 bits = 0;
            std::memcpy(&bits, &value.real, sizeof bits);
            result.bytes = littleEndian(bits, 8);
        } else {
            return refused(QStringLiteral("不支持的浮点变量大小: %1 字节，拒绝写入").arg(size));
        }
        result.ok = true;
        return result;
    }

    quint64 bits = 0;
    QString error;
    if (!packBitField(value, size * 8, encoding == WriteEncoding::Signed, &bits, &error)) return refused(error);
    result.bytes = littleEndian(bits, size);
    result.ok = true;
    return result;
}

bool packBitField(const WriteValue& typed, int width, bool isSigned, quint64* bits, QString* error)
{
    // A whole double ("1e3") is the integer it holds.
    const WriteValue value = typed.integer ? typed : WriteValue::ofDouble(typed.real);
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (width < 1 || width > 64) return fail(QStringLiteral("不支持的位宽: %1").arg(width));
    if (!value.integer && !std::isfinite(value.real))
        return fail(QStringLiteral("写入值无效: %1").arg(number(value.real)));
    if (!value.integer && std::trunc(value.real) != value.real)
        return fail(QStringLiteral("整数变量不能写入小数: %1").arg(value.text()));
    // The limits as magnitudes: signed −2^(w−1) .. 2^(w−1) − 1, unsigned 0 .. 2^w − 1.
    const quint64 top = width == 64 ? ~quint64(0) : (quint64(1) << width) - 1;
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
    const quint64 twos = value.negative ? ~value.magnitude + 1 : value.magnitude;
    *bits = twos & top;
    return true;
}

void bitFieldBytes(int bitOffset, int bitSize, int* firstByte, int* byteCount, bool* wholeBytes)
{
    *firstByte = bitOffset / 8;
    *byteCount = (bitOffset + bitSize - 1) / 8 - *firstByte + 1;
    *wholeBytes = bitOffset % 8 == 0 && bitSize % 8 == 0;
}

QByteArray mergeBitField(const QByteArray& oldBytes, int bitOffset, int bitSize, quint64 fieldBits)
{
    int first = 0;
    int count = 0;
    bool whole = false;
    bitFieldBytes(bitOffset, bitSize, &first, &count, &whole);
    if (count > 8 || (!whole && oldBytes.size() != count)) return QByteArray();
    quint64 word = 0;
    for (int i = 0; i < oldBytes.size() && i < count; ++i) word |= quint64(quint8(oldBytes[i])) << (8 * i);
    const int shift = bitOffset % 8;
    const quint64 mask = (bitSize == 64 ? ~quint64(0) : (quint64(1) << bitSize) - 1) << shift;
    word = (word & ~mask) | ((fieldBits << shift) & mask);
    return littleEndian(word, count);
}

WriteConversion iqRawForPhysical(const IqFormatConfig& config, double physical, int size)
{
    WriteConversion result;
    if (!std::isfinite(physical)) {
        result.error = QStringLiteral("写入值无效: %1").arg(number(physical));
        return result;
    }
    if (!(config.physicalBase > 0.0)) {
        result.error = QStringLiteral("IQ格式的物理标幺值无效: %1").arg(number(config.physicalBase));
        return result;
    }
    const int width = size == 0 ? 4 : size;
    const double low = config.lowestPhysicalValue(width);
    const double high = config.highestPhysicalValue(width);
    if (physical < low || physical > high) {
        result.error = QStringLiteral("物理值 %1 超出IQ范围 (%2 ~ %3)")
                           .arg(QString::number(physical, 'g', 6), QString::number(low, 'g', 6),
                                QString::number(high, 'g', 6));
        return result;
    }
    const double raw = std::round(physical / config.physicalBase * config.perUnitBase());
    double rawLow = 0.0;
    double rawHigh = 0.0;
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

WriteConversion convertTypedValue(double typed, const WriteTarget& target)
{
    return convertTypedValue(WriteValue::ofDouble(typed), target);
}

WriteConversion convertTypedValue(const WriteValue& typed, const WriteTarget& target)
{
    WriteConversion result;
    if (target.iqFormat.enabled && target.bitSize == 0) {
        if (target.encoding == WriteEncoding::Float || target.encoding == WriteEncoding::Unknown) {
            result.error = QStringLiteral("IQ格式只适用于整数变量");
            return result;
        }
        result = iqRawForPhysical(target.iqFormat, typed.real, target.size);
        if (!result.ok) return result;
    } else {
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
        if (!packBitField(result.sent, target.bitSize, target.encoding == WriteEncoding::Signed, &bits, &error)) {
            result.ok = false;
            result.error = QStringLiteral("%1（位域）").arg(error);
            return result;
        }
        result.ok = true;
        return result;
    }
    const PackedWrite packed = pack(result.sent, target.size, target.encoding);
    if (!packed.ok) {
        result.ok = false;
        result.error = packed.error;
        return result;
    }
    result.ok = true;
    return result;
}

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
            return QString::number(double(single), 'g', QLocale::FloatingPointShortest);
        }
        if (size == 8) {
            double value = 0.0;
            std::memcpy(&value, &unit, sizeof value);
            return QString::number(value, 'g', QLocale::FloatingPointShortest);
        }
        return QString();
    case WriteEncoding::Signed: {
        const int bits = size * 8;
        const quint64 value = bits >= 64 ? unit : bitFieldValue(unit, 0, bits, true);
        return QString::number(qint64(value));
    }
    case WriteEncoding::Unsigned: return QString::number(unit);
    case WriteEncoding::Unknown: break;
    }
    return QString();
}

bool targetOfVariable(const SuperVarNode* var, WriteTarget* target, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!var || !var->isValid || !var->leafNode) return fail(QStringLiteral("变量未关联到ELF符号，地址未经确认"));
    if (var->isComplex() || var->isPointer()) return fail(QStringLiteral("复杂类型或指针变量不能写入"));
    if (var->xcpItem.address == 0) return fail(QStringLiteral("变量地址未解析"));
    const int size = var->xcpItem.size;
    if (size <= 0) return fail(QStringLiteral("变量大小未知"));
    const WriteEncoding encoding = encodingForType(var->getBaseTypeName(), size);
    if (encoding == WriteEncoding::Unknown)
        return fail(QStringLiteral("变量类型 '%1' 未知，拒绝写入").arg(var->getBaseTypeName()));
    target->address = var->xcpItem.address;
    target->size = size;
    target->encoding = encoding;
    target->iqFormat = var->iqFormat.enabled && isIqApplicableType(var) ? var->iqFormat : IqFormatConfig();
    target->bitOffset = var->bitOffset;
    target->bitSize = var->bitSize;
    return true;
}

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
    if (!ok || value > 0xFFFFFFFFull) return false;
    *address = quint32(value);
    return true;
}

QString addressText(quint32 address) { return QString("0x%1").arg(address, 8, 16, QChar('0')); }

} // namespace writecodec

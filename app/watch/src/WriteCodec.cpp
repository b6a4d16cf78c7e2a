#include "watch/WriteCodec.h"

#include "xcp/SuperVarManager.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstring>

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

PackedWrite pack(double value, int size, WriteEncoding encoding)
{
    if (!std::isfinite(value)) return refused(QStringLiteral("写入值无效: %1").arg(number(value)));
    if (encoding == WriteEncoding::Unknown) return refused(QStringLiteral("变量类型未知，拒绝写入"));
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return refused(QStringLiteral("不支持的变量大小: %1 字节，拒绝写入").arg(size));

    PackedWrite result;
    if (encoding == WriteEncoding::Float) {
        if (size == 4) {
            if (std::fabs(value) > double(FLT_MAX))
                return refused(QStringLiteral("值 %1 超出 float 的范围").arg(number(value)));
            const float single = float(value);
            quint32 bits = 0;
            std::memcpy(&bits, &single, sizeof bits);
            result.bytes = littleEndian(bits, 4);
        } else if (size == 8) {
            quint64 bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            result.bytes = littleEndian(bits, 8);
        } else {
            return refused(QStringLiteral("不支持的浮点变量大小: %1 字节，拒绝写入").arg(size));
        }
        result.ok = true;
        return result;
    }

    if (std::trunc(value) != value)
        return refused(QStringLiteral("整数变量不能写入小数: %1").arg(number(value)));
    double low = 0.0;
    double high = 0.0;
    integerRange(size, encoding, &low, &high);
    // 2^64 - 1 is not a double: anything at or above 2^64 is out of range.
    const bool aboveUnsigned64 = encoding == WriteEncoding::Unsigned && size == 8 && value >= std::ldexp(1.0, 64);
    const bool aboveSigned64 = encoding == WriteEncoding::Signed && size == 8 && value >= std::ldexp(1.0, 63);
    if (value < low || value > high || aboveUnsigned64 || aboveSigned64) {
        return refused(QStringLiteral("值 %1 超出%2 %3 字节整数的范围 (%4 ~ %5)")
                           .arg(number(value), encoding == WriteEncoding::Signed ? QStringLiteral("有符号")
                                                                                  : QStringLiteral("无符号"))
                           .arg(size)
                           .arg(number(low), number(high)));
    }
    const quint64 bits = encoding == WriteEncoding::Signed ? quint64(qint64(value)) : quint64(value);
    result.bytes = littleEndian(bits, size);
    result.ok = true;
    return result;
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
    const double low = config.lowestPhysicalValue();
    const double high = config.highestPhysicalValue();
    if (physical < low || physical > high) {
        result.error = QStringLiteral("物理值 %1 超出IQ范围 (%2 ~ %3)")
                           .arg(QString::number(physical, 'g', 6), QString::number(low, 'g', 6),
                                QString::number(high, 'g', 6));
        return result;
    }
    const double raw = std::round(physical / config.physicalBase * config.perUnitBase());
    const int width = size == 0 ? 4 : size;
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
    return result;
}

WriteConversion convertTypedValue(double typed, const WriteTarget& target)
{
    WriteConversion result;
    if (target.iqFormat.enabled) {
        if (target.encoding == WriteEncoding::Float || target.encoding == WriteEncoding::Unknown) {
            result.error = QStringLiteral("IQ格式只适用于整数变量");
            return result;
        }
        result = iqRawForPhysical(target.iqFormat, typed, target.size);
        if (!result.ok) return result;
    } else {
        result.value = typed;
    }
    const PackedWrite packed = pack(result.value, target.size, target.encoding);
    if (!packed.ok) {
        result.ok = false;
        result.error = packed.error;
        return result;
    }
    result.ok = true;
    return result;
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

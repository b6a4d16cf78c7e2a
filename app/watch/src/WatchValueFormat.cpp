#include "watch/WatchValueFormat.h"

#include "watch/WriteCodec.h"
#include "xcp/SuperVarManager.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace watchformat {

namespace {

// Plain char follows the one rule the writes and DAQ decoding use.
ValueClass plainCharClass()
{
    return PLAIN_CHAR_ENCODING == ValueEncoding::Signed ? ValueClass::Signed : ValueClass::Unsigned;
}

// A fixed-point value with the decimals its form is shown with, when they
// show it exactly; else with every digit it has: a value the target holds
// is never shown rounded (raw 5 of Q24 is no 0.000).
QString fixedPointText(double value, int decimals)
{
    const QString fixed = QString::number(value, 'f', decimals);
    bool ok = false;
    if (QLocale::c().toDouble(fixed, &ok) == value && ok) return fixed;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The single-precision number of the low four bytes, in its shortest text.
QString singleText(quint32 bits)
{
    float single = 0.0f;
    std::memcpy(&single, &bits, sizeof single);
    return writecodec::floatText(single);
}

} // namespace

ValueClass classify(const SuperVarNode* var, const QString& rowTypeName, bool rowIsPointer)
{
    if (var) {
        if (var->isPointer()) return ValueClass::Pointer;
        const QString base = var->getBaseTypeName().toLower();
        if (base == "float") return ValueClass::Float;
        if (base == "double" || base == "long double") return ValueClass::Double;
        if (base == "char") return plainCharClass();
        if (base.contains("unsigned")) return ValueClass::Unsigned;
        for (const char* word : {"int", "short", "long", "char"})
            if (base.contains(QLatin1String(word))) return ValueClass::Signed;
        return ValueClass::Other;
    }
    if (rowIsPointer) return ValueClass::Pointer;
    const QString text = rowTypeName.toLower();
    if (text.contains("float")) return ValueClass::Float;
    if (text.contains("double")) return ValueClass::Double;
    if (text.trimmed() == "char") return plainCharClass();
    if (text.contains("unsigned") || text.contains("uint")) return ValueClass::Unsigned;
    for (const char* word : {"int", "short", "long", "char"})
        if (text.contains(QLatin1String(word))) return ValueClass::Signed;
    return ValueClass::Other;
}

QString polledText(ValueClass valueClass, quint64 value, int size)
{
    const quint32 low = quint32(value);
    switch (valueClass) {
    case ValueClass::Pointer:
        return QString("0x%1").arg(low, 8, 16, QChar('0'));
    case ValueClass::Float: return singleText(low);
    case ValueClass::Double:
        if (size == 8) {
            double wide = 0.0;
            std::memcpy(&wide, &value, sizeof wide);
            return QString::number(wide, 'g', QLocale::FloatingPointShortest);
        }
        // A "double" of up to four bytes holds a single-precision number.
        if (size == 4) return singleText(low);
        return QString::number(low);
    case ValueClass::Signed:
        switch (size) {
        case 1: return QString::number(qint8(quint8(value)));
        case 2: return QString::number(qint16(quint16(value)));
        case 4: return QString::number(qint32(low));
        case 8: return QString::number(qint64(value));
        default: return QString::number(value);
        }
    case ValueClass::Unsigned:
    case ValueClass::Other:
        break;
    }
    return QString::number(size == 8 ? value : quint64(low));
}

QString bitFieldText(ValueClass valueClass, quint64 field)
{
    return valueClass == ValueClass::Signed ? QString::number(qint64(field)) : QString::number(field);
}

QString polledIqText(const IqFormatConfig& config, quint64 value, int size, int displayMode)
{
    const int bytes = size == 0 ? 4 : size;
    const quint64 shown = bytes >= 8 ? value : value & ((quint64(1) << (8 * bytes)) - 1);
    // The raw integer, sign-extended from the variable's width when signed:
    // the raw form shows it as the value typed into it is read.
    const qint64 raw = config.isSigned ? qint64(bytes >= 8 ? shown : bitFieldValue(shown, 0, 8 * bytes, true))
                                       : qint64(shown);
    if (displayMode != 0 && displayMode != 1)
        return config.isSigned ? QString::number(raw) : QString::number(shown);
    const double perUnit = double(raw) / config.perUnitBase();
    if (displayMode == 1) return fixedPointText(perUnit, 5);
    QString text = fixedPointText(perUnit * config.physicalBase, 3);
    if (!config.physicalUnit.isEmpty()) text += ' ' + config.physicalUnit;
    return text;
}

QString fullNumber(double value)
{
    constexpr double kWholeLimit = 9007199254740992.0; // 2^53: every integer below is exact
    if (std::isfinite(value) && std::fabs(value) < kWholeLimit && std::trunc(value) == value)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString daqText(const DataPoint& point, const IqFormatConfig* iq, int displayMode, ValueClass valueClass, int size)
{
    if (!iq) {
        switch (valueClass) {
        case ValueClass::Float: return writecodec::floatText(float(point.value));
        case ValueClass::Double:
            // An 8-byte double in full, as a poll shows it; a 4-byte one holds a float.
            return size == 8 ? QString::number(point.value, 'g', QLocale::FloatingPointShortest)
                             : writecodec::floatText(float(point.value));
        case ValueClass::Pointer:
            if (point.value >= 0 && point.value <= 4294967295.0 && std::trunc(point.value) == point.value)
                return polledText(ValueClass::Pointer, quint32(point.value), 4);
            break;
        case ValueClass::Unsigned:
        case ValueClass::Signed:
        case ValueClass::Other: break;
        }
        return fullNumber(point.value);
    }
    if (displayMode == 0) {
        QString text = fixedPointText(point.value, 3);
        if (!iq->physicalUnit.isEmpty()) text += ' ' + iq->physicalUnit;
        return text;
    }
    if (displayMode == 1) return fixedPointText(point.value, 5);
    // The raw integer as a poll shows it: signed when the setting says so.
    if (iq->isSigned) return QString::number(iq->rawInteger(point.rawValue, size));
    return QString::number(point.rawValue, 'f', 0);
}

int refreshIntervalFor(int rows)
{
    if (rows < 0) rows = 0;
    const long long interval = 100LL + 50LL * (rows / 10);
    return int(qMin(interval, 1000LL));
}

} // namespace watchformat

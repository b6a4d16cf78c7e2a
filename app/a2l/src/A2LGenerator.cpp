#include "a2l/A2LGenerator.h"

#include <QDate>
#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace {

// The sized integer types of <stdint.h>, which a C type text may name
// directly or through a qualified or typedef'd form.
const QList<QPair<const char*, const char*>> kStdintTypes = {
    {"uint8_t", "UBYTE"},  {"int8_t", "SBYTE"},  {"uint16_t", "UWORD"},    {"int16_t", "SWORD"},
    {"uint32_t", "ULONG"}, {"int32_t", "SLONG"}, {"uint64_t", "A_UINT64"}, {"int64_t", "A_INT64"},
};

int typeSize(const QString& a2lType)
{
    if (a2lType.endsWith(QLatin1String("BYTE"))) return 1;
    if (a2lType.endsWith(QLatin1String("WORD"))) return 2;
    if (a2lType.endsWith(QLatin1String("LONG")) || a2lType == QLatin1String("FLOAT32_IEEE")) return 4;
    return 8;
}

// The integer data type of one signedness and width.
QString sizedInteger(bool isUnsigned, quint32 size)
{
    switch (size) {
    case 1: return isUnsigned ? QStringLiteral("UBYTE") : QStringLiteral("SBYTE");
    case 2: return isUnsigned ? QStringLiteral("UWORD") : QStringLiteral("SWORD");
    case 4: return isUnsigned ? QStringLiteral("ULONG") : QStringLiteral("SLONG");
    default: return isUnsigned ? QStringLiteral("A_UINT64") : QStringLiteral("A_INT64");
    }
}

QString recordLayoutName(const QString& a2lType)
{
    return QStringLiteral("RL_VALUE_%1").arg(a2lType);
}

} // namespace

A2LGenerator::A2LGenerator(QObject* parent) : QObject(parent), m_typeMappings(defaultTypeMappings())
{
    qDebug() << "[A2LGenerator] Created";
}

QList<ElfToA2LTypeMapping> A2LGenerator::defaultTypeMappings()
{
    return {{"float", "FLOAT32_IEEE", 4},        {"double", "FLOAT64_IEEE", 8},
            {"char", "SBYTE", 1},                {"signed char", "SBYTE", 1},
            {"short", "SWORD", 2},               {"short int", "SWORD", 2},
            {"int", "SLONG", 4},                 {"long", "SLONG", 4},
            {"long int", "SLONG", 4},            {"long long", "A_INT64", 8},
            {"unsigned char", "UBYTE", 1},       {"unsigned short", "UWORD", 2},
            {"unsigned short int", "UWORD", 2},  {"unsigned int", "ULONG", 4},
            {"unsigned long", "ULONG", 4},       {"unsigned long int", "ULONG", 4},
            {"unsigned long long", "A_UINT64", 8}, {"bool", "UBYTE", 1},
            {"_Bool", "UBYTE", 1}};
}

void A2LGenerator::addElfVariable(const TElfVariableInfo& variable)
{
    if (!m_config.variablePrefixFilter.isEmpty() && !variable.name.startsWith(m_config.variablePrefixFilter)) return;
    m_variables.append(variable);
}

void A2LGenerator::addElfVariables(const QList<TElfVariableInfo>& variables)
{
    for (const TElfVariableInfo& v : variables) addElfVariable(v);
}

// Qualifiers say nothing of the representation, so they are dropped before
// the type is looked up; the stdint names map to their sized types.
QString A2LGenerator::convertElfTypeToA2L(const QString& type) const
{
    QStringList words = type.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const char* qualifier : {"const", "volatile", "static", "register"}) words.removeAll(QLatin1String(qualifier));
    const QString bare = words.join(QLatin1Char(' '));
    for (const ElfToA2LTypeMapping& row : m_typeMappings)
        if (row.elfType == bare) return row.a2lType;
    for (const auto& stdint : kStdintTypes)
        if (bare == QLatin1String(stdint.first)) return QString::fromLatin1(stdint.second);
    const bool isUnsigned = bare.contains(QLatin1String("unsigned"));
    if (bare.contains(QLatin1String("float"))) return QStringLiteral("FLOAT32_IEEE");
    if (bare.contains(QLatin1String("double"))) return QStringLiteral("FLOAT64_IEEE");
    if (bare.contains(QLatin1String("char"))) return isUnsigned ? QStringLiteral("UBYTE") : QStringLiteral("SBYTE");
    if (bare.contains(QLatin1String("short"))) return isUnsigned ? QStringLiteral("UWORD") : QStringLiteral("SWORD");
    if (bare.contains(QLatin1String("long long")))
        return isUnsigned ? QStringLiteral("A_UINT64") : QStringLiteral("A_INT64");
    if (bare.contains(QLatin1String("int")) || bare.contains(QLatin1String("long")))
        return isUnsigned ? QStringLiteral("ULONG") : QStringLiteral("SLONG");
    qDebug() << "[A2LGenerator] Unknown ELF type:" << type << "using SLONG as default";
    return QStringLiteral("SLONG");
}

// The width of C's int and long differs between targets (long is 8 bytes on
// a 64-bit host): an integer variable whose size is known gets the data type
// of that width, so that another tool reads exactly the variable's bytes.
QString A2LGenerator::dataTypeFor(const TElfVariableInfo& variable) const
{
    const QString type = convertElfTypeToA2L(variable.type);
    const bool sizeKnown = variable.size == 1 || variable.size == 2 || variable.size == 4 || variable.size == 8;
    if (type.startsWith(QLatin1String("FLOAT")) || !sizeKnown || quint32(typeSize(type)) == variable.size) return type;
    return sizedInteger(type.startsWith(QLatin1Char('U')) || type == QLatin1String("A_UINT64"), variable.size);
}

QString A2LGenerator::formatAddress(quint32 address)
{
    return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

QString A2LGenerator::normalizeIdentifier(const QString& name)
{
    QString id = name;
    id.replace(QRegularExpression(QStringLiteral("[^a-zA-Z0-9_]")), QStringLiteral("_"));
    if (!id.isEmpty() && id.at(0).isDigit()) id.prepend(QLatin1Char('_'));
    return id;
}

QString A2LGenerator::quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The range a variable of this type can hold. The size of the variable
// decides the width (an int of 2 bytes gets the 16-bit range); a size of 0 or
// above 8 (arrays, structures) falls back to the width of the data type.
QString A2LGenerator::limitsFor(const QString& a2lType, quint32 size)
{
    if (a2lType.startsWith(QLatin1String("FLOAT"))) return QStringLiteral("-1E38 1E38");
    const int bytes = (size >= 1 && size <= 8) ? int(size) : typeSize(a2lType);
    const bool isUnsigned = a2lType.startsWith(QLatin1Char('U')) || a2lType == QLatin1String("A_UINT64");
    if (isUnsigned) {
        const quint64 upper = bytes == 8 ? std::numeric_limits<quint64>::max() : (quint64(1) << (8 * bytes)) - 1;
        return QStringLiteral("0 %1").arg(upper);
    }
    const qint64 upper = bytes == 8 ? std::numeric_limits<qint64>::max() : (qint64(1) << (8 * bytes - 1)) - 1;
    return QStringLiteral("%1 %2").arg(-upper - 1).arg(upper);
}

QString A2LGenerator::generateHeader() const
{
    const QString project = m_config.projectName.isEmpty() ? QStringLiteral("GeneratedProject") : m_config.projectName;
    return QStringList{QStringLiteral("ASAP2_VERSION 1 71"),
                       QStringLiteral("/begin PROJECT %1 %2").arg(normalizeIdentifier(project).isEmpty()
                                                                       ? QStringLiteral("GeneratedProject")
                                                                       : normalizeIdentifier(project),
                                                                   quoted(project)),
                       QString(),
                       QStringLiteral("  /begin HEADER %1").arg(quoted(QStringLiteral("Generated by KeltaStudio"))),
                       QStringLiteral("    VERSION %1").arg(quoted(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))),
                       QStringLiteral("  /end HEADER")}
        .join(QLatin1Char('\n'));
}

QString A2LGenerator::generateCompuMethods() const
{
    return QStringList{QStringLiteral("    /begin COMPU_METHOD CM_IDENTICAL"),
                       QStringLiteral("      \"Identity conversion\""),
                       QStringLiteral("      IDENTICAL"),
                       QStringLiteral("      \"%6.3\""),
                       QStringLiteral("      %1").arg(quoted(m_config.defaultUnit)),
                       QStringLiteral("    /end COMPU_METHOD")}
        .join(QLatin1Char('\n'));
}

// One record layout per data type that a CHARACTERISTIC uses: a single value
// stored directly.
QString A2LGenerator::generateRecordLayouts() const
{
    if (!m_config.generateCharacteristics) return {};
    QStringList types;
    for (const TElfVariableInfo& v : m_variables) {
        const QString t = dataTypeFor(v);
        if (!types.contains(t)) types << t;
    }
    QStringList lines;
    for (const QString& t : types) {
        lines << QString() << QStringLiteral("    /begin RECORD_LAYOUT %1").arg(recordLayoutName(t))
              << QStringLiteral("      FNC_VALUES 1 %1 COLUMN_DIR DIRECT").arg(t) << QStringLiteral("    /end RECORD_LAYOUT");
    }
    return lines.join(QLatin1Char('\n'));
}

// Names of measurements and characteristics share one namespace in a
// module and must be unique in it, or other tools refuse the file: names
// that normalise alike (data.x and data_x) get a numbered suffix in the
// order of the list, and a variable written as both kinds gives its
// characteristic the suffix "_CAL".
void A2LGenerator::assignIdentifiers()
{
    m_measurementIds.clear();
    m_characteristicIds.clear();
    QSet<QString> used{QStringLiteral("CM_IDENTICAL")};
    const auto claim = [&used](const QString& base) {
        QString id = base;
        for (int n = 2; used.contains(id); ++n) id = QStringLiteral("%1_%2").arg(base).arg(n);
        used.insert(id);
        return id;
    };
    for (const TElfVariableInfo& v : m_variables) {
        QString base = normalizeIdentifier(v.name);
        if (base.isEmpty()) base = QStringLiteral("_");
        const QString first = claim(base);
        m_measurementIds << first;
        m_characteristicIds << (m_config.generateMeasurements && m_config.generateCharacteristics
                                    ? claim(first + QStringLiteral("_CAL"))
                                    : first);
    }
}

int A2LGenerator::indexOf(const TElfVariableInfo& variable) const
{
    for (int i = 0; i < m_variables.size() && i < m_measurementIds.size(); ++i) {
        const TElfVariableInfo& v = m_variables[i];
        if (v.name == variable.name && v.address == variable.address && v.type == variable.type) return i;
    }
    return -1;
}

QString A2LGenerator::entryText(const char* keyword, const TElfVariableInfo& v, const QString& id) const
{
    const QString t = dataTypeFor(v);
    const QString limits = limitsFor(t, v.size);
    QStringList lines{QStringLiteral("    /begin %1 %2 %3")
                          .arg(QLatin1String(keyword), id, quoted(m_config.useVariableNameAsPhysicalName ? v.name : id))};
    if (qstrcmp(keyword, "MEASUREMENT") == 0) {
        // Name, long identifier, data type, conversion, resolution, accuracy,
        // lower and upper limit; then the address and the unit as keywords.
        lines << QStringLiteral("      %1").arg(t) << QStringLiteral("      %1").arg(m_config.compuMethod)
              << QStringLiteral("      1 0") << QStringLiteral("      %1").arg(limits)
              << QStringLiteral("      ECU_ADDRESS %1").arg(formatAddress(v.address))
              << QStringLiteral("      PHYS_UNIT %1").arg(quoted(m_config.defaultUnit));
    } else {
        // Name, long identifier, type, address, record layout, maximum
        // difference, conversion, lower and upper limit.
        lines << QStringLiteral("      VALUE") << QStringLiteral("      %1").arg(formatAddress(v.address))
              << QStringLiteral("      %1").arg(recordLayoutName(t)) << QStringLiteral("      0")
              << QStringLiteral("      %1").arg(m_config.compuMethod) << QStringLiteral("      %1").arg(limits)
              << QStringLiteral("      PHYS_UNIT %1").arg(quoted(m_config.defaultUnit));
    }
    lines << QStringLiteral("    /end %1").arg(QLatin1String(keyword));
    return lines.join(QLatin1Char('\n'));
}

QString A2LGenerator::generateMeasurement(const TElfVariableInfo& variable) const
{
    const int i = indexOf(variable);
    return entryText("MEASUREMENT", variable, i < 0 ? normalizeIdentifier(variable.name) : m_measurementIds[i]);
}

QString A2LGenerator::generateCharacteristic(const TElfVariableInfo& variable) const
{
    const int i = indexOf(variable);
    return entryText("CHARACTERISTIC", variable, i < 0 ? normalizeIdentifier(variable.name) : m_characteristicIds[i]);
}

QString A2LGenerator::generateModule()
{
    assignIdentifiers();
    QStringList lines{QString(),
                      QStringLiteral("  /begin MODULE %1 %2").arg(normalizeIdentifier(m_config.moduleName), quoted(m_config.moduleName)),
                      QString(), generateCompuMethods()};
    const QString layouts = generateRecordLayouts();
    if (!layouts.isEmpty()) lines << layouts;
    const int total = m_variables.size();
    for (int i = 0; i < total; ++i) {
        const TElfVariableInfo& v = m_variables[i];
        emit generationProgress(i + 1, total, QStringLiteral("正在生成: %1").arg(v.name));
        if (m_config.generateMeasurements) lines << QString() << entryText("MEASUREMENT", v, m_measurementIds[i]);
        if (m_config.generateCharacteristics) lines << QString() << entryText("CHARACTERISTIC", v, m_characteristicIds[i]);
    }
    lines << QStringLiteral("  /end MODULE") << QString() << QStringLiteral("/end PROJECT");
    return lines.join(QLatin1Char('\n'));
}

QString A2LGenerator::generateA2LContent()
{
    if (m_variables.isEmpty()) {
        emit generationWarning(QStringLiteral("没有ELF变量可生成A2L文件"));
        return {};
    }
    return generateHeader() + QStringLiteral("\n\n") + generateModule();
}

// Written whole or not at all through userfile: a full disk or a folder in
// the way leaves an existing file as it was, and says why.
bool A2LGenerator::generateA2LFile(const QString& path, const userfile::Leave& leave)
{
    m_lastWrite = userfile::Result();
    const QString content = generateA2LContent();
    if (content.isEmpty()) {
        emit generationFinished(false, QStringLiteral("生成A2L内容失败"));
        return false;
    }
    m_lastWrite = userfile::write(path, content.toUtf8(), leave);
    if (!m_lastWrite.ok()) {
        emit generationFinished(false, QStringLiteral("写入A2L文件失败: %1").arg(m_lastWrite.describe()));
        return false;
    }
    emit generationFinished(true, QStringLiteral("A2L文件已生成: %1").arg(path));
    return true;
}

/*
 * Reads an A2L file through the C functions of a2lcore and keeps the result as nested Qt maps and
 * lists. parseFile does all the reading: per module it collects the measurements, the
 * characteristics and the conversion methods that the measurements name. The getters then answer
 * from m_modules by index and no longer call the library. The C calls take no handle for a file,
 * so each parse first releases the one before.
 */
#include "a2l/A2LParserWrapper.h"

#include "a2lcore/a2l_api.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <vector>

namespace {

// The ASAP2 word for a value without conversion; no method definition is looked up for it.
const char* const NO_COMPU_METHOD = "NO_COMPU_METHOD";

// A conversion method of module `moduleIndex` as its file defines it; an
// empty map when the module has no method of that name.
QVariantMap compuMethodInfo(int moduleIndex, const QString& name)
{
    // Turns the name back into the local 8-bit form it was read from. The array is kept in a
    // variable because its pointer is used by several calls below.
    const QByteArray key = name.toLocal8Bit();
    char type[64] = {};
    double coefficients[A2L_COMPU_COEFFS_MAX] = {};
    int coefficientCount = 0;
    if (a2l_get_compu_method_info(moduleIndex, key.constData(), type, sizeof type, coefficients, &coefficientCount) != 0)
        return {};
    QVariantList coefficientList;
    for (int i = 0; i < coefficientCount; ++i) coefficientList.append(coefficients[i]);
    QVariantMap method{{"name", name}, {"type", QString::fromLocal8Bit(type)}, {"coefficients", coefficientList}};
    // Called without a buffer to learn the number of points, then again to fill one of the right
    // size.
    const int points = a2l_get_compu_method_table(moduleIndex, key.constData(), nullptr, 0);
    if (points > 0) {
        // Each point takes two doubles side by side: 3 points need 6, and the last one sits at
        // indexes 4 and 5.
        std::vector<double> values(2 * size_t(points));
        a2l_get_compu_method_table(moduleIndex, key.constData(), values.data(), points);
        QVariantList table;
        // The QVariant wrapper keeps the pair together as one element; appending the bare list
        // would add its two numbers separately.
        for (int i = 0; i < points; ++i) table.append(QVariant(QVariantList{values[2 * i], values[2 * i + 1]}));
        method.insert("table", table);
    }
    return method;
}

} // namespace

A2LParserWrapper::A2LParserWrapper(QObject* parent) : QObject(parent) {}

A2LParserWrapper::~A2LParserWrapper()
{
    free();
}

// Cleans up the library only after a successful parse, and clearing the flag makes a second call
// harmless. The last error is cleared too, so it belongs to the latest parseFile.
void A2LParserWrapper::free()
{
    if (m_parsed) a2l_cleanup();
    m_parsed = false;
    m_modules.clear();
    m_lastError.clear();
}

// The earlier result is dropped before the path is even checked, so after a failure the getters
// give empty results, not the previous file's data.
bool A2LParserWrapper::parseFile(const QString& path)
{
    free();
    if (path.isEmpty()) {
        m_lastError = QStringLiteral("File name is empty");
        return false;
    }
    if (a2l_parse_file(QFile::encodeName(path).constData()) != 0) {
        char buffer[512] = {};
        a2l_get_last_error(buffer, sizeof buffer);
        m_lastError = QString::fromLocal8Bit(buffer);
        qWarning() << "A2L parse failed:" << m_lastError;
        return false;
    }
    // Set as soon as the library holds a file, so that free() will release it.
    m_parsed = true;
    const int modules = a2l_get_module_count();
    for (int i = 0; i < modules; ++i) {
        char moduleName[256] = {};
        a2l_get_module_name(i, moduleName, sizeof moduleName);
        QVariantList measurements;
        QStringList methodNames; // in the order the measurements name them
        // The set answers quickly whether a name was taken already; the list beside it keeps the
        // order.
        QSet<QString> named;
        const int count = a2l_get_measurement_count(i);
        for (int j = 0; j < count; ++j) {
            char name[256] = {}, longName[512] = {}, dataType[64] = {}, unit[64] = {};
            uint32_t address = 0;
            // An entry that can't be read is left out, so later ones move up: if number 2 of five
            // fails, the library's number 3 is found here at index 2.
            if (a2l_get_measurement_info(i, j, name, sizeof name, longName, sizeof longName, &address, dataType, unit,
                                         sizeof unit)
                != 0)
                continue;
            // Zero limits and an empty conversion name stand if the calls below write nothing.
            float lowerLimit = 0.0f, upperLimit = 0.0f;
            a2l_get_measurement_limits(i, j, &lowerLimit, &upperLimit);
            char conversion[256] = {};
            a2l_get_measurement_conversion(i, j, conversion, sizeof conversion);
            const QString compuMethod = QString::fromLocal8Bit(conversion);
            measurements.append(QVariantMap{{"name", QString::fromLocal8Bit(name)},
                                            {"longName", QString::fromLocal8Bit(longName)},
                                            {"address", QVariant::fromValue<quint32>(address)},
                                            {"dataType", QString::fromLocal8Bit(dataType)},
                                            {"unit", QString::fromLocal8Bit(unit)},
                                            {"compuMethod", compuMethod},
                                            {"lowerLimit", lowerLimit},
                                            {"upperLimit", upperLimit}});
            // Takes each real method once: A, NO_COMPU_METHOD, A, B gives A, B.
            if (!compuMethod.isEmpty() && compuMethod != QLatin1String(NO_COMPU_METHOD) && !named.contains(compuMethod)) {
                named.insert(compuMethod);
                methodNames.append(compuMethod);
            }
        }
        // Characteristics are read the same way, but carry neither limits nor a conversion name.
        QVariantList characteristics;
        const int characteristicCount = a2l_get_characteristic_count(i);
        for (int j = 0; j < characteristicCount; ++j) {
            char name[256] = {}, longName[512] = {}, dataType[64] = {}, unit[64] = {};
            uint32_t address = 0;
            if (a2l_get_characteristic_info(i, j, name, sizeof name, longName, sizeof longName, &address, dataType,
                                            unit, sizeof unit)
                != 0)
                continue;
            characteristics.append(QVariantMap{{"name", QString::fromLocal8Bit(name)},
                                               {"longName", QString::fromLocal8Bit(longName)},
                                               {"address", QVariant::fromValue<quint32>(address)},
                                               {"dataType", QString::fromLocal8Bit(dataType)},
                                               {"unit", QString::fromLocal8Bit(unit)}});
        }
        QVariantList compuMethods;
        for (const QString& methodName : methodNames) {
            const QVariantMap method = compuMethodInfo(i, methodName);
            // A name the module doesn't define gives an empty map and is dropped here; the
            // measurement still carries that name.
            if (!method.isEmpty()) compuMethods.append(method);
        }
        // Added even when its lists are empty, so an index into m_modules equals the library's
        // module index.
        m_modules.append(QVariantMap{{"name", QString::fromLocal8Bit(moduleName)},
                                     {"measurements", measurements},
                                     {"characteristics", characteristics},
                                     {"compuMethods", compuMethods}});
    }
    return true;
}

// A bad module index or a missing key gives an empty list, so the count getters return 0 and loops
// over them simply don't run.
QVariantList A2LParserWrapper::listOf(int moduleIndex, const char* key) const
{
    if (moduleIndex < 0 || moduleIndex >= m_modules.size()) return {};
    return m_modules.at(moduleIndex).toMap().value(QString::fromLatin1(key)).toList();
}

QString A2LParserWrapper::getModuleName(int moduleIndex) const
{
    if (moduleIndex < 0 || moduleIndex >= m_modules.size()) return {};
    return m_modules.at(moduleIndex).toMap().value(QStringLiteral("name")).toString();
}

int A2LParserWrapper::getMeasurementCount(int moduleIndex) const
{
    return listOf(moduleIndex, "measurements").size();
}

// The index counts the entries kept by parseFile, from 0 to getMeasurementCount() - 1. Outside
// that range the map is empty, and reading a field from it gives an empty or zero value.
QVariantMap A2LParserWrapper::getMeasurementInfo(int moduleIndex, int measurementIndex) const
{
    const QVariantList list = listOf(moduleIndex, "measurements");
    if (measurementIndex < 0 || measurementIndex >= list.size()) return {};
    return list.at(measurementIndex).toMap();
}

// Holds just the methods named by measurements and found in the module, in order of first use. The
// "table" key is present only for methods that have points.
QVariantList A2LParserWrapper::getCompuMethods(int moduleIndex) const
{
    return listOf(moduleIndex, "compuMethods");
}

int A2LParserWrapper::getCharacteristicCount(int moduleIndex) const
{
    return listOf(moduleIndex, "characteristics").size();
}

// Follows the same index rule as getMeasurementInfo, with getCharacteristicCount() as the bound.
QVariantMap A2LParserWrapper::getCharacteristicInfo(int moduleIndex, int characteristicIndex) const
{
    const QVariantList list = listOf(moduleIndex, "characteristics");
    if (characteristicIndex < 0 || characteristicIndex >= list.size()) return {};
    return list.at(characteristicIndex).toMap();
}

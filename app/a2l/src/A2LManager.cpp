/*
 * Keeps a registry of A2L files, keyed by bare file name, and the variables read from them. Adding
 * a file records its path, size and checksum; loading parses it and copies the result out of the
 * parser; closing drops the parsed modules but keeps the reference. Three maps share that key:
 * references, loaded flags and modules, and queries answer from the modules only while the flag is
 * set. Loading also hands the conversion methods to the engine. A saved workspace holds the
 * references alone, so a restored file must be loaded before it yields variables.
 */
#include "a2l/A2LManager.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LParserWrapper.h"
#include "foundation/Logger.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

A2LManager* A2LManager::s_instance = nullptr;

// The keys must match those read in fromVariantMap. ISO dates are written without milliseconds, so
// a restored time can be a fraction of a second earlier than the one saved.
QVariantMap TA2LFileReference::toVariantMap() const
{
    return {{"version", version},
            {"fileName", fileName},
            {"originalPath", originalPath},
            {"checksum", checksum},
            {"fileSize", fileSize},
            {"lastModified", lastModified.toString(Qt::ISODate)},
            {"moduleCount", moduleCount},
            {"variableCount", variableCount},
            {"loadedAt", loadedAt.toString(Qt::ISODate)}};
}

TA2LFileReference TA2LFileReference::fromVariantMap(const QVariantMap& map)
{
    TA2LFileReference r;
    // The version is held at 1 or more: a missing key, a 0 or text that is no number all give 1.
    r.version = std::max(1, map.value(QStringLiteral("version"), 1).toInt());
    r.fileName = map.value(QStringLiteral("fileName")).toString();
    r.originalPath = map.value(QStringLiteral("originalPath")).toString();
    r.checksum = map.value(QStringLiteral("checksum")).toString();
    r.fileSize = map.value(QStringLiteral("fileSize"), 0).toLongLong();
    // A missing or malformed date gives an invalid QDateTime, not an error.
    r.lastModified = QDateTime::fromString(map.value(QStringLiteral("lastModified")).toString(), Qt::ISODate);
    r.moduleCount = map.value(QStringLiteral("moduleCount"), 0).toInt();
    r.variableCount = map.value(QStringLiteral("variableCount"), 0).toInt();
    r.loadedAt = QDateTime::fromString(map.value(QStringLiteral("loadedAt")).toString(), Qt::ISODate);
    return r;
}

A2LManager* A2LManager::instance()
{
    if (!s_instance) s_instance = new A2LManager();
    return s_instance;
}

// The parser is a child of the manager, so Qt deletes it after the destructor body has run.
// Registering the type lets TA2LVariable travel through queued signals.
A2LManager::A2LManager(QObject* parent) : QObject(parent), m_parser(new A2LParserWrapper(this))
{
    qRegisterMetaType<TA2LVariable>("TA2LVariable");
}

A2LManager::~A2LManager()
{
    // Emits a2lFileClosed for every file still registered, while s_instance still points here.
    // Resetting the pointer afterwards lets a later instance() create a new manager instead of
    // returning a dead one.
    clear();
    if (s_instance == this) s_instance = nullptr;
}

bool A2LManager::addA2LFile(const QString& filePath)
{
    if (filePath.isEmpty()) {
        qWarning() << "A2LManager::addA2LFile: File path is empty";
        return false;
    }
    const QFileInfo info(filePath);
    if (!info.exists()) {
        qWarning() << "A2LManager::addA2LFile: File does not exist:" << filePath;
        return false;
    }
    // The key leaves out the folder, so after "a/x.a2l" a file "b/x.a2l" is refused as a
    // duplicate. The path needed for parsing is kept in originalPath.
    const QString key = info.fileName();
    if (m_references.contains(key)) {
        qWarning() << "A2LManager::addA2LFile: A2L file already exists:" << key;
        return false;
    }
    TA2LFileReference r;
    r.fileName = key;
    r.originalPath = filePath;
    // Stays empty when the file can't be read; the file is added all the same.
    r.checksum = calculateChecksum(filePath);
    r.fileSize = info.size();
    r.lastModified = info.lastModified();
    r.loadedAt = QDateTime::currentDateTime();
    m_references.insert(key, r);
    m_loaded.insert(key, false);
    // Sent after both maps hold the key, so a slot may call loadA2LFile with it straight away.
    emit a2lFileAdded(key);
    qDebug() << "A2LManager::addA2LFile: Added A2L file:" << key;
    return true;
}

// Gives the MD5 as 32 lower-case hex digits, or an empty string on failure. The hash reads from
// the open device itself, so the file need not be held in memory whole.
QString A2LManager::calculateChecksum(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "A2LManager::calculateChecksum: Failed to open file:" << filePath;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        qWarning() << "A2LManager::calculateChecksum: Failed to calculate hash for:" << filePath;
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool A2LManager::loadA2LFile(const QString& fileName)
{
    if (!m_references.contains(fileName)) {
        qWarning() << "A2LManager::loadA2LFile: A2L file not found:" << fileName;
        return false;
    }
    // A file already loaded counts as success, but no signal is sent and the disk is not read
    // again. To read a changed file, close it first.
    if (m_loaded.value(fileName)) {
        qDebug() << "A2LManager::loadA2LFile: A2L file already loaded:" << fileName;
        return true;
    }
    const bool ok = parseA2LFile(fileName);
    // The flag is set before either signal, since getModules returns nothing while it is false.
    // After a failure it stays false, so the load can be tried again.
    m_loaded.insert(fileName, ok);
    if (!ok) {
        emit a2lFileLoaded(fileName, false);
        qWarning() << "A2LManager::loadA2LFile: Failed to load A2L file:" << fileName;
        return false;
    }
    TA2LFileReference& r = m_references[fileName];
    const QList<TA2LModule>& modules = m_modules[fileName];
    r.loadedAt = QDateTime::currentDateTime();
    r.moduleCount = modules.size();
    // Counting restarts from 0 because the file may have been loaded and closed before, and
    // closing leaves the old counts in the reference. Modules with 3 and 5 entries give 0 + 3 + 5
    // = 8.
    r.variableCount = 0;
    for (const TA2LModule& m : modules) r.variableCount += m.measurements.size() + m.characteristics.size();
    emit a2lFileLoaded(fileName, true);
    qDebug() << "A2LManager::loadA2LFile: Loaded A2L file:" << fileName;
    return true;
}

// Copies the parser's result into own structures. The parser holds one file at a time and drops it
// at the next parseFile, so everything needed must be taken here.
bool A2LManager::parseA2LFile(const QString& fileName)
{
    if (!m_references.contains(fileName)) return false;
    if (!m_parser->parseFile(m_references.value(fileName).originalPath)) {
        qWarning() << "A2LManager::parseA2LFile: Failed to parse A2L file:" << fileName;
        qWarning() << "Error:" << m_parser->getLastError();
        return false;
    }
    QList<TA2LModule> modules;
    for (int i = 0; i < m_parser->getModuleCount(); ++i) {
        TA2LModule module;
        module.name = m_parser->getModuleName(i);
        for (int j = 0; j < m_parser->getMeasurementCount(i); ++j) {
            const QVariantMap m = m_parser->getMeasurementInfo(i, j);
            TA2LVariable v;
            v.name = m.value(QStringLiteral("name")).toString();
            v.longName = m.value(QStringLiteral("longName")).toString();
            v.address = m.value(QStringLiteral("address")).toUInt();
            v.dataType = m.value(QStringLiteral("dataType")).toString();
            v.unit = m.value(QStringLiteral("unit")).toString();
            v.compuMethod = m.value(QStringLiteral("compuMethod")).toString();
            v.lowerLimit = m.value(QStringLiteral("lowerLimit")).toFloat();
            v.upperLimit = m.value(QStringLiteral("upperLimit")).toFloat();
            v.moduleName = module.name;
            v.a2lFileName = fileName;
            module.measurements.append(v);
        }
        // This and the check for repeated names read from the parser by module index, so they must
        // run before another file is parsed.
        registerCompuMethods(m_parser->getCompuMethods(i));
        warnOfRepeatedNames(fileName, i, module);
        modules.append(module);
    }
    // Stored once all modules are complete; a failed parse returns earlier and leaves m_modules
    // untouched.
    m_modules.insert(fileName, modules);
    return true;
}

// ASAP2 names are unique in a module (a MEASUREMENT and a CHARACTERISTIC
// included): a file that repeats one may be refused by other tools, and
// here a variable found by that name may be either entry.
void A2LManager::warnOfRepeatedNames(const QString& fileName, int moduleIndex, const TA2LModule& module) const
{
    QStringList names;
    for (const TA2LVariable& v : module.measurements) names << v.name;
    for (int j = 0; j < m_parser->getCharacteristicCount(moduleIndex); ++j)
        names << m_parser->getCharacteristicInfo(moduleIndex, j).value(QStringLiteral("name")).toString();
    QSet<QString> seen;
    QStringList repeated;
    for (const QString& name : names) {
        // Lists a name once however often it recurs: a, b, a, a, b gives a, b.
        if (seen.contains(name) && !repeated.contains(name)) repeated << name;
        seen.insert(name);
    }
    if (repeated.isEmpty()) return;
    constexpr int SHOWN = 10;
    // Each arg call fills the lowest markers left: file and module, then the count, then the names
    // and the ellipsis. With 12 repeated names the text says 12, shows ten and ends in the
    // ellipsis.
    Logger::logWarning(QStringLiteral("[A2L] %1 的模块 %2 中有 %3 个名称重复（ASAP2 要求名称唯一，其他工具可能拒绝此文件）: %4%5")
                           .arg(QFileInfo(fileName).fileName(), module.name)
                           .arg(repeated.size())
                           .arg(repeated.mid(0, SHOWN).join(QStringLiteral(", ")),
                                repeated.size() > SHOWN ? QStringLiteral(" …") : QString()));
}

// The conversion methods the variables name, with the engine that computes
// them, so that a variable's method is known by its name to the editor, the
// test conversion and the live converter.
void A2LManager::registerCompuMethods(const QVariantList& methods)
{
    A2LCompuMethodEngine* engine = A2LCompuMethodEngine::instance();
    for (const QVariant& entry : methods) {
        const QVariantMap method = entry.toMap();
        QVector<double> coefficients;
        for (const QVariant& c : method.value(QStringLiteral("coefficients")).toList()) coefficients.append(c.toDouble());
        QList<TableEntry> table;
        for (const QVariant& point : method.value(QStringLiteral("table")).toList()) {
            const QVariantList pair = point.toList();
            // A table point must be a pair of numbers; an entry of another length is skipped.
            if (pair.size() == 2) table.append(TableEntry{pair[0].toDouble(), pair[1].toDouble()});
        }
        const QString name = method.value(QStringLiteral("name")).toString();
        const QString type = method.value(QStringLiteral("type")).toString();
        // A method the engine does not accept is only logged, and loading goes on with the next
        // one.
        if (!engine->registerA2LMethod(name, type, coefficients, table))
            qDebug() << "A2LManager: conversion method not computed:" << name << type;
    }
}

// Keeps the reference, so the file can be loaded again by the same name. The signal is sent even
// if the file was not loaded; an unknown name is ignored.
void A2LManager::closeA2LFile(const QString& fileName)
{
    if (!m_references.contains(fileName)) return;
    m_modules.remove(fileName);
    m_loaded.insert(fileName, false);
    emit a2lFileClosed(fileName);
    qDebug() << "A2LManager::closeA2LFile: Closed A2L file:" << fileName;
}

void A2LManager::removeA2LFile(const QString& fileName)
{
    if (!m_references.contains(fileName)) {
        qWarning() << "A2LManager::removeA2LFile: A2L file not found:" << fileName;
        return;
    }
    // Closing comes first, as it needs the reference to be present. Listeners thus get
    // a2lFileClosed while the file is still registered, and a2lFileRemoved once all three maps
    // have dropped it.
    closeA2LFile(fileName);
    m_references.remove(fileName);
    m_modules.remove(fileName);
    m_loaded.remove(fileName);
    emit a2lFileRemoved(fileName);
    qDebug() << "A2LManager::removeA2LFile: Removed A2L file:" << fileName;
}

// Sends a2lFileClosed for each file but no a2lFileRemoved. The loop runs over a separate list of
// keys, not over the map itself.
void A2LManager::clear()
{
    for (const QString& key : m_references.keys()) closeA2LFile(key);
    m_references.clear();
    m_modules.clear();
    m_loaded.clear();
}

// An unknown file and one not loaded both give an empty list, since a missing flag reads as false.
QList<TA2LModule> A2LManager::getModules(const QString& fileName) const
{
    if (!m_loaded.value(fileName)) return {};
    return m_modules.value(fileName);
}

QList<TA2LVariable> A2LManager::getAllVariables(const QString& fileName) const
{
    QList<TA2LVariable> all;
    for (const TA2LModule& m : getModules(fileName)) all << m.measurements << m.characteristics;
    return all;
}

// Returns the first exact, case-sensitive match in module order, or a default-constructed variable
// if there is none. Each call builds the full list anew, so for many lookups fetch the list once.
TA2LVariable A2LManager::findVariable(const QString& fileName, const QString& variableName) const
{
    for (const TA2LVariable& v : getAllVariables(fileName))
        if (v.name == variableName) return v;
    return {};
}

// Works on a copy, leaving the argument unchanged. The address is always replaced, the type only
// if one is given: address 0x1000 with type "UWORD", merged with 0x2000 and an empty type, gives
// 0x2000 and "UWORD".
TA2LVariable A2LManager::mergeWithElfInfo(const TA2LVariable& variable, quint32 elfAddress, const QString& elfType)
{
    TA2LVariable merged = variable;
    merged.address = elfAddress;
    if (!elfType.isEmpty()) merged.dataType = elfType;
    return merged;
}

QVariantMap A2LManager::saveToWorkspace() const
{
    QVariantList files;
    for (const TA2LFileReference& r : m_references) files.append(r.toVariantMap());
    return {{"a2lFiles", files}};
}

// Replaces the current registry; files come back unloaded, without a2lFileAdded and without a
// check that they still exist on disk.
void A2LManager::loadFromWorkspace(const QVariantMap& map)
{
    clear();
    for (const QVariant& element : map.value(QStringLiteral("a2lFiles")).toList()) {
        const TA2LFileReference r = TA2LFileReference::fromVariantMap(element.toMap());
        // The name is the key in all maps, so an entry without one can't be registered. Of two
        // entries with the same name, the later one wins.
        if (r.fileName.isEmpty()) continue;
        m_references.insert(r.fileName, r);
        m_loaded.insert(r.fileName, false);
    }
}

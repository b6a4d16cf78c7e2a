/*
 * Keeps the programs' settings in one QSettings object, which the single ConfigManager owns and
 * its methods share. Simple values such as window state, log levels and path lists go straight to
 * a key, and a missing key reads as empty or as the given default. Lists of records are stored
 * differently: saveMultiVarConfig and saveProjects turn them into one JSON text under one key, and
 * the matching load methods parse it back. Setters change the settings in memory at once; save()
 * forces them out to storage.
 */
#include "foundation/ConfigManager.h"

#include "foundation/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString kRecentWorkspaces = QStringLiteral("Workspace/RecentWorkspaces");
const QString kRecentProjects = QStringLiteral("Project/RecentProjects");
const QString kMultiVarConfig = QStringLiteral("MultiVarConfig");
const QString kProjects = QStringLiteral("Projects");

// Compact form keeps the whole array on one line, as a single string value. readJsonArray is the
// reverse and must stay in step with it.
QString storeJsonArray(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The stored text as a JSON array; empty when the key holds no string or the
// text is not an array.
QJsonArray readJsonArray(const QVariant& value)
{
    // A missing key gives an invalid value, so it reads the same as a stored "[]": the callers see
    // no records and no error.
    if (!value.isValid() || value.type() != QVariant::String)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}
}

ConfigManager* ConfigManager::instance()
{
    // A function-local static is created once, safely against concurrent first calls.
    static ConfigManager manager;
    return &manager;
}

// Format, scope and both names are given here, so the place of the settings does not depend on
// what QCoreApplication was told. Changing any of them points the programs to other settings and
// leaves the stored ones behind.
ConfigManager::ConfigManager()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KeltaStudio"), QStringLiteral("Config"))
{
    logDebug(QStringLiteral("ConfigManager::ConfigManager: settings file path: %1").arg(m_settings.fileName()));
}

// Both directions are the same call: QSettings::sync writes the pending changes and also takes in
// what other processes have stored meanwhile.
void ConfigManager::save() { m_settings.sync(); }
void ConfigManager::load() { m_settings.sync(); }

void ConfigManager::saveMainWindowState(const QByteArray& state) { m_settings.setValue(QStringLiteral("MainWindow/State"), state); }
QByteArray ConfigManager::loadMainWindowState() { return m_settings.value(QStringLiteral("MainWindow/State")).toByteArray(); }
void ConfigManager::saveMainWindowGeometry(const QByteArray& geometry) { m_settings.setValue(QStringLiteral("MainWindow/Geometry"), geometry); }
QByteArray ConfigManager::loadMainWindowGeometry() { return m_settings.value(QStringLiteral("MainWindow/Geometry")).toByteArray(); }

// The name becomes part of the key, so saving and loading must use the same one. A "/" in it would
// open a further group.
void ConfigManager::saveSplitterState(const QString& name, const QByteArray& state)
{
    m_settings.setValue(QStringLiteral("Splitter/") + name, state);
}
QByteArray ConfigManager::loadSplitterState(const QString& name)
{
    return m_settings.value(QStringLiteral("Splitter/") + name).toByteArray();
}

void ConfigManager::saveEditorCursorPosition(const QString& name, int value)
{
    m_settings.setValue(QStringLiteral("Editor/%1/CursorPosition").arg(name), value);
}
int ConfigManager::loadEditorCursorPosition(const QString& name)
{
    return m_settings.value(QStringLiteral("Editor/%1/CursorPosition").arg(name), 0).toInt();
}

void ConfigManager::saveTreeViewExpandedState(const QString& name, const QStringList& paths)
{
    m_settings.setValue(QStringLiteral("TreeView/%1/ExpandedPaths").arg(name), paths);
}
// QSettings can give a list of one entry back as a plain string; toStringList makes it a list of
// one again.
QStringList ConfigManager::loadTreeViewExpandedState(const QString& name)
{
    return m_settings.value(QStringLiteral("TreeView/%1/ExpandedPaths").arg(name)).toStringList();
}

void ConfigManager::saveCurrentProject(const QString& project) { m_settings.setValue(QStringLiteral("CurrentProject"), project); }
QString ConfigManager::loadCurrentProject() { return m_settings.value(QStringLiteral("CurrentProject")).toString(); }
void ConfigManager::saveCurrentWorkspacePath(const QString& path) { m_settings.setValue(QStringLiteral("Workspace/CurrentPath"), path); }
QString ConfigManager::loadCurrentWorkspacePath() { return m_settings.value(QStringLiteral("Workspace/CurrentPath")).toString(); }

// The newest path comes first and no path appears twice: adding C to A, B, C gives C, A, B. Paths
// are compared as exact strings, so two spellings of one file count as two entries. Dropping from
// the end removes the ones used longest ago.
QStringList ConfigManager::withRecentEntry(QStringList list, const QString& path)
{
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > MAX_RECENT_ENTRIES)
        list.removeLast();
    return list;
}

void ConfigManager::saveRecentWorkspaces(const QStringList& paths) { m_settings.setValue(kRecentWorkspaces, paths); }
QStringList ConfigManager::loadRecentWorkspaces() { return m_settings.value(kRecentWorkspaces).toStringList(); }
void ConfigManager::addRecentWorkspace(const QString& path)
{
    saveRecentWorkspaces(withRecentEntry(loadRecentWorkspaces(), path));
}

void ConfigManager::saveRecentProjects(const QStringList& paths)
{
    m_settings.setValue(kRecentProjects, paths);
    logDebug(QStringLiteral("ConfigManager::saveRecentProjects: saved %1 projects").arg(paths.size()));
}
QStringList ConfigManager::loadRecentProjects()
{
    const QStringList list = m_settings.value(kRecentProjects).toStringList();
    logDebug(QStringLiteral("ConfigManager::loadRecentProjects: loaded %1 projects").arg(list.size()));
    return list;
}
void ConfigManager::addRecentProject(const QString& path)
{
    saveRecentProjects(withRecentEntry(loadRecentProjects(), path));
    logDebug(QStringLiteral("ConfigManager::addRecentProject: added project: %1").arg(path));
}

void ConfigManager::saveConsoleLogLevel(int level) { m_settings.setValue(QStringLiteral("Logging/ConsoleLogLevel"), level); }
// The console starts at INFO and the log file at DEBUG as long as the user's settings hold no
// level.
int ConfigManager::loadConsoleLogLevel() { return m_settings.value(QStringLiteral("Logging/ConsoleLogLevel"), INFO).toInt(); }
void ConfigManager::saveFileLogLevel(int level) { m_settings.setValue(QStringLiteral("Logging/FileLogLevel"), level); }
int ConfigManager::loadFileLogLevel() { return m_settings.value(QStringLiteral("Logging/FileLogLevel"), DEBUG).toInt(); }

// The slashes of the path split the key into nested groups. The order is found only under the same
// spelling of the path.
QStringList ConfigManager::loadElfVariableOrder(const QString& elfPath)
{
    return m_settings.value(QStringLiteral("ElfVariables/") + elfPath).toStringList();
}

// Each record must be a QVariantMap; toMap() turns anything else into an empty map, which is
// stored as an empty object. The new array replaces the whole stored list.
void ConfigManager::saveMultiVarConfig(const QList<QVariant>& records)
{
    QJsonArray array;
    for (const QVariant& record : records)
        array.append(QJsonObject::fromVariantMap(record.toMap()));
    m_settings.setValue(kMultiVarConfig, storeJsonArray(array));
    logDebug(QStringLiteral("ConfigManager::saveMultiVarConfig: saved %1 variables").arg(records.size()));
}

QList<QVariant> ConfigManager::loadMultiVarConfig()
{
    QList<QVariant> result;
    for (const QJsonValue& element : readJsonArray(m_settings.value(kMultiVarConfig))) {
        // Elements that are not objects are left out, so the result can be shorter than the stored
        // array.
        if (element.isObject())
            result << element.toObject().toVariantMap();
    }
    logDebug(QStringLiteral("ConfigManager::loadMultiVarConfig: loaded %1 variables").arg(result.size()));
    return result;
}

void ConfigManager::saveProjects(const QList<QVariant>& records)
{
    QJsonArray array;
    for (const QVariant& record : records) {
        const QVariantMap map = record.toMap();
        QJsonObject object;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Only the type QVariant::List is taken apart here. Each of its elements goes through
            // toMap(), so one that is not a map ends up as an empty object.
            if (it.value().type() == QVariant::List) {
                // Lists in a project record are lists of records.
                QJsonArray list;
                for (const QVariant& element : it.value().toList())
                    list.append(QJsonObject::fromVariantMap(element.toMap()));
                object.insert(it.key(), list);
            } else {
                object.insert(it.key(), QJsonValue::fromVariant(it.value()));
            }
        }
        array.append(object);
    }
    m_settings.setValue(kProjects, storeJsonArray(array));
}

QList<QVariant> ConfigManager::loadProjects()
{
    logDebug(QStringLiteral("ConfigManager::loadProjects: loading projects from settings"));
    const QVariant raw = m_settings.value(kProjects);
    logDebug(QStringLiteral("ConfigManager::loadProjects: raw value type=%1, isValid=%2")
                 .arg(QString::fromLatin1(raw.isValid() ? raw.typeName() : ""))
                 .arg(raw.isValid() ? 1 : 0));
    const QJsonArray array = readJsonArray(raw);
    logDebug(QStringLiteral("ConfigManager::loadProjects: parsed JSON array with %1 elements").arg(array.size()));

    QList<QVariant> result;
    for (const QJsonValue& element : array) {
        // An element that is not an object gives an empty record here instead of being left out,
        // so the result has as many records as the array, unlike in loadMultiVarConfig.
        const QJsonObject object = element.toObject();
        QVariantMap record;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.value().isArray()) {
                QVariantList list;
                for (const QJsonValue& item : it.value().toArray()) {
                    // Only objects are taken over: an array of plain strings or numbers comes back
                    // as an empty list under its key.
                    if (item.isObject())
                        list << item.toObject().toVariantMap();
                }
                record.insert(it.key(), list);
            } else {
                record.insert(it.key(), it.value().toVariant());
            }
        }
        // The record is not yet in `result`, so its size is the index of this record, counted from
        // 0.
        logDebug(QStringLiteral("  Project[%1]: name=%2, variables=%3")
                     .arg(result.size())
                     .arg(record.value(QStringLiteral("name")).toString())
                     .arg(record.value(QStringLiteral("variables")).toList().size()));
        result << record;
    }
    logDebug(QStringLiteral("ConfigManager::loadProjects: loaded %1 projects from settings").arg(result.size()));
    return result;
}

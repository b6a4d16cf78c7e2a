/*
 * Keeps a workspace's state in memory and moves it to and from one JSON file. Most setters ignore
 * an unchanged value and call changed() after a real one. save() first has the projects save their
 * data, then writeFile() writes the workspace document; load() fills the fields directly, without
 * changed(), and leaves the project objects to addProject(). The path, the workspace folder,
 * m_fileLeave and m_backedUp describe the same file on disk, so setFilePath() and load() set them
 * together.
 */
#include "project/Workspace.h"

#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"
#include "project/Project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
// Relative to the workspace folder; ensureResourceDirectoriesExist() creates them.
const char* const RESOURCE_FOLDERS[] = {".resource", ".resource/hardware", ".resource/hardware/user_configs",
                                        ".resource/hardware/templates"};

// writeFile() loops over these keys, while load() names each one with its own default. A key added
// here must be added there too.
const char* const DEVICE_INT_KEYS[] = {"baudRate", "dataBits", "stopBits", "parity", "flowControl"};
// What a device is used for when its file does not say (files of older versions).
const int DEFAULT_USAGE_FLAGS = 7;
} // namespace

Workspace::Workspace(QObject* parent) : QObject(parent) {}

// baseName() stops at the first dot, so "/w/test.v2.json" gives "test".
QString Workspace::baseNameOf(const QString& path) { return QFileInfo(path).baseName(); }

bool Workspace::isUsableName(const QString& name)
{
    // The file stores names as UTF-8. A name with half a surrogate pair comes back from that round
    // trip with a replacement character, no longer equals itself and is rejected.
    return !name.isEmpty() && !name.contains(QChar(0)) && QString::fromUtf8(name.toUtf8()) == name;
}

void Workspace::setName(const QString& name)
{
    if (m_name == name) return;
    m_name = name;
    changed();
}

void Workspace::setFilePath(const QString& path, const userfile::Leave& leave)
{
    // For the same path the call does nothing at all, so the given leave is not taken over either.
    if (m_filePath == path) return;
    m_filePath = path;
    m_fileLeave = leave;
    // A new path has no backup from this session yet, so the next write makes the stamped one as
    // well.
    m_backedUp = false;
    m_workspaceDir = QFileInfo(path).absolutePath();
    changed();
}

bool Workspace::addProject(Project* project)
{
    // Projects are keyed by name, so a second one with the same name is refused and the caller
    // keeps it.
    if (!project || m_projects.contains(project->name())) return false;
    const QString name = project->name();
    m_projects.insert(name, project);
    changed();
    // The first project becomes current only if no name is set. After load() the name from the
    // file is already there, so adding projects one by one does not override the saved choice.
    if (m_currentProject.isEmpty()) {
        m_currentProject = name;
        emit currentProjectChanged(name);
    }
    emit projectAdded(name);
    return true;
}

bool Workspace::removeProject(const QString& name)
{
    if (!m_projects.contains(name)) return false;
    // Only the map entry goes; the Project object is not deleted here.
    m_projects.remove(name);
    changed();
    if (m_currentProject == name) {
        // The map is sorted, so the smallest remaining name takes over: removing "A" from A, B and
        // C makes "B" current. firstKey() needs a non-empty map, hence the check.
        m_currentProject = m_projects.isEmpty() ? QString() : m_projects.firstKey();
        emit currentProjectChanged(m_currentProject);
    }
    emit projectRemoved(name);
    return true;
}

bool Workspace::replaceProject(Project* project)
{
    if (!project || !m_projects.contains(project->name())) return false;
    // Swaps the pointer under an existing name. The former object is not deleted, and neither a
    // signal nor changed() follows.
    m_projects.insert(project->name(), project);
    return true;
}

bool Workspace::setCurrentProject(const QString& name)
{
    // False covers both an unknown name and one that is already current, so it need not mean an
    // error.
    if (!m_projects.contains(name) || m_currentProject == name) return false;
    m_currentProject = name;
    changed();
    emit currentProjectChanged(name);
    return true;
}

void Workspace::addElfFile(const QString& path)
{
    if (m_elfFiles.contains(path)) return;
    m_elfFiles.append(path);
    changed();
    emit elfFileAdded(path);
    emit elfFilesChanged();
}

void Workspace::removeElfFile(const QString& path)
{
    if (m_elfFiles.removeAll(path) == 0) return;
    // Both maps are keyed by the file's path. Left in place, their entries would go on being saved
    // for a file that is no longer listed.
    m_elfVariableOrders.remove(path);
    m_userAddedElfVariables.remove(path);
    changed();
    emit elfFileRemoved(path);
    emit elfFilesChanged();
}

void Workspace::setElfVariableOrder(const QString& elfPath, const QStringList& order)
{
    // Stored without comparing and without checking that the path is listed, so each call counts
    // as a change.
    m_elfVariableOrders.insert(elfPath, order);
    changed();
}

void Workspace::setTargetMachineConfigs(const QList<QVariantMap>& configs)
{
    if (m_deviceConfigs == configs) return;
    m_deviceConfigs = configs;
    changed();
}

void Workspace::setActiveDeviceName(const QString& name)
{
    if (m_activeDeviceName == name) return;
    m_activeDeviceName = name;
    changed();
}

void Workspace::setExpandedNodes(const QStringList& nodes)
{
    if (m_expandedNodes == nodes) return;
    m_expandedNodes = nodes;
    changed();
}

void Workspace::setLastImportPath(const QString& path)
{
    if (m_lastImportPath == path) return;
    m_lastImportPath = path;
    changed();
    Logger::logDebug(QString("[Workspace] Last import path updated: %1").arg(path));
}

void Workspace::setLastWaveformMode(const QString& mode)
{
    if (m_lastWaveformMode == mode) return;
    m_lastWaveformMode = mode;
    changed();
    Logger::logDebug(QString("[Workspace] Last waveform mode updated: %1").arg(mode));
}

// Where the project's file really is: relative to the workspace folder when
// it lies inside it (the workspace can move with its projects), else absolute.
QString Workspace::projectEntryPath(const Project* project) const
{
    const QString file = project->projectFilePath();
    const QString relative = QDir(m_workspaceDir).relativeFilePath(file);
    // With the workspace in /w, the file /w/p/a.json is stored as "p/a.json", while /x/a.json
    // would become "../x/a.json" and is kept as it was given. On Windows a file on another drive
    // has no relative path, which the isAbsolutePath() test catches.
    return relative.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(relative) ? file : relative;
}

bool Workspace::save()
{
    if (m_filePath.isEmpty()) return false;
    Logger::logDebug(QString("[Workspace] Saving workspace: %1 with %2 projects").arg(m_name).arg(m_projects.size()));
    m_saveFailures.clear();
    for (Project* project : qAsConst(m_projects)) {
        // One failing project does not stop the others; its name is kept in m_saveFailures.
        if (!project->saveAllData()) m_saveFailures.append(project->name());
        Logger::logDebug(QString("[Workspace] Saved project: %1").arg(project->name()));
    }
    // writeFile() must stay on the left of the &&: the other way round, a failed project would
    // keep the workspace file from being written. False can therefore also mean that the file was
    // written but a project was not.
    return writeFile() && m_saveFailures.isEmpty();
}

bool Workspace::writeFile()
{
    if (m_filePath.isEmpty()) return false;
    if (!isUsableName(m_name)) {
        m_name = baseNameOf(m_filePath);
        Logger::logInfo(QString("[Workspace] 使用从文件名提取的工作区名称: %1").arg(m_name));
    }

    QJsonObject json;
    json.insert("version", "1.0");
    json.insert("name", m_name);
    json.insert("currentProject", m_currentProject);
    QJsonArray projects;
    // The map iterates in name order, so the entries keep a stable order from one save to the
    // next.
    for (auto it = m_projects.constBegin(); it != m_projects.constEnd(); ++it)
        projects.append(QJsonObject{{"name", it.key()}, {"path", projectEntryPath(it.value())}});
    json.insert("projects", projects);
    QJsonArray elfFiles;
    for (const QString& path : qAsConst(m_elfFiles)) {
        // load() takes only originalPath back from these entries.
        elfFiles.append(QJsonObject{{"fileName", QFileInfo(path).fileName()},
                                    {"originalPath", path},
                                    {"checksum", QString("")},
                                    {"variableCount", 0}});
    }
    json.insert("elfFiles", elfFiles);
    QJsonObject userAdded;
    for (auto it = m_userAddedElfVariables.constBegin(); it != m_userAddedElfVariables.constEnd(); ++it)
        userAdded.insert(it.key(), QJsonArray::fromVariantList(it.value()));
    json.insert("userAddedElfVariables", userAdded);
    QJsonObject orders;
    for (auto it = m_elfVariableOrders.constBegin(); it != m_elfVariableOrders.constEnd(); ++it)
        orders.insert(it.key(), QJsonArray::fromStringList(it.value()));
    json.insert("elfVariableOrders", orders);
    json.insert("a2lFiles", QJsonArray::fromStringList(m_a2lFiles));
    QJsonArray devices;
    for (const QVariantMap& device : qAsConst(m_deviceConfigs)) {
        QJsonObject object{{"name", device.value("name").toString()},
                           {"type", "serial"},
                           {"port", device.value("port").toString()}};
        for (const char* key : DEVICE_INT_KEYS) object.insert(key, device.value(key, 0).toInt());
        object.insert("usageFlags", device.value("usageFlags", DEFAULT_USAGE_FLAGS).toInt());
        object.insert("lastUsedFor", device.value("lastUsedFor").toString());
        devices.append(object);
    }
    json.insert("devices", devices);
    // Empty optional values are left out of the file, and load() tests for their keys.
    if (!m_activeDeviceName.isEmpty()) json.insert("activeDeviceName", m_activeDeviceName);
    json.insert("expandedNodes", QJsonArray::fromStringList(m_expandedNodes));
    if (!m_lastImportPath.isEmpty()) json.insert("lastImportPath", m_lastImportPath);
    if (!m_lastWaveformMode.isEmpty()) json.insert("lastWaveformMode", m_lastWaveformMode);

    // The first write after a load or a new path also makes a stamped backup; once a write has
    // reached the disk, later ones refresh only the .bak.
    const ConfigBackup::Backup backup = m_backedUp ? ConfigBackup::Backup::BakOnly : ConfigBackup::Backup::BakAndStamped;
    m_lastWrite = ConfigBackup::safeWriteJson(m_filePath, QJsonDocument(json), m_fileLeave, backup);
    if (!m_lastWrite.ok()) {
        Logger::logError(QString("Failed to save workspace file: %1").arg(m_lastWrite.describe()));
        return false;
    }
    // ok() and written() are separate answers: a save that succeeded without writing leaves the
    // stamped backup still to be made.
    if (m_lastWrite.written()) m_backedUp = true;
    // Takes the stamp of this write as the known state, so the next save does not mistake our own
    // output for a change made by someone else.
    m_fileLeave = userfile::Leave::document(m_lastWrite.stamp);
    m_saved = true;
    emit workspaceSaved();
    return true;
}

bool Workspace::load(const QString& path)
{
    ConfigBackup::RepairReport repair;
    // Runs before the stamp is taken, because a repair may rewrite the file and the stamp has to
    // match what is read afterwards.
    ConfigBackup::checkAndRepair(path, &repair);
    m_loadNotice = ConfigBackup::describeRepair(QStringLiteral("工作区文件"), path, repair);
    // Stamped before it is read: a change made meanwhile counts as a change
    // on disk, never written over.
    const userfile::Stamp stamp = userfile::stampOf(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::logError(QString("Failed to open workspace file for reading: %1").arg(path));
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // Up to here only the load notice has been touched, so a file that cannot be opened or parsed
    // leaves the state in memory as it was.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Logger::logError(QString("Invalid workspace file format: %1").arg(path));
        return false;
    }
    const QJsonObject json = document.object();

    QString name = json.value("name").toString();
    const bool nameFromFile = !isUsableName(name);
    if (nameFromFile) {
        name = baseNameOf(path);
        Logger::logInfo(QString("[Workspace] 从文件名提取工作区名称: %1").arg(name));
    }
    m_name = name;
    m_currentProject = json.value("currentProject").toString();

    m_elfFiles.clear();
    for (const QJsonValue& element : json.value("elfFiles").toArray()) {
        // An entry may be an object with originalPath or a plain path string. Empty and repeated
        // paths are dropped.
        const QString elf = element.isObject() ? element.toObject().value("originalPath").toString() : element.toString();
        if (!elf.isEmpty() && !m_elfFiles.contains(elf)) m_elfFiles.append(elf);
    }
    m_userAddedElfVariables.clear();
    const QJsonObject userAdded = json.value("userAddedElfVariables").toObject();
    for (auto it = userAdded.constBegin(); it != userAdded.constEnd(); ++it)
        m_userAddedElfVariables.insert(it.key(), it.value().toArray().toVariantList());
    m_a2lFiles.clear();
    for (const QJsonValue& element : json.value("a2lFiles").toArray()) {
        if (!element.toString().isEmpty()) m_a2lFiles.append(element.toString());
    }
    m_elfVariableOrders.clear();
    const QJsonObject orders = json.value("elfVariableOrders").toObject();
    for (auto it = orders.constBegin(); it != orders.constEnd(); ++it) {
        QStringList order;
        for (const QJsonValue& element : it.value().toArray()) order.append(element.toString());
        m_elfVariableOrders.insert(it.key(), order);
    }

    m_deviceConfigs.clear();
    // The presence of the key decides, not its content: an empty "devices" array means no devices
    // and does not fall back to the other key.
    if (json.contains("devices")) {
        for (const QJsonValue& element : json.value("devices").toArray()) {
            const QJsonObject device = element.toObject();
            m_deviceConfigs.append({{"name", device.value("name").toString()},
                                    {"port", device.value("port").toString()},
                                    {"baudRate", device.value("baudRate").toInt(0)},
                                    {"dataBits", device.value("dataBits").toInt(8)},
                                    {"stopBits", device.value("stopBits").toInt(1)},
                                    {"parity", device.value("parity").toInt(0)},
                                    {"flowControl", device.value("flowControl").toInt(0)},
                                    {"usageFlags", device.value("usageFlags").toInt(DEFAULT_USAGE_FLAGS)},
                                    {"lastUsedFor", device.value("lastUsedFor").toString()}});
        }
    } else {
        for (const QJsonValue& element : json.value("targetMachineConfigs").toArray())
            m_deviceConfigs.append(element.toObject().toVariantMap());
    }

    m_activeDeviceName.clear();
    if (json.contains("activeDeviceName")) m_activeDeviceName = json.value("activeDeviceName").toString();
    m_expandedNodes.clear();
    for (const QJsonValue& element : json.value("expandedNodes").toArray()) m_expandedNodes.append(element.toString());
    // Without the key the value already held stays, unlike the active device name and the expanded
    // nodes, which are cleared first. The waveform mode below follows the same rule.
    if (json.contains("lastImportPath")) {
        m_lastImportPath = json.value("lastImportPath").toString();
        Logger::logDebug(QString("[Workspace] Loaded last import path: %1").arg(m_lastImportPath));
    }
    if (json.contains("lastWaveformMode")) {
        m_lastWaveformMode = json.value("lastWaveformMode").toString();
        Logger::logDebug(QString("[Workspace] Loaded last waveform mode: %1").arg(m_lastWaveformMode));
    }
    m_filePath = path;
    m_workspaceDir = QFileInfo(path).absolutePath();
    // Uses the stamp from before the read, not a fresh one, which could hide a change made in
    // between.
    m_fileLeave = userfile::Leave::document(stamp);
    m_backedUp = false;
    // A name derived from the path is not in the file yet, so the workspace then counts as
    // unsaved.
    m_saved = !nameFromFile;
    emit workspaceLoaded();
    return true;
}

QString Workspace::takeLoadNotice()
{
    // Hands the notice out once; a second call returns an empty string until another load() sets
    // it.
    const QString notice = m_loadNotice;
    m_loadNotice.clear();
    return notice;
}

void Workspace::ensureResourceDirectoriesExist()
{
    // Needs the workspace folder, so call it after setFilePath() or load().
    const QDir root(m_workspaceDir);
    for (const char* relative : RESOURCE_FOLDERS) {
        const QString folder = root.filePath(relative);
        if (QFileInfo(folder).isDir()) continue;
        // mkpath() creates missing parents too. A failure is only logged, and the remaining
        // folders are still tried.
        if (QDir().mkpath(folder)) Logger::logInfo(QString("[Workspace] Created resource directory: %1").arg(folder));
        else Logger::logError(QString("[Workspace] Failed to create resource directory: %1").arg(folder));
    }
}

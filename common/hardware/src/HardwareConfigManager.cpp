/*
 * Keeps a workspace's hardware configurations and the system templates in memory and ties each
 * configuration to its file on disk. Setting the workspace path loads the library; templates come
 * from a separate folder and only serve as sources for new configurations. Additions pass
 * checkNewName first, are then written as a new file, and enter the list only once that write has
 * succeeded. Two maps keyed by object pointer, m_files and m_stamps, remember where each object
 * lives and the file state last seen, and leaveFor turns them into the permission to overwrite or
 * remove. Failures leave their text in m_lastError.
 */
#include "hardware/HardwareConfigManager.h"

#include "foundation/Logger.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/KeyVariableGroup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {
const QString TAG = QStringLiteral("[HardwareConfigManager] ");

// Only used to show object pointers in the debug log.
QString address(const void* object) { return QString::number(quintptr(object)); }

// The comparison works on the text alone: "a/./X.hwcfg" equals "a/x.hwcfg", but a relative path
// never equals the absolute form of the same file.
bool samePath(const QString& a, const QString& b)
{
    // Configuration files travel between systems whose file names ignore case.
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}
} // namespace

HardwareConfigManager* HardwareConfigManager::instance()
{
    // Built on the first call and never deleted, so the destructor does not run for this instance.
    // The QCoreApplication must exist by then, because applicationDirPath() depends on it.
    static HardwareConfigManager* manager = new HardwareConfigManager(
        QCoreApplication::applicationDirPath() + QStringLiteral("/resources/templates/hardware"));
    return manager;
}

HardwareConfigManager::HardwareConfigManager(const QString& systemTemplatesFolder, QObject* parent)
    : QObject(parent), m_systemTemplatesPath(systemTemplatesFolder)
{
    // Only the templates are loaded here; user configurations wait until setWorkspacePath gives a
    // folder.
    loadSystemTemplates();
}

HardwareConfigManager::~HardwareConfigManager()
{
    // Configurations in the library are also children of this object. Deleting a child detaches it
    // from its parent, so QObject's own cleanup does not delete it again. Templates have no parent
    // and are freed only through their list.
    qDeleteAll(m_configs);
    qDeleteAll(m_templates);
}

// Records and logs the message, then returns false so that a bool method can report and leave in
// one statement. Methods returning a pointer have to return nullptr themselves.
bool HardwareConfigManager::fail(const QString& message)
{
    m_lastError = message;
    Logger::logError(TAG + message);
    return false;
}

void HardwareConfigManager::setWorkspacePath(const QString& path)
{
    // Setting the same path again does not reload, which keeps the current configuration objects
    // and pointers to them alive.
    if (path == m_workspacePath) return;
    m_workspacePath = path;
    loadConfigLibrary();
}

QString HardwareConfigManager::configLibraryPath() const
{
    return QDir(m_workspacePath).filePath(QStringLiteral(".resource/hardware"));
}

QString HardwareConfigManager::userConfigsPath() const { return QDir(configLibraryPath()).filePath("user_configs"); }

QString HardwareConfigManager::templatesPath() const { return QDir(configLibraryPath()).filePath("templates"); }

// Returns the first match, or nullptr. The manager keeps ownership, and the pointer dies with
// deleteConfig or the next loadConfigLibrary, so hold the id rather than the pointer across those
// calls.
HardwareConfig* HardwareConfigManager::getConfig(const QString& id) const
{
    for (HardwareConfig* config : m_configs) {
        if (config->id() == id) return config;
    }
    return nullptr;
}

HardwareConfig* HardwareConfigManager::getConfigByName(const QString& name) const
{
    for (HardwareConfig* config : m_configs) {
        if (config->name() == name) return config;
    }
    return nullptr;
}

HardwareConfig* HardwareConfigManager::getTemplate(const QString& id) const
{
    for (HardwareConfig* config : m_templates) {
        if (config->id() == id) return config;
    }
    return nullptr;
}

// Replaces characters that file names cannot hold on some systems, so "Motor A/B" becomes "Motor
// A_B.hwcfg". Different names can therefore give one path: "A/B" and "A:B" both give "A_B.hwcfg".
// This is why checkNewName compares paths and not names.
QString HardwareConfigManager::generateConfigFilePath(const QString& name) const
{
    QString fileName = name;
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) fileName.replace(c, QLatin1Char('_'));
    return QDir(userConfigsPath()).filePath(fileName + QStringLiteral(".hwcfg"));
}

QString HardwareConfigManager::configFilePath(const QString& id) const
{
    const HardwareConfig* config = getConfig(id);
    if (!config) return QString();
    // The recorded file wins over the one derived from the name, since a loaded file may be called
    // something else than its configuration.
    return m_files.value(config, generateConfigFilePath(config->name()));
}

bool HardwareConfigManager::ensureDirectoriesExist()
{
    bool ok = true;
    // Goes on after a failure, so every folder is tried and each failure is logged.
    for (const QString& folder : {configLibraryPath(), userConfigsPath(), templatesPath()}) {
        if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
            Logger::logError(TAG + QStringLiteral("无法创建目录: %1").arg(folder));
            ok = false;
        }
    }
    return ok;
}

// Reads the "*.hwcfg" files in name order and records path and stamp for each one that loads. A
// file that fails is logged, added to failures if a list was given, and left on disk. A missing
// folder gives an empty list, not an error. The caller receives the objects and must see to their
// deletion when parent is null.
QList<HardwareConfig*> HardwareConfigManager::loadFolder(const QString& folder, QObject* parent,
                                                        QStringList* failures)
{
    QList<HardwareConfig*> loaded;
    const QDir dir(folder);
    if (!dir.exists()) return loaded;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.hwcfg")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        auto* config = new HardwareConfig(parent);
        // Stamped before it is read: a change made meanwhile counts as a change on disk.
        const userfile::Stamp stamp = userfile::stampOf(file.absoluteFilePath());
        if (config->load(file.absoluteFilePath())) {
            loaded.append(config);
            m_files.insert(config, file.absoluteFilePath());
            m_stamps.insert(config, stamp);
        } else {
            delete config;
            Logger::logWarning(TAG + QStringLiteral("无法加载硬件配置文件: %1").arg(file.absoluteFilePath()));
            if (failures) failures->append(file.absoluteFilePath());
        }
    }
    return loaded;
}

bool HardwareConfigManager::loadConfigLibrary()
{
    // The maps also hold entries for the templates, so entries are removed one by one instead of
    // clearing the maps. It has to happen before the objects are deleted: a later object could get
    // the same address and inherit a stale path and stamp.
    for (HardwareConfig* config : m_configs) {
        m_files.remove(config);
        m_stamps.remove(config);
    }
    qDeleteAll(m_configs);
    m_configs.clear();
    m_loadFailures.clear();
    // Without a workspace the library stays empty, which counts as success; configLibraryLoaded is
    // not emitted.
    if (m_workspacePath.isEmpty()) return true;
    m_configs = loadFolder(userConfigsPath(), this, &m_loadFailures);
    emit configLibraryLoaded();
    if (m_loadFailures.isEmpty()) return true;
    // Set directly rather than through fail(), as loadFolder has already logged each file. The
    // configurations that did load stay usable although the result is false.
    m_lastError = QStringLiteral("%1 个硬件配置文件无法加载: %2")
                      .arg(m_loadFailures.size())
                      .arg(m_loadFailures.join(QStringLiteral(", ")));
    return false;
}

void HardwareConfigManager::loadSystemTemplates()
{
    for (HardwareConfig* config : m_templates) {
        m_files.remove(config);
        m_stamps.remove(config);
    }
    qDeleteAll(m_templates);
    // No parent and no failure list: the templates belong to m_templates alone, and one that
    // cannot be read is only logged.
    m_templates = loadFolder(m_systemTemplatesPath, nullptr, nullptr);
}

// Reloads even when the folder is unchanged, so pointers obtained from getTemplate are invalid
// afterwards.
void HardwareConfigManager::setSystemTemplatesPath(const QString& folder)
{
    m_systemTemplatesPath = folder;
    loadSystemTemplates();
}

bool HardwareConfigManager::saveConfigLibrary()
{
    bool ok = ensureDirectoriesExist();
    QStringList failed;
    for (HardwareConfig* config : qAsConst(m_configs)) {
        // Writing back to the recorded file avoids a second file for a configuration whose file
        // name differs from its name.
        const QString path = m_files.value(config, generateConfigFilePath(config->name()));
        // One failed file does not stop the others; the descriptions are gathered into a single
        // error at the end.
        if (!write(config, path, leaveFor(config, path))) failed.append(m_lastWrite.describe());
    }
    emit configLibrarySaved();
    if (failed.isEmpty()) return ok;
    return fail(QStringLiteral("保存硬件配置文件失败: %1").arg(failed.join(QStringLiteral(", "))));
}

// A new configuration's file must not be anybody else's: not another
// configuration's, and not a file already there (one that failed to load is
// still the user's data).
bool HardwareConfigManager::checkNewName(const QString& name, const HardwareConfig* ignore)
{
    if (name.trimmed().isEmpty()) return fail(QStringLiteral("硬件配置名称不能为空"));
    const QString path = generateConfigFilePath(name);
    for (const HardwareConfig* config : qAsConst(m_configs)) {
        // updateConfig passes the configuration being renamed here, so its own present file and
        // name do not count as a clash.
        if (config == ignore) continue;
        // Both paths matter: the file a configuration lives in, and the one its name would give. A
        // configuration named "Pump" but loaded from "old.hwcfg" blocks both "old" and "Pump".
        if (samePath(m_files.value(config), path) || samePath(generateConfigFilePath(config->name()), path))
            return fail(QStringLiteral("已存在同名的硬件配置: %1").arg(name));
    }
    const QDir folder(userConfigsPath());
    if (folder.exists()) {
        const QString fileName = QFileInfo(path).fileName();
        // The folder is listed and compared without regard to case, because a plain existence test
        // would miss "motor.hwcfg" for "Motor" where the file system tells them apart. Hidden and
        // system files count too.
        for (const QString& existing : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (existing.compare(fileName, Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("硬件配置文件已存在: %1").arg(folder.filePath(existing)));
        }
    }
    return true;
}

// The library's own documents: a configuration's file is written over only
// while it is as the library read or last wrote it; a file name the
// library makes up never takes a file that is there.
userfile::Leave HardwareConfigManager::leaveFor(const HardwareConfig* config, const QString& path) const
{
    // The stamp describes the recorded file only, so the path must match as well. A configuration
    // read from "old.hwcfg" gets no right to overwrite "new.hwcfg".
    if (m_stamps.contains(config) && samePath(m_files.value(config), path))
        return userfile::Leave::document(m_stamps.value(config));
    return userfile::Leave::newFile();
}

// Saves and, on success only, records the new path and stamp; after a failure the earlier entries
// still stand. Callers read m_lastWrite for the reason, so they must do so before another write
// replaces it.
bool HardwareConfigManager::write(HardwareConfig* config, const QString& path, const userfile::Leave& leave)
{
    m_lastWrite = config->save(path, leave);
    if (!m_lastWrite.ok()) return false;
    m_files.insert(config, path);
    m_stamps.insert(config, m_lastWrite.stamp);
    return true;
}

// Takes over a heap-allocated configuration: on success it joins the library, on failure it is
// deleted here and the caller must not touch it again. Expects checkNewName to have passed. The
// caller emits configCreated.
bool HardwareConfigManager::adopt(HardwareConfig* config, const QString& operation)
{
    const QString path = generateConfigFilePath(config->name());
    if (!write(config, path, userfile::Leave::newFile())) {
        m_files.remove(config);
        m_stamps.remove(config);
        delete config;
        return fail(QStringLiteral("%1: 保存硬件配置文件失败：%2").arg(operation, m_lastWrite.describe()));
    }
    m_configs.append(config);
    return true;
}

HardwareConfig* HardwareConfigManager::createConfig(const QString& name, HardwareType type)
{
    if (!checkNewName(name)) return nullptr;
    auto* config = new HardwareConfig(this);
    config->setName(name);
    config->setHardwareType(type);
    if (!adopt(config, QStringLiteral("createConfig"))) return nullptr;
    // Emitted last, when the file is written and listeners can already find the configuration with
    // getConfig.
    emit configCreated(config);
    return config;
}

bool HardwareConfigManager::importConfig(const QString& path)
{
    auto* config = new HardwareConfig(this);
    if (!config->load(path)) {
        delete config;
        return fail(QStringLiteral("无法读取硬件配置文件: %1").arg(path));
    }
    // The name inside the loaded configuration, not the imported file's name, decides where the
    // library stores it. checkNewName has already set the error.
    if (!checkNewName(config->name())) {
        delete config;
        return false;
    }
    // A file imported twice, or a copy of a library file, carries an id the
    // library already holds; two configurations must never share one.
    if (getConfig(config->id())) config->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!adopt(config, QStringLiteral("importConfig"))) return false;
    emit configCreated(config);
    return true;
}

// Adds an object the caller made. Unlike adopt, a failure leaves it alive and owned by the caller,
// which is why the write is done here and the parent is set only after it succeeds.
bool HardwareConfigManager::addConfig(HardwareConfig* config)
{
    if (!config) return fail(QStringLiteral("addConfig: 没有配置"));
    if (m_configs.contains(config)) return fail(QStringLiteral("addConfig: 配置已在库中: %1").arg(config->name()));
    if (!checkNewName(config->name())) return false;
    if (getConfig(config->id())) config->setId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString path = generateConfigFilePath(config->name());
    if (!write(config, path, userfile::Leave::newFile())) {
        m_files.remove(config);
        m_stamps.remove(config);
        return fail(QStringLiteral("addConfig: 保存硬件配置文件失败：%1").arg(m_lastWrite.describe()));
    }
    config->setParent(this);
    m_configs.append(config);
    emit configCreated(config);
    return true;
}

bool HardwareConfigManager::updateConfig(const QString& id, const HardwareConfig& edited)
{
    HardwareConfig* target = getConfig(id);
    if (!target) return fail(QStringLiteral("未找到硬件配置: %1").arg(id));
    const QString oldPath = m_files.value(target, generateConfigFilePath(target->name()));
    const QString newPath = generateConfigFilePath(edited.name());
    // Changing only the letter case, as in "Motor" to "motor", is not a move. Treated as one,
    // checkNewName would find the configuration's own file in the folder and refuse the rename.
    const bool moves = !samePath(oldPath, newPath);
    if (moves && !checkNewName(edited.name(), target)) return false;
    if (!moves && edited.name().trimmed().isEmpty()) return fail(QStringLiteral("硬件配置名称不能为空"));
    // The edit is saved from a temporary object, so a failed save leaves the library's
    // configuration as it was. It keeps the target's id whatever id the edited one carries.
    HardwareConfig written;
    written.copyFrom(edited);
    written.setId(target->id());
    // A rename writes a new file, which never takes one that is there; the
    // old file goes only while it is as the library knows it.
    const userfile::Leave leave = moves ? userfile::Leave::newFile() : leaveFor(target, oldPath);
    m_lastWrite = written.save(newPath, leave);
    if (!m_lastWrite.ok()) return fail(QStringLiteral("保存硬件配置文件失败：%1").arg(m_lastWrite.describe()));
    const userfile::Stamp newStamp = m_lastWrite.stamp;
    if (moves) {
        // Runs only after the new file is written, so the configuration is on disk at every
        // moment. It must also come before the maps are updated below, because leaveFor needs the
        // old path and stamp.
        const userfile::Result removed = userfile::remove(oldPath, leaveFor(target, oldPath));
        if (!removed.ok()) {
            // Both files now hold the configuration; the next reload would
            // list it twice, so say so rather than pass over it.
            m_lastError = QStringLiteral("旧的硬件配置文件未删除：%1").arg(removed.describe());
            Logger::logWarning(TAG + m_lastError);
        }
    }
    // Copying into the existing object keeps pointers to it valid. The update counts as successful
    // even if the old file could not be removed.
    target->copyFrom(written);
    m_files.insert(target, newPath);
    m_stamps.insert(target, newStamp);
    return true;
}

bool HardwareConfigManager::exportConfig(const QString& id, const QString& path, const userfile::Leave& leave)
{
    // Clears the result of any earlier write, so that a refusal below is not mistaken for the
    // outcome of a save.
    m_lastWrite = userfile::Result();
    m_lastWrite.status = userfile::Status::Unchanged; // nothing tried yet
    HardwareConfig* config = getConfig(id);
    if (!config) return fail(QStringLiteral("未找到硬件配置: %1").arg(id));
    // The path is made absolute because loadFolder records absolute paths. The configuration's own
    // file is not refused here; the caller's leave decides about that.
    for (const HardwareConfig* other : qAsConst(m_configs)) {
        if (samePath(m_files.value(other), QFileInfo(path).absoluteFilePath()) && other != config)
            return fail(QStringLiteral("导出路径是另一个硬件配置的文件: %1").arg(path));
    }
    // A copy written elsewhere: the configuration itself and its stamp stay.
    HardwareConfig copy;
    copy.copyFrom(*config);
    m_lastWrite = copy.save(path, leave);
    if (!m_lastWrite.ok()) return fail(QStringLiteral("导出硬件配置失败：%1").arg(m_lastWrite.describe()));
    return true;
}

HardwareConfig* HardwareConfigManager::duplicateConfig(const QString& sourceId, const QString& newName)
{
    HardwareConfig* source = getConfig(sourceId);
    if (!source) {
        fail(QStringLiteral("未找到硬件配置: %1").arg(sourceId));
        return nullptr;
    }
    if (!checkNewName(newName)) return nullptr;
    auto* copy = new HardwareConfig(this);
    copy->setName(newName);
    copy->setHardwareType(source->hardwareType());
    copy->setDescription(source->description());
    // Each component is rebuilt from its JSON, so the copy does not share the source's component
    // objects.
    for (const HardwareComponent* component : source->components())
        copy->addComponent(HardwareComponent::fromJson(component->toJson(), copy));
    if (!adopt(copy, QStringLiteral("duplicateConfig"))) return nullptr;
    emit configCreated(copy);
    return copy;
}

HardwareConfig* HardwareConfigManager::createConfigFromTemplate(const QString& templateId, const QString& name)
{
    Logger::logDebug(TAG + QStringLiteral("createConfigFromTemplate开始 - 模板ID: %1, 名称: %2").arg(templateId, name));
    HardwareConfig* source = getTemplate(templateId);
    if (!source) {
        Logger::logError(TAG + QStringLiteral("错误: 未找到模板ID: %1").arg(templateId));
        m_lastError = QStringLiteral("未找到模板: %1").arg(templateId);
        return nullptr;
    }
    Logger::logDebug(TAG + QStringLiteral("找到模板: %1").arg(source->name()));
    // Checked before anything is allocated, so the early return has nothing to free.
    if (!checkNewName(name)) return nullptr;
    auto* config = new HardwareConfig(this);
    Logger::logDebug(TAG + QStringLiteral("创建HardwareConfig实例: %1").arg(address(config)));
    config->setName(name);
    config->setHardwareType(source->hardwareType());
    config->setDescription(source->description());
    Logger::logDebug(
        TAG + QStringLiteral("设置基本信息完成 - 名称: %1, 类型: %2").arg(name).arg(int(config->hardwareType())));
    Logger::logDebug(TAG + QStringLiteral("模板组件数量: %1").arg(source->componentCount()));
    for (const HardwareComponent* component : source->components()) {
        config->addComponent(HardwareComponent::fromJson(component->toJson(), config));
        Logger::logDebug(TAG + QStringLiteral("添加组件: %1").arg(component->name()));
    }
    Logger::logDebug(TAG + QStringLiteral("模板关键变量组数量: %1").arg(source->keyVariableGroupCount()));
    for (const KeyVariableGroup* group : source->keyVariableGroups()) {
        // KeyVariableGroup::fromJson keeps the id and the parameter references as they are in the
        // template.
        config->addKeyVariableGroup(KeyVariableGroup::fromJson(group->toJson(), config));
        Logger::logDebug(TAG + QStringLiteral("添加关键变量组: %1").arg(group->name()));
    }
    config->setAssociatedElf(source->associatedElf());
    config->setAssociatedA2L(source->associatedA2L());
    Logger::logDebug(TAG + QStringLiteral("设置ELF/A2L关联完成"));
    // Saved only after components, groups and associations are set, so the first file already
    // holds the whole configuration.
    if (!adopt(config, QStringLiteral("createConfigFromTemplate"))) return nullptr;
    Logger::logDebug(TAG + QStringLiteral("配置已添加到列表，当前配置数: %1").arg(m_configs.size()));
    Logger::logDebug(TAG + QStringLiteral("发射configCreated信号 - 配置ID: %1").arg(config->id()));
    emit configCreated(config);
    Logger::logDebug(TAG + QStringLiteral("createConfigFromTemplate完成"));
    return config;
}

bool HardwareConfigManager::deleteConfig(const QString& id)
{
    Logger::logDebug(TAG + QStringLiteral("deleteConfig开始 - 配置ID: %1").arg(id));
    Logger::logDebug(TAG + QStringLiteral("当前配置列表大小: %1").arg(m_configs.size()));
    int index = -1;
    for (int i = 0; i < m_configs.size(); ++i) {
        Logger::logDebug(TAG + QStringLiteral("检查配置[%1]: ID=%2, 名称=%3")
                                   .arg(i)
                                   .arg(m_configs[i]->id(), m_configs[i]->name()));
        if (m_configs[i]->id() == id) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        Logger::logWarning(TAG + QStringLiteral("警告: 未找到要删除的配置ID: %1").arg(id));
        // An unknown id is logged as a warning here, so fail(), which logs an error, is not used.
        m_lastError = QStringLiteral("未找到硬件配置: %1").arg(id);
        return false;
    }
    Logger::logDebug(TAG + QStringLiteral("找到匹配配置，索引: %1").arg(index));
    HardwareConfig* config = m_configs[index];
    // The file it really lives in, which need not be the one its name gives.
    const QString path = m_files.value(config, generateConfigFilePath(config->name()));
    Logger::logDebug(TAG + QStringLiteral("配置文件路径: %1").arg(path));
    // The file goes only while it is as the library knows it: one changed on
    // disk since is the user's and stays.
    const userfile::Result removed = userfile::remove(path, leaveFor(config, path));
    // The file goes first: if it cannot be removed, the configuration stays in the library and
    // nothing else has changed.
    if (!removed.ok()) return fail(QStringLiteral("删除硬件配置文件失败：%1").arg(removed.describe()));
    // A file that was already gone does not block the deletion; the configuration is still
    // dropped.
    if (removed.status == userfile::Status::Unchanged)
        Logger::logWarning(TAG + QStringLiteral("警告: 配置文件不存在: %1").arg(path));
    m_configs.removeAt(index);
    // The entries go before the object, so that no map keeps a key to freed memory.
    m_files.remove(config);
    m_stamps.remove(config);
    Logger::logDebug(TAG + QStringLiteral("配置已从列表移除，剩余配置数: %1").arg(m_configs.size()));
    Logger::logDebug(TAG + QStringLiteral("准备删除配置对象: %1").arg(address(config)));
    delete config;
    Logger::logDebug(TAG + QStringLiteral("配置对象已删除"));
    Logger::logDebug(TAG + QStringLiteral("发射configDeleted信号 - ID: %1").arg(id));
    // The object no longer exists, so listeners get only its id.
    emit configDeleted(id);
    Logger::logDebug(TAG + QStringLiteral("deleteConfig完成"));
    return true;
}

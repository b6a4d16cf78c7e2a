/*
 * Keeps a project's data sets in a registry keyed by id and deletes them when they are removed,
 * reloaded or the manager goes away. A full load walks the project's data nodes and puts each
 * usable one either in m_data or, with a reason, in m_unreadable. Single files can join the same
 * registry later, and saving goes through what it holds. The naming functions check a wanted name
 * against both the files in the Data folder and the loaded sets.
 */
#include "data/XcpDataManager.h"

#include "foundation/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

XcpDataManager::XcpDataManager(IDataProject* project, QObject* parent) : QObject(parent), m_project(project) {}

XcpDataManager::~XcpDataManager() { deleteAll(); }

void XcpDataManager::deleteAll()
{
    // The registry is emptied before the objects are destroyed, so m_data holds no dangling
    // pointer while their destructors run.
    const QList<XcpData*> all = m_data.values();
    m_data.clear();
    qDeleteAll(all);
}

QList<XcpData*> XcpDataManager::getDataByType(XcpDataType type) const
{
    QList<XcpData*> result;
    for (XcpData* data : m_data) {
        if (data->type() == type)
            result << data;
    }
    return result;
}

void XcpDataManager::addData(XcpData* data)
{
    // The id is the registry key, so a set without one cannot be registered and is left with the
    // caller.
    if (!data || data->id().isEmpty())
        return;
    m_data.insert(data->id(), data);
}

void XcpDataManager::removeData(const QString& id)
{
    // An id that failed to load has an entry only here; take() then yields null and the delete
    // does nothing.
    m_unreadable.remove(id);
    XcpData* data = m_data.take(id);
    delete data;
}

void XcpDataManager::loadAllData(bool metadataOnly)
{
    if (!m_project)
        return;
    // A reload starts from nothing: pointers handed out earlier become invalid, and changes not
    // yet saved are dropped with their objects.
    deleteAll();
    m_unreadable.clear();
    const QDir dataDir(m_project->projectDir() + QStringLiteral("/Data"));
    const XcpLoadOption option = metadataOnly ? XcpLoadOption::MetadataOnly : XcpLoadOption::FullData;
    int loaded = 0;
    int failed = 0;
    for (const QVariantMap& node : m_project->dataNodes()) {
        const QString id = node.value(QStringLiteral("id")).toString();
        const QString fileName = node.value(QStringLiteral("fileName")).toString();
        if (id.isEmpty() || fileName.isEmpty())
            continue;
        const QString path = dataDir.filePath(fileName);
        const QString recordName = node.value(QStringLiteral("name")).toString();
        // Records a node that could not be loaded under its project id. Without a recorded name it
        // goes by the file name less its last ending, so "run.1.csv" shows as "run.1".
        const auto keepUnreadable = [&](const QString& reason) {
            m_unreadable.insert(id, {id, recordName.isEmpty() ? QFileInfo(fileName).completeBaseName() : recordName,
                                     path, reason});
            ++failed;
        };
        if (!QFileInfo::exists(path)) {
            logWarning(QStringLiteral("[XcpDataManager] 数据文件不存在: %1").arg(fileName));
            keepUnreadable(QStringLiteral("数据文件不存在: %1").arg(path));
            continue;
        }
        auto* data = new XcpData(m_project, this);
        if (!data->load(path, option)) {
            logError(QStringLiteral("[XcpDataManager] 加载失败: %1 (%2)").arg(fileName, data->loadError()));
            keepUnreadable(data->loadError());
            delete data;
            continue;
        }
        // The project's id wins over the one in the file, so that the object's id and its key in
        // m_data agree.
        if (data->id() != id) {
            logDebug(QStringLiteral("[XcpDataManager] ID修正: %1").arg(fileName));
            data->setId(id);
        }
        // The record's name too: a file of another format (MDF4, CSV) keeps
        // none, and goes by its file's name otherwise. Nothing to write.
        const QString name = node.value(QStringLiteral("name")).toString();
        if (!name.isEmpty() && name != data->name()) {
            // The dirty flag is put back as it was, so taking over the record's name does not by
            // itself make saveAllData write the file.
            const bool dirty = data->isDirty();
            data->setName(name);
            data->setDirty(dirty);
        }
        m_data.insert(id, data);
        ++loaded;
    }
    if (loaded > 0 || failed > 0)
        logDebug(QStringLiteral("[XcpDataManager] 加载完成: %1 个成功, %2 个失败").arg(loaded).arg(failed));
}

XcpData* XcpDataManager::loadDataFromFile(const QString& path, bool metadataOnly)
{
    if (!QFileInfo::exists(path)) {
        logWarning(QStringLiteral("[XcpDataManager] 文件不存在: %1").arg(path));
        return nullptr;
    }
    auto* data = new XcpData(m_project, this);
    if (!data->load(path, metadataOnly ? XcpLoadOption::MetadataOnly : XcpLoadOption::FullData)) {
        delete data;
        return nullptr;
    }
    // A set with this id is already registered, so the new copy is dropped and callers keep
    // sharing one object. That object stays as it was loaded, whatever metadataOnly asks for now.
    if (XcpData* registered = m_data.value(data->id(), nullptr)) {
        delete data;
        return registered;
    }
    m_data.insert(data->id(), data);
    logInfo(QStringLiteral("[XcpDataManager] 从文件加载: %1").arg(data->name()));
    return data;
}

void XcpDataManager::saveAllData()
{
    // Data and analysis settings have separate dirty flags, so a change to one does not cause the
    // other to be written.
    for (XcpData* data : m_data) {
        if (data->isDirty())
            data->save();
        // The file of another tool is left as it is: nothing to write there.
        if (data->isAnalysisDirty() && data->canStoreAnalysisConfig())
            data->saveAnalysisConfig();
    }
}

namespace {

// The names the data folder's data and side files take, lower-cased.
QSet<QString> takenFileNames(const IDataProject* project)
{
    QSet<QString> taken;
    if (!project)
        return taken;
    const QDir dataDir(project->projectDir() + QStringLiteral("/Data"));
    // Folders and hidden entries count too, since they also occupy a name.
    for (const QString& file : dataDir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Only the last ending is cut: "Run.1.CSV" takes the name "run.1". Names without a dot, or
        // with only a leading one such as ".json", are skipped.
        const int dot = file.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0)
            continue;
        const QString ending = file.mid(dot + 1).toLower();
        if (ending == QLatin1String("xcpdata") || ending == QLatin1String("mf4") || ending == QLatin1String("csv")
            || ending == QLatin1String("json"))
            taken.insert(file.left(dot).toLower());
    }
    return taken;
}

bool nameTaken(const QString& name, const QSet<QString>& files, const QList<XcpData*>& data)
{
    if (files.contains(name.toLower()))
        return true;
    for (const XcpData* set : data) {
        if (set->name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool XcpDataManager::isDataNameTaken(const QString& name) const
{
    return nameTaken(name, takenFileNames(m_project), m_data.values());
}

// Returns the base name if it is free, otherwise the first free numbered one: with "Run.csv" on
// disk and a loaded set "run_1", "Run" becomes "Run_2". Nothing is reserved, so the name stays
// free only until something else takes it.
QString XcpDataManager::generateUniqueDataName(const QString& baseName) const
{
    // Folder and registry are listed once, so trying many candidates does not scan the disk again.
    const QSet<QString> files = takenFileNames(m_project);
    const QList<XcpData*> data = m_data.values();
    if (!nameTaken(baseName, files, data))
        return baseName;
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(baseName).arg(n);
        if (!nameTaken(candidate, files, data))
            return candidate;
    }
}

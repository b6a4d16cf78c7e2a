/*
 * Answers a tree's questions about its nodes from a workspace and a path-keyed map of ELF files,
 * and tells registered listeners about changes. Projects are read live from the workspace, while
 * ELF entries and their variables live in m_elfFiles. setWorkspace resets that map to bare paths,
 * addElfFile then supplies parser and DWARF data, and addVariablesToElfFile needs the entry to be
 * there already. Changes are made before the listeners are called, so a listener that queries back
 * sees the new state.
 */
#include "explorer/WorkspaceTreeDataProvider.h"

#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/Workspace.h"

#include <QFileInfo>

namespace {

TreeNodeData record(const QString& id, const QString& name, NodeType type, const QVariantMap& data = {})
{
    TreeNodeData node;
    node.id = id;
    node.name = name;
    node.type = type;
    node.data = data;
    return node;
}

} // namespace

WorkspaceTreeDataProvider::WorkspaceTreeDataProvider(QObject* parent) : QObject(parent) {}

// Without a workspace the tree is empty, not even the resource root is given. Otherwise the
// resource root comes first and the projects follow, with the project name as both id and label.
QList<TreeNodeData> WorkspaceTreeDataProvider::getRootNodes() const
{
    if (!m_workspace) return {};
    QList<TreeNodeData> roots{record("resources", "资源", NodeType::ResourceRoot, {{"icon", "folder"}})};
    for (Project* project : m_workspace->projects()) {
        if (project) roots.append(record(project->name(), project->name(), NodeType::Project, {{"icon", "project"}}));
    }
    return roots;
}

// The parent's type picks the answer; its id matters only for projects and ELF files. An unknown
// project or file gives an empty list.
QList<TreeNodeData> WorkspaceTreeDataProvider::getChildren(const QString& parentId, NodeType parentType) const
{
    switch (parentType) {
    case NodeType::ResourceRoot:
        return {record("elf_files", "ELF文件", NodeType::ElfFilesRoot, {{"icon", "folder"}}),
                record("connections", "连接设置", NodeType::TargetMachine, {{"icon", "device"}}),
                record("hardware", "硬件配置", NodeType::HardwareDevicesRoot, {{"icon", "hardware"}})};
    case NodeType::Project:
        if (!m_workspace || !m_workspace->getProject(parentId)) return {};
        return {record("variables", "变量配置", NodeType::VariablesRoot, {{"icon", "folder"}}),
                record("data", "采集数据", NodeType::DataRoot, {{"icon", "folder"}})};
    case NodeType::ElfFile:
        // value() works on a missing key without inserting it, which keeps this query from adding
        // entries to the map.
        return m_elfFiles.value(parentId).variables;
    default:
        return {};
    }
}

// The same four nodes for every project, so the id is ignored.
QList<TreeNodeData> WorkspaceTreeDataProvider::getVariableConfigChildren(const QString&) const
{
    return {record("watch", "观测变量", NodeType::WatchRoot, {{"icon", "watch"}}),
            record("scope", "波形分析", NodeType::ScopeRoot, {{"icon", "scope"}}),
            record("recorder", "记录器", NodeType::RecorderRoot, {{"icon", "recorder"}}),
            record("triggers", "触发器", NodeType::TriggersRoot, {{"icon", "trigger"}})};
}

QList<TreeNodeData> WorkspaceTreeDataProvider::getCollectionDataChildren(const QString&) const { return {}; }

// Looks up projects and ELF files only; another type or an unknown id gives a default-made node,
// which callers have to recognize themselves. An ELF id is its full path: "/a/b/fw.elf" is
// labelled "fw.elf", with the path kept in the data.
TreeNodeData WorkspaceTreeDataProvider::findNode(const QString& id, NodeType type) const
{
    if (type == NodeType::Project) {
        if (m_workspace && m_workspace->getProject(id)) return record(id, id, NodeType::Project);
        return {};
    }
    if (type == NodeType::ElfFile && m_elfFiles.contains(id))
        return record(id, QFileInfo(id).fileName(), NodeType::ElfFile, {{"fullPath", id}});
    return {};
}

// Stores ELF files and their variables, and passes other nodes on as a notice without keeping
// them. It returns true and notifies even when nothing was stored, so the result does not prove
// that the node was kept.
bool WorkspaceTreeDataProvider::addChild(const QString& parentId, NodeType parentType, const TreeNodeData& node)
{
    if (parentType == NodeType::ElfFilesRoot || parentId == QLatin1String("elf_files")) {
        if (node.type == NodeType::ElfFile) {
            ElfFileData file;
            file.filePath = node.id;
            // An entry already under this path is replaced, and its variables, parser and DWARF
            // data go with it.
            m_elfFiles.insert(node.id, file);
            Logger::logDebug(QString("[WorkspaceTreeDataProvider] Added ELF file node: %1").arg(node.id));
        }
    } else if (parentType != NodeType::Workspace && !parentId.isEmpty()) {
        auto it = m_elfFiles.find(parentId);
        // The variable is kept only if its file is already in the map; an unknown parent does not
        // create one.
        if (parentType == NodeType::ElfFile && node.type == NodeType::ElfVariable && it != m_elfFiles.end()) {
            it->variables.append(node);
            Logger::logInfo(
                QString("[WorkspaceTreeDataProvider] Added variable '%1' to ELF file '%2'").arg(node.id, parentId));
        }
    } else if (node.type == NodeType::Project) {
        Logger::logDebug(QString("[WorkspaceTreeDataProvider] Added project node: %1").arg(node.id));
    }
    notifyNodeAdded(parentId, parentType, node);
    return true;
}

// Only ELF files can be removed here. An unknown path still notifies and returns true, which is
// why removeElfFile checks for the entry before it calls this.
bool WorkspaceTreeDataProvider::removeNode(const QString& id, NodeType type)
{
    if (type != NodeType::ElfFile) return false;
    if (m_elfFiles.remove(id) > 0) Logger::logInfo(QString("[WorkspaceTreeDataProvider] Removed ELF file: %1").arg(id));
    notifyNodeRemoved(id, NodeType::ElfFile);
    return true;
}

// Keeps none of the passed values; it just makes listeners read the node again.
bool WorkspaceTreeDataProvider::updateNode(const QString& id, NodeType type, const QVariantMap&)
{
    notifyDataChanged(id, type);
    return true;
}

QVariant WorkspaceTreeDataProvider::getBusinessData(const QString& id, NodeType type) const
{
    if (type == NodeType::Project) {
        if (!m_workspace) return {};
        // The variant holds a Project pointer, which can be null for an unknown name, so test the
        // pointer and not just whether the variant is valid.
        return QVariant::fromValue(m_workspace->getProject(id));
    }
    if (type == NodeType::ElfFile) {
        const auto it = m_elfFiles.constFind(id);
        if (it == m_elfFiles.constEnd()) return {};
        // Wrapped as void*, so the reader has to take it out as void* and cast it back to
        // _TDwarfInfo.
        return QVariant::fromValue(static_cast<void*>(it->dwarfInfo));
    }
    return {};
}

// Null is refused, and so is a second registration, which would deliver each notice twice. Only
// the pointer is kept, so a listener must leave through removeListener before it is destroyed.
void WorkspaceTreeDataProvider::addListener(ITreeDataListener* listener)
{
    if (listener && !m_listeners.contains(listener)) m_listeners.append(listener);
}

void WorkspaceTreeDataProvider::removeListener(ITreeDataListener* listener) { m_listeners.removeAll(listener); }

void WorkspaceTreeDataProvider::setWorkspace(Workspace* workspace)
{
    m_workspace = workspace;
    // Drops the variables and parser pointers of the previous workspace. The new entries hold just
    // their paths until addElfFile fills them; with a null workspace the map stays empty.
    m_elfFiles.clear();
    if (workspace) {
        for (const QString& path : workspace->elfFiles()) {
            ElfFileData file;
            file.filePath = path;
            m_elfFiles.insert(path, file);
        }
    }
    // The empty id with the Workspace type stands for the whole tree rather than one node.
    notifyDataChanged(QString(), NodeType::Workspace);
}

// Replaces the whole entry for the path, so variables added earlier are lost; call
// addVariablesToElfFile after this, not before. The notice names the resource root, under which
// the ELF files hang.
void WorkspaceTreeDataProvider::addElfFile(const QString& path, ElfParserWrapper* parser, _TDwarfInfo* dwarfInfo)
{
    ElfFileData file;
    file.filePath = path;
    file.parser = parser;
    file.dwarfInfo = dwarfInfo;
    m_elfFiles.insert(path, file);
    notifyDataChanged("resources", NodeType::ResourceRoot);
}

void WorkspaceTreeDataProvider::addVariablesToElfFile(const QString& path, const QList<TreeNodeData>& variables)
{
    auto it = m_elfFiles.find(path);
    // An unknown path is logged and ends here, with no entry created and no notice sent.
    if (it == m_elfFiles.end()) {
        Logger::logWarning(QString("[WorkspaceTreeDataProvider] ELF file not found: %1").arg(path));
        return;
    }
    // Appends without looking for duplicates, so passing the same list twice stores its variables
    // twice.
    it->variables.append(variables);
    Logger::logInfo(
        QString("[WorkspaceTreeDataProvider] Added %1 variables to ELF file: %2").arg(variables.size()).arg(path));
    notifyDataChanged(path, NodeType::ElfFile);
}

void WorkspaceTreeDataProvider::removeElfFile(const QString& path)
{
    if (!m_elfFiles.contains(path)) return;
    removeNode(path, NodeType::ElfFile);
}

// Reads from a copy of the entry; an unknown path gives the parser of a default-made one and
// leaves the map as it was.
ElfParserWrapper* WorkspaceTreeDataProvider::elfParser(const QString& path) const
{
    return m_elfFiles.value(path).parser;
}

void WorkspaceTreeDataProvider::notifyDataChanged(const QString& id, NodeType type)
{
    // The copy fixes who is told in this round: a listener added meanwhile waits for the next
    // notice, and one removed meanwhile still gets this one, so it must stay alive until the loop
    // ends.
    const QList<ITreeDataListener*> listeners = m_listeners; // a listener may leave while told
    for (ITreeDataListener* listener : listeners) {
        if (listener) listener->onDataChanged(id, type);
    }
}

void WorkspaceTreeDataProvider::notifyNodeAdded(const QString& parentId, NodeType parentType, const TreeNodeData& node)
{
    const QList<ITreeDataListener*> listeners = m_listeners; // a listener may leave while told
    for (ITreeDataListener* listener : listeners) {
        if (listener) listener->onNodeAdded(parentId, parentType, node);
    }
}

// Called once the entry has left the map, so listeners can go by the id and type but can no longer
// look the node up.
void WorkspaceTreeDataProvider::notifyNodeRemoved(const QString& id, NodeType type)
{
    const QList<ITreeDataListener*> listeners = m_listeners; // a listener may leave while told
    for (ITreeDataListener* listener : listeners) {
        if (listener) listener->onNodeRemoved(id, type);
    }
}

// A project's data subtree below "数据": folders, data sets and their
// annotation segments rebuilt from the project's records, and the operations
// through which the waveform view, data import, the menus and drops add,
// find, move and remove its nodes.
#include "explorer/ResourceExplorer.h"

#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QInputDialog>
#include <QSet>
#include <QStandardItemModel>
#include <QStyle>

namespace {
// Doubles as the lookup key: dataRootOf() finds the data root by comparing this text, so the node
// has to keep it. A renamed root would no longer be found, and getOrCreateCollectionNode() would
// append a second one.
const char* const DATA_ROOT_TEXT = "数据";
const char* const DATA_FOLDER_NAME = "Data";
const char* const MDF_ICON = ":/res/data-mdf.png";

// An item that was never given an id yields an empty string, so a search for an empty id would
// match the first such item. Callers therefore have to rule out empty ids where that matters.
QString idOf(const QStandardItem* item) { return item->data(ItemRole::Id).toString(); }

// Looks at direct children only and returns the first match; a null parent gives null. For a
// search through all levels there is findDataItemByIdRecursive().
QStandardItem* childWithId(QStandardItem* parent, const QString& id)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (idOf(parent->child(row)) == id) return parent->child(row);
    return nullptr;
}

QStandardItem* makeSegmentNode(const QString& name, const QString& id)
{
    QStandardItem* node = NodeTypeHelper::createNode(name, NodeType::AnnotationSegment);
    node->setData(id, ItemRole::Id);
    // Segment names cannot be edited in the tree; the folder and data set builders below leave the
    // flag as createNode() set it.
    node->setEditable(false);
    return node;
}

QStandardItem* makeFolderNode(const QString& name, const QString& id, const QString& projectName)
{
    QStandardItem* node = NodeTypeHelper::createNode(name, NodeType::DataFolder);
    node->setData(id, ItemRole::Id);
    // On a folder node the State role carries the name of the owning project, not a status.
    node->setData(projectName, ItemRole::State);
    return node;
}

QStandardItem* makeDataSetNode(const QString& name, const QString& id)
{
    QStandardItem* node = NodeTypeHelper::createNode(name, NodeType::MainWaveform);
    node->setData(id, ItemRole::Id);
    return node;
}

// A data set the project lists whose file cannot be read: shown, marked and
// carrying its reason, so that it can be looked at and removed.
QStandardItem* makeUnreadableDataSetNode(const QString& name, const QString& id, const QString& reason)
{
    // The mark becomes part of the node's text, so the text of such a node is not the plain name
    // of the data set. A set named "run1" shows as "run1 (无法读取)".
    QStandardItem* node = makeDataSetNode(QString("%1 %2").arg(name, ResourceExplorer::UNREADABLE_MARK), id);
    // The role must never be empty here, because isUnreadableDataSet() takes a non-empty reason as
    // the sign of an unreadable set. A missing reason is therefore replaced by a general one.
    node->setData(reason.isEmpty() ? QStringLiteral("文件无法读取") : reason, ItemRole::Unreadable);
    node->setToolTip(QString("数据文件无法读取：%1").arg(reason));
    node->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    node->setForeground(QColor(0xc0, 0x39, 0x2b));
    return node;
}
} // namespace

const char* const ResourceExplorer::UNREADABLE_MARK = "(无法读取)";

bool ResourceExplorer::isUnreadableDataSet(const QStandardItem* item)
{
    // Both conditions count: the node has to be a data set node, and it has to carry a reason.
    // Nodes from makeDataSetNode() alone have no such role and read as an empty string, hence as
    // readable.
    return NodeTypeHelper::isMainWaveform(item) && !item->data(ItemRole::Unreadable).toString().isEmpty();
}

// ---- lookups ----------------------------------------------------------------------------------

QStandardItem* ResourceExplorer::dataRootOf(QStandardItem* projectItem) const
{
    // The null check sits in the loop condition, so a null project item falls straight through to
    // the null result. The match is by display text, unlike the external root below, which is
    // matched by node type.
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row)
        if (projectItem->child(row)->text() == DATA_ROOT_TEXT) return projectItem->child(row);
    return nullptr;
}

QStandardItem* ResourceExplorer::externalDataRootOf(QStandardItem* projectItem) const
{
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row)
        if (NodeTypeHelper::isType(projectItem->child(row), NodeType::ExternalDataRoot)) return projectItem->child(row);
    return nullptr;
}

// Returns null only for a null project item. Otherwise the caller gets a root that is already a
// child of the project item, which attachRows() relies on when it takes the root out by its row.
QStandardItem* ResourceExplorer::getOrCreateCollectionNode(QStandardItem* projectItem)
{
    if (!projectItem) return nullptr;
    if (QStandardItem* root = dataRootOf(projectItem)) return root;
    Logger::logDebug("[getOrCreateCollectionNode] Creating data root node");
    QStandardItem* root = NodeTypeHelper::createNode(DATA_ROOT_TEXT, NodeType::DataRoot);
    projectItem->appendRow(root);
    return root;
}

QStandardItem* ResourceExplorer::findDataItemById(QStandardItem* item, const QString& id) const
{
    return findDataItemByIdRecursive(item, id, true);
}

// Depth first, the item itself before its children, so the start node can be the result too. The
// recursive calls pass false for log: one search writes at most one message, from the outermost
// call, instead of one per visited node.
QStandardItem* ResourceExplorer::findDataItemByIdRecursive(QStandardItem* item, const QString& id, bool log) const
{
    if (!item) return nullptr;
    if (idOf(item) == id) {
        if (log) Logger::logDebug(QString("[findDataItemById] Target node found: %1").arg(item->text()));
        return item;
    }
    for (int row = 0; row < item->rowCount(); ++row) {
        if (QStandardItem* found = findDataItemByIdRecursive(item->child(row), id, false)) return found;
    }
    if (log) Logger::logDebug(QString("[findDataItemById] No node found with ID: %1").arg(id));
    return nullptr;
}

QStandardItem* ResourceExplorer::findFolderNode(QStandardItem* parent, const QString& folderId) const
{
    // An empty id is refused before the loop, as it would otherwise match a folder that has no id.
    // Only folders directly below the parent are considered.
    if (!parent || folderId.isEmpty()) return nullptr;
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        if (NodeTypeHelper::isDataFolder(child) && idOf(child) == folderId) return child;
    }
    return nullptr;
}

// ---- rebuilding ---------------------------------------------------------------------------------

void ResourceExplorer::clearDataNodes(const QString& projectName)
{
    // Removes the rows below the data root but keeps the root itself, so its place among the
    // project's children stays the same. removeRows() deletes the items, and pointers to them held
    // elsewhere are invalid afterwards.
    if (projectName.isEmpty()) return;
    QStandardItem* root = dataRootOf(findProjectItem(projectName));
    if (root && root->rowCount() > 0) root->removeRows(0, root->rowCount());
}

// Many rows with their subtrees in one step: the node is taken out of the
// tree while they are appended and put back in its place, so that the view
// takes one change however many data sets there are. (Appending several
// rows at once to a node in the model would not hand the model on to the
// rows' own children.)
void ResourceExplorer::attachRows(QStandardItem* parent, QStandardItem* node, const QList<QStandardItem*>& rows)
{
    const int row = node->row();
    // Has to be read before the node is taken out: the view drops the expansion state of rows that
    // leave the model. Persistent indexes to the node or into its subtree do not survive the step
    // either.
    const bool expanded = m_treeView->isExpanded(node->index());
    // takeRow() releases the row without deleting it, so the node lives on outside the model until
    // insertRow() hands it back. Its row was saved beforehand, as a detached item no longer has
    // one.
    parent->takeRow(row);
    node->appendRows(rows);
    parent->insertRow(row, node);
    // The index is asked for anew, since the one used before the node was taken out is no longer
    // valid.
    if (expanded) m_treeView->expand(node->index());
}

// The subtree is built apart and attached in one step.
void ResourceExplorer::createDataNodes(const QString& projectName, const QList<XcpData*>& dataList)
{
    // Comes first, so that the old rows are gone even if the project is not found below. With no
    // project, the set of listed ids stays empty, every data set is skipped and the root is left
    // without rows.
    clearDataNodes(projectName);
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem) return;
    QStandardItem* collection = getOrCreateCollectionNode(projectItem);
    Project* project = ProjectManager::instance()->getProject(projectName);

    // The records decide what is shown and where: listed holds the ids the project knows, names
    // the recorded names and folderIds the folder of each set. If two records share an id, the
    // later one overwrites name and folder.
    QSet<QString> listed;
    QHash<QString, QString> names;
    QHash<QString, QString> folderIds;
    QList<QStandardItem*> rows;
    QHash<QString, QStandardItem*> folders;
    if (project) {
        for (const QVariantMap& record : project->dataNodes()) {
            const QString id = record.value("id").toString();
            listed.insert(id);
            names.insert(id, record.value("name").toString());
            folderIds.insert(id, record.value("folderId").toString());
        }
        for (const QVariantMap& record : project->dataFolders()) {
            const QString id = record.value("id").toString();
            if (id.isEmpty()) continue;
            QStandardItem* folder = makeFolderNode(record.value("name").toString(), id, projectName);
            // All folders go directly below the root, and they enter the row list before any data
            // set, so they stand above the unfiled ones.
            rows.append(folder);
            folders.insert(id, folder);
        }
    }

    // Data set nodes by parent and id: a second data set of one id renames the first.
    QHash<QStandardItem*, QHash<QString, QStandardItem*>> placed;
    // Data sets whose folder id is empty or matches no folder land here and are shown directly
    // below the root rather than being dropped.
    QList<QStandardItem*> unfiled;
    for (XcpData* data : dataList) {
        // A data set that is loaded but has no record in the project gets no node.
        if (!data || !listed.contains(data->id())) continue;
        const QString id = data->id();
        const QString recordName = names.value(id);
        // The recorded name wins over the data's own: with "Lap 3" in the record and "log_03" in
        // the data, the node reads "Lap 3". Only an empty record name falls back to the data's
        // name.
        const QString name = recordName.isEmpty() ? data->name() : recordName;
        if (name.isEmpty() || id.isEmpty()) continue;
        QStandardItem* folder = folders.value(folderIds.value(id), nullptr);
        // A reference into the hash: for a new id the entry starts as null, and assigning the node
        // below fills it in place. Unfiled sets use the null folder as their outer key. Nothing
        // else is inserted into the hash while the reference is in use.
        QStandardItem*& node = placed[folder][id];
        if (node) {
            node->setText(name);
        } else {
            node = makeDataSetNode(name, id);
            if (folder) folder->appendRow(node);
            else unfiled.append(node);
        }
        setDataFileIcon(node, data->filePath());
        const XcpData* constData = data;
        if (!data->hasAnalysisConfig() || !constData->analysisConfig()) continue;
        for (const AnnotationSegment& segment : constData->analysisConfig()->getAllAnnotationSegments())
            node->appendRow(makeSegmentNode(segment.name, segment.id));
    }
    if (project) {
        for (const XcpDataManager::UnreadableData& unreadable : project->dataManager()->unreadableData()) {
            if (!listed.contains(unreadable.id)) continue;
            QStandardItem* folder = folders.value(folderIds.value(unreadable.id), nullptr);
            QStandardItem*& node = placed[folder][unreadable.id];
            // A node already placed for this id stays as it is: a loaded data set takes precedence
            // over an unreadable entry, and of two unreadable entries the first is kept.
            if (node) continue;
            const QString recordName = names.value(unreadable.id);
            node = makeUnreadableDataSetNode(recordName.isEmpty() ? unreadable.name : recordName, unreadable.id,
                                             unreadable.reason);
            if (folder) folder->appendRow(node);
            else unfiled.append(node);
        }
    }
    // Up to here the new items belong to no model. Filed data sets already hang below their
    // folders, so only the folders and the unfiled sets are handed over, and attachRows() brings
    // in the rest with them.
    rows.append(unfiled);
    if (!rows.isEmpty()) attachRows(projectItem, collection, rows);
    loadExternalDataNodes(projectItem);
}

void ResourceExplorer::createDataNodesFor(Project* project, const QString& logPrefix)
{
    if (!project) return;
    const QList<XcpData*> all = project->dataManager()->getAllData();
    Logger::logDebug(QString("%1 creating data nodes of %2: %3 data sets").arg(logPrefix, project->name()).arg(all.size()));
    createDataNodes(project->name(), all);
}

void ResourceExplorer::onProjectDataNodesChanged(const QString& projectName)
{
    Logger::logDebug(QString("[ResourceExplorer] Project data nodes changed: %1").arg(projectName));
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        Logger::logWarning(QString("[ResourceExplorer] Project not found: %1").arg(projectName));
        return;
    }
    XcpDataManager* manager = project->dataManager();
    const QDir dataDir(QDir(project->projectDir()).filePath(DATA_FOLDER_NAME));
    for (const QVariantMap& record : project->dataNodes()) {
        // Only records without a loaded data set go on to the file lookup, so sets already in
        // memory are not loaded again. A file that does not exist is passed over without a
        // message.
        if (manager->getData(record.value("id").toString())) continue;
        const QString fileName = record.value("fileName").toString();
        // A record names a file inside the data folder, never one elsewhere.
        if (fileName.isEmpty() || QFileInfo(fileName).fileName() != fileName) continue;
        const QString path = dataDir.filePath(fileName);
        if (QFileInfo::exists(path)) manager->loadDataFromFile(path, false);
    }
    // Runs even if nothing new was loaded, because a changed name, folder or removed record also
    // has to show in the tree.
    createDataNodes(projectName, manager->getAllData());
}

// ---- single nodes --------------------------------------------------------------------------------

QStandardItem* ResourceExplorer::addDataNodeDirect(QStandardItem* parent, const QString& name, const QString& dataId,
                                                   XcpDataType)
{
    // Adds below exactly the parent it is given, with no lookup and no file icon. An id already
    // present there only gets its text replaced, and the existing node is returned; null means
    // that an argument was missing.
    if (!parent || name.isEmpty() || dataId.isEmpty()) return nullptr;
    if (QStandardItem* existing = childWithId(parent, dataId)) {
        existing->setText(name);
        return existing;
    }
    QStandardItem* node = makeDataSetNode(name, dataId);
    parent->appendRow(node);
    return node;
}

void ResourceExplorer::addDataNode(const QString& projectName, const QString& dataName, const QString& dataId,
                                   const QString& parentDataId)
{
    if (projectName.isEmpty() || dataName.isEmpty()) {
        Logger::logDebug("[addDataNode] Parameters are empty, returning");
        return;
    }
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem) {
        Logger::logDebug(QString("[addDataNode] Project node not found: %1").arg(projectName));
        return;
    }
    QStandardItem* parent = getOrCreateCollectionNode(projectItem);
    if (!parentDataId.isEmpty()) {
        // The parent may sit at any depth below the data root. If it is not found, the node is not
        // lost but goes directly below the root, as it does when no parent id is given.
        if (QStandardItem* found = findDataItemByIdRecursive(parent, parentDataId, true)) {
            parent = found;
            Logger::logDebug(QString("[addDataNode] Creating event node, parent: %1").arg(parent->text()));
        } else {
            Logger::logDebug("[addDataNode] Parent data node not found, creating main waveform data node");
        }
    } else {
        Logger::logDebug("[addDataNode] Creating main waveform data node");
    }
    // Checked only among the children of the chosen parent: a node with the same id there is
    // renamed instead of doubled.
    if (QStandardItem* existing = childWithId(parent, dataId)) {
        Logger::logDebug(QString("[addDataNode] Node already exists: %1").arg(dataName));
        existing->setText(dataName);
        return;
    }
    QStandardItem* node = makeDataSetNode(dataName, dataId);
    QString path;
    // The path serves only to choose the icon. If the project or its data set is not available, it
    // stays empty and setDataFileIcon() leaves the node's icon alone.
    if (Project* project = ProjectManager::instance()->getProject(projectName)) {
        if (XcpData* data = project->dataManager()->getData(dataId)) path = data->filePath();
    }
    setDataFileIcon(node, path);
    Logger::logDebug(QString("[addDataNode] Creating new node: %1, dataId=%2, uiType=%3")
                         .arg(dataName, dataId, NodeTypeHelper::typeToString(NodeType::MainWaveform)));
    parent->appendRow(node);
}

void ResourceExplorer::addAnnotationSegmentNode(const QString& projectName, const QString& segmentName,
                                                const QString& segmentId, const QString& parentDataId)
{
    if (projectName.isEmpty() || segmentName.isEmpty() || segmentId.isEmpty() || parentDataId.isEmpty()) {
        Logger::logWarning("[addAnnotationSegmentNode] Invalid parameters");
        return;
    }
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem) {
        Logger::logWarning(QString("[addAnnotationSegmentNode] Project not found: %1").arg(projectName));
        return;
    }
    QStandardItem* root = dataRootOf(projectItem);
    if (!root) {
        Logger::logWarning("[addAnnotationSegmentNode] Data root not found");
        return;
    }
    QStandardItem* parent = childWithId(root, parentDataId);
    if (!parent) {
        Logger::logWarning(QString("[addAnnotationSegmentNode] Parent data not found: %1").arg(parentDataId));
        return;
    }
    // A repeated call for the same segment changes nothing; unlike addDataNode(), it does not take
    // over the new name either.
    if (childWithId(parent, segmentId)) {
        Logger::logDebug(QString("[addAnnotationSegmentNode] Segment already exists: %1").arg(segmentId));
        return;
    }
    parent->appendRow(makeSegmentNode(segmentName, segmentId));
    Logger::logInfo(QString("[addAnnotationSegmentNode] Added segment: %1 under %2").arg(segmentName, parentDataId));
}

void ResourceExplorer::removeDataNode(const QString& projectName, const QString& dataId, const QString& parentDataId)
{
    if (projectName.isEmpty() || dataId.isEmpty()) {
        Logger::logDebug("[removeDataNode] Parameters are empty, returning");
        return;
    }
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem) {
        Logger::logDebug(QString("[removeDataNode] Project node not found: %1").arg(projectName));
        return;
    }
    QStandardItem* collection = getOrCreateCollectionNode(projectItem);
    if (!parentDataId.isEmpty()) {
        // The parent id narrows the search only if it names a direct child of the data root. Once
        // that parent is found, the result is final: a node missing below it is reported, not
        // looked for elsewhere. If the parent itself is not found there, the search over all
        // levels below takes over.
        if (QStandardItem* parent = childWithId(collection, parentDataId)) {
            if (QStandardItem* node = childWithId(parent, dataId)) {
                parent->removeRow(node->row());
                Logger::logInfo(QString("[removeDataNode] Removed data node: %1 (parent=%2)").arg(dataId, parentDataId));
            } else {
                Logger::logWarning(
                    QString("[removeDataNode] Data node not found under parent: %1 (parent=%2)").arg(dataId, parentDataId));
            }
            return;
        }
    }
    for (int row = 0; row < collection->rowCount(); ++row) {
        QStandardItem* node = findDataItemByIdRecursive(collection->child(row), dataId, false);
        if (!node) continue;
        // The search started at a child of the collection, so the node found always has a parent.
        // Its own children are deleted with it, and the loop ends here because the row count has
        // changed and the pointer is no longer valid.
        node->parent()->removeRow(node->row());
        Logger::logInfo(QString("[removeDataNode] Removed data node: %1").arg(dataId));
        return;
    }
    Logger::logWarning(QString("[removeDataNode] Data node not found: %1").arg(dataId));
}

void ResourceExplorer::removeAnnotationSegmentNode(const QString& projectName, const QString& segmentId,
                                                   const QString& parentDataId)
{
    if (projectName.isEmpty() || segmentId.isEmpty() || parentDataId.isEmpty()) {
        Logger::logDebug("[removeAnnotationSegmentNode] Parameters are empty, returning");
        return;
    }
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem) {
        Logger::logDebug(QString("[removeAnnotationSegmentNode] Project node not found: %1").arg(projectName));
        return;
    }
    QStandardItem* root = dataRootOf(projectItem);
    if (!root) {
        Logger::logDebug("[removeAnnotationSegmentNode] Data root not found");
        return;
    }
    QStandardItem* parent = childWithId(root, parentDataId);
    if (!parent) {
        Logger::logWarning(QString("[removeAnnotationSegmentNode] Parent data not found: %1").arg(parentDataId));
        return;
    }
    if (QStandardItem* segment = childWithId(parent, segmentId)) {
        parent->removeRow(segment->row());
        Logger::logInfo(QString("[removeAnnotationSegmentNode] Removed segment: %1 (parent=%2)").arg(segmentId, parentDataId));
    } else {
        Logger::logWarning(QString("[removeAnnotationSegmentNode] Segment not found: %1 (parent=%2)").arg(segmentId, parentDataId));
    }
}

// ---- folders and moves ----------------------------------------------------------------------------

void ResourceExplorer::moveDataNodeToFolder(QStandardItem* item, QStandardItem* folder)
{
    // A top-level item has no parent item to be taken from and is left where it is. The method
    // moves the node in the tree only; the project's records are not touched here.
    if (!item || !item->parent()) return;
    QStandardItem* target = folder;
    // A null folder means "out of any folder": a data set goes back to the data root, an external
    // instance to the external root. Other node types get no target and stay put.
    if (!target) {
        QStandardItem* projectItem = findProjectItem(item);
        if (!projectItem) return;
        if (NodeTypeHelper::isMainWaveform(item)) target = getOrCreateCollectionNode(projectItem);
        else if (NodeTypeHelper::isType(item, NodeType::ExternalDataInstance)) target = externalDataRootOf(projectItem);
    }
    if (!target || target == item->parent()) return;
    // Walks from the target up to the top. If item A holds B and the target is B, the walk meets A
    // and the move is refused; otherwise A would be taken out together with its own target.
    for (QStandardItem* up = target; up; up = up->parent())
        if (up == item) return; // never into its own subtree
    // The argument is evaluated first, so the row has left its old parent before it is appended.
    // takeRow() passes ownership on without deleting, and the node keeps its children and roles.
    target->appendRow(item->parent()->takeRow(item->row()));
    m_treeView->expand(target->index());
}

void ResourceExplorer::onCreateDataFolder(QStandardItem* parent, bool external)
{
    if (!parent) return;
    QStandardItem* projectItem = findProjectItem(parent);
    if (!projectItem || !ProjectManager::instance()->getProject(projectItem->text())) return;
    // The dialog below runs its own event loop, during which the tree may be rebuilt and the
    // parent item deleted. The persistent index turns invalid in that case, where a plain pointer
    // would dangle; the project name is copied for the same reason.
    const QPersistentModelIndex guard(parent->index());
    const QString projectName = projectItem->text();
    bool ok = false;
    const QString name = QInputDialog::getText(this, external ? "新建外部数据目录" : "新建数据目录", "目录名称:",
                                               QLineEdit::Normal, "新目录", &ok)
                             .trimmed();
    if (!ok || name.isEmpty()) return;
    parent = itemOf(guard);
    // Parent and project are both fetched again after the dialog, since the ones checked above may
    // be gone by now.
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!parent || !project) return;
    // The project creates the folder first, because the node needs its id. An empty id ends the
    // method before anything is added to the tree or saved.
    const QString id = external ? project->addExternalDataFolder(name) : project->addDataFolder(name);
    if (id.isEmpty()) return;
    parent->appendRow(makeFolderNode(name, id, projectName));
    m_treeView->expand(parent->index());
    saveProjects();
}

void ResourceExplorer::setDataFileIcon(QStandardItem* item, const QString& filePath)
{
    if (!item || filePath.isEmpty()) return;
    // Only MDF4 files get an icon of their own. For other formats, and for an empty path, the icon
    // the node already has is kept rather than reset.
    if (XcpData::detectFileFormat(filePath) == XcpData::FormatMdf4) item->setIcon(NodeTypeHelper::resourceIcon(MDF_ICON));
}

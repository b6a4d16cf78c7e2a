// The menus of a project's data subtree: the data root, data folders (also
// those of the external data), data sets and annotation segments. Folder and
// segment changes are made here; loading, overlaying and deleting data are
// requested by signals.
#include "explorer/ResourceExplorer.h"

#include "data/AnalysisConfig.h"
#include "data/DataNameRules.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/Logger.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>

namespace {
QIcon standardIcon(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

// Null gives an empty id. Filing a data set relies on this: a null folder becomes an empty folder
// id, which stands for the root.
QString idOf(const QStandardItem* item) { return item ? item->data(ItemRole::Id).toString() : QString(); }

// A folder is external by its place in the tree, not by a mark of its own, so this has to be asked
// while the folder is still attached to its parent.
bool isExternalFolder(const QStandardItem* folder)
{
    return NodeTypeHelper::isType(folder->parent(), NodeType::ExternalDataRoot);
}

// Returns a copy of the first record with this id. An empty map means that the project has none,
// which renameDataSet takes as a reason to stop.
QVariantMap dataRecord(const Project* project, const QString& id)
{
    for (const QVariantMap& record : project->dataNodes())
        if (record.value("id").toString() == id) return record;
    return {};
}

// The name another data set of the project than `id` goes by: its record's,
// or its own when the record names none.
bool nameOfAnotherDataSet(Project* project, const QString& id, const QString& name)
{
    for (const QVariantMap& record : project->dataNodes()) {
        const QString otherId = record.value("id").toString();
        // The data set's own record is passed over, or its present name would count as taken by
        // another.
        if (otherId == id) continue;
        QString otherName = record.value("name").toString();
        // The object in memory is asked only when the record has no name. One that is not in the
        // manager keeps an empty name, which cannot equal the non-empty names passed in.
        if (otherName.isEmpty())
            if (const XcpData* data = project->dataManager()->getData(otherId)) otherName = data->name();
        if (otherName == name) return true;
    }
    return false;
}

// Whether the data set's file keeps its name: an .xcpdata file does, an
// MDF4 or CSV file does not (its name lives in the project's record).
bool fileKeepsName(const XcpData* data)
{
    // The format is detected from the file, and whatever is not MDF4 or CSV counts as keeping its
    // name, so a new format without a stored name has to be added here.
    const unsigned format = XcpData::detectFileFormat(data->filePath());
    return format != XcpData::FormatMdf4 && format != XcpData::FormatCsv;
}
} // namespace

// ---- the data root ------------------------------------------------------------------------------

void ResourceExplorer::handleDataRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* import = menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), "导入数据");
    QAction* importSource = menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), "导入源数据");
    QAction* newFolder = menu->addAction(QIcon(":/res/data-folder.png"), "新建目录");
    menu->addSeparator();
    menu->addAction(standardIcon(QStyle::SP_DialogSaveButton), "导出数据");
    menu->addAction(standardIcon(QStyle::SP_TrashIcon), "清空数据");
    PendingControls::apply(menu, PendingPlace::DataRootMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    // The empty folder id files the imported data directly under the data root.
    if (chosen == import) onImportData(item, QString());
    else if (chosen == importSource) onImportSourceDataFromDaqProjects(item);
    else if (chosen == newFolder) onCreateDataFolder(item, false);
}

// ---- data folders ---------------------------------------------------------------------------------

void ResourceExplorer::handleDataFolderContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    // Settled once before the menu opens, since it decides both which import entry is offered and
    // which import runs when that entry is chosen.
    const bool external = isExternalFolder(item);
    QMenu* menu = createStyledMenu();
    QAction* import = external ? menu->addAction(QIcon(":/res/import.png"), "导入外部数据…")
                               : menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), "导入数据");
    QAction* overlay = menu->addAction(standardIcon(QStyle::SP_ArrowUp), "叠加全部到对比");
    menu->addSeparator();
    QAction* rename = menu->addAction(standardIcon(QStyle::SP_FileDialogDetailedView), "重命名");
    QAction* remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除目录");
    PendingControls::apply(menu, PendingPlace::DataFolderMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    const QString folderId = idOf(item);
    // Folder nodes carry their project's name in the State role, whereas data sets get theirs
    // through projectNameOf.
    const QString projectName = item->data(ItemRole::State).toString();
    if (chosen == import) {
        // The import gets the root above the folder as its item and the folder only by id. For
        // external data this matters: onImportExternalData reads the project's name from the id
        // role of the item it is given.
        if (QStandardItem* parent = item->parent()) {
            if (external) onImportExternalData(parent, folderId);
            else onImportData(parent, folderId);
        }
    } else if (chosen == overlay) {
        // Looks at direct children only. Rows without an id and rows of other types are passed
        // over; project data and external data go out by different signals.
        for (int row = 0; row < item->rowCount(); ++row) {
            QStandardItem* child = item->child(row);
            const QString id = idOf(child);
            if (id.isEmpty()) continue;
            if (NodeTypeHelper::isMainWaveform(child)) emit overlayProjectDataRequested(projectName, id);
            else if (NodeTypeHelper::isType(child, NodeType::ExternalDataInstance))
                emit overlayExternalDataRequested(projectName, id);
        }
    } else if (chosen == rename) {
        renameDataFolder(item);
    } else if (chosen == remove) {
        deleteDataFolder(item);
    }
}

void ResourceExplorer::renameDataFolder(QStandardItem* folder)
{
    // The input box runs an event loop in which the tree may be rebuilt, so the folder is taken
    // from this index again afterwards instead of from the old pointer.
    const QPersistentModelIndex guard(folder->index());
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, "重命名目录", "新名称:", QLineEdit::Normal, folder->text(), &ok).trimmed();
    folder = itemOf(guard);
    // The null test has to come first, as the later ones read the folder. Both names are compared
    // without outer blanks, so typing " Runs " for "Runs" changes nothing.
    if (!folder || !ok || name.isEmpty() || name == folder->text().trimmed()) return;
    Project* project = ProjectManager::instance()->getProject(folder->data(ItemRole::State).toString());
    if (!project) return;
    // Folders are chosen by their names ("移动到目录"): two of one name
    // beside each other could not be told apart.
    for (int row = 0; folder->parent() && row < folder->parent()->rowCount(); ++row) {
        // Only other folders under the same parent are compared, exactly and case-sensitively. A
        // data set of the same name does not block the rename.
        const QStandardItem* sibling = folder->parent()->child(row);
        if (sibling != folder && NodeTypeHelper::isDataFolder(sibling) && sibling->text() == name) {
            QMessageBox::warning(this, "重命名目录", QString("已有名为 \"%1\" 的目录，请使用其他名称。").arg(name));
            return;
        }
    }
    // External folders are kept apart from the project's own data folders, so the rename has to
    // reach the right list. The record is changed before the tree text and the save.
    if (isExternalFolder(folder)) project->renameExternalDataFolder(idOf(folder), name);
    else project->renameDataFolder(idOf(folder), name);
    folder->setText(name);
    saveProjects();
}

// The folder goes, its data sets move up to the root; no data set and no
// data file is deleted with it.
void ResourceExplorer::deleteDataFolder(QStandardItem* folder)
{
    // Guards the folder across the question box, as in renameDataFolder; if its row has gone
    // meanwhile, nothing is deleted.
    const QPersistentModelIndex guard(folder->index());
    const auto answer =
        QMessageBox::question(this, "删除目录",
                              QString("确定要删除目录 \"%1\" 吗？\n目录内的数据将移回上级根目录。").arg(folder->text()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    folder = itemOf(guard);
    if (answer != QMessageBox::Yes || !folder) return;
    // The kind, the id and the project are all read before the row is removed. After that the
    // folder item no longer exists, and its kind depends on its parent.
    const bool external = isExternalFolder(folder);
    const QString folderId = idOf(folder);
    Project* project = ProjectManager::instance()->getProject(folder->data(ItemRole::State).toString());
    // takeRow hands the child items over without deleting them, whereas removing the folder with
    // its rows still inside would destroy them too. Row 0 is taken each time because the rest move
    // up: with three children the loop runs three times.
    if (QStandardItem* parent = folder->parent()) {
        while (folder->rowCount() > 0) parent->appendRow(folder->takeRow(0));
        // removeRow deletes the folder item, so the pointer must not be used below this line.
        parent->removeRow(folder->row());
    }
    if (!project) return;
    if (external) project->removeExternalDataFolder(folderId);
    else project->removeDataFolder(folderId);
    saveProjects();
}

// ---- data sets ---------------------------------------------------------------------------------------

// A data set whose file cannot be read: its reason, and its removal from
// the project (the file stays on disk unless the user sends it to the trash).
void ResourceExplorer::handleUnreadableDataContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* reason = menu->addAction(standardIcon(QStyle::SP_MessageBoxWarning), "查看无法读取的原因");
    menu->addSeparator();
    QAction* remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    // Only a request goes out here; the removal itself is left to whoever receives the signal.
    if (chosen == reason) showUnreadableReason(item);
    else if (chosen == remove) emit deleteDataRequested(projectNameOf(item), idOf(item));
}

void ResourceExplorer::showUnreadableReason(QStandardItem* item)
{
    Project* project = ProjectManager::instance()->getProject(projectNameOf(item));
    // The path comes from the manager's entry for the unreadable file, the reason from the tree
    // item. Without a project the path stays empty and the reason is still shown.
    const QString path = project ? project->dataManager()->unreadable(idOf(item)).filePath : QString();
    QMessageBox::warning(this, "数据无法读取",
                         QString("数据文件无法读取：\n%1\n\n原因：%2\n\n可在右键菜单中将其从工程中删除。")
                             .arg(QDir::toNativeSeparators(path), item->data(ItemRole::Unreadable).toString()));
}

void ResourceExplorer::handleDataFileContextMenu(QStandardItem* item, const QPoint& pos)
{
    // Such a data set gets the short menu, because the entries below need a file that can be read.
    if (isUnreadableDataSet(item)) return handleUnreadableDataContextMenu(item, pos);
    // Gathers the selected main waveforms whose files can be read. They are held as persistent
    // indexes because the menu runs an event loop before they are used.
    QList<QPersistentModelIndex> targets;
    for (QStandardItem* selected : selectedItems())
        if (NodeTypeHelper::isMainWaveform(selected) && !isUnreadableDataSet(selected)) targets.append(selected->index());
    // With nothing suitable selected the clicked item stands in, so count is at least 1 and the
    // single menu appears for it.
    if (targets.isEmpty()) targets.append(item->index());
    const int count = targets.size();

    QMenu* menu = createStyledMenu();
    // Entries that are not offered stay null. As chosen is tested for null before the comparisons,
    // a null entry cannot match by accident.
    QAction* load = nullptr;
    QAction* rename = nullptr;
    QAction* config = nullptr;
    QAction* overlay = nullptr;
    QAction* replace = nullptr;
    QAction* remove = nullptr;
    QAction* toRoot = nullptr;
    // Ties each folder entry to its node, so the choice is resolved by the action and not by the
    // folder's text.
    QMap<QAction*, QPersistentModelIndex> folderEntries;
    if (count == 1) {
        load = menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), "加载");
        rename = menu->addAction(standardIcon(QStyle::SP_FileDialogDetailedView), "重命名");
        config = menu->addAction(standardIcon(QStyle::SP_FileDialogContentsView), "设置对应配置");
        menu->addSeparator();
        overlay = menu->addAction(standardIcon(QStyle::SP_ArrowUp), "叠加到对比");
        replace = menu->addAction(standardIcon(QStyle::SP_DialogResetButton), "替换为唯一波形");
        // Only folders directly under the collection are listed. Without any folder the whole
        // submenu is left out, the way back to the root included.
        if (QStandardItem* projectItem = findProjectItem(item)) {
            QStandardItem* collection = getOrCreateCollectionNode(projectItem);
            QList<QStandardItem*> folders;
            for (int row = 0; row < collection->rowCount(); ++row)
                if (NodeTypeHelper::isDataFolder(collection->child(row))) folders.append(collection->child(row));
            if (!folders.isEmpty()) {
                QMenu* move = menu->addMenu(QIcon(":/res/data-folder.png"), "移动到目录");
                for (QStandardItem* folder : folders) folderEntries.insert(move->addAction(folder->text()), folder->index());
                move->addSeparator();
                toRoot = move->addAction("移到根目录");
            }
        }
        menu->addSeparator();
        remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除");
    } else {
        load = menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), QString("加载 (%1个)").arg(count));
        menu->addSeparator();
        remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), QString("删除 (%1个)").arg(count));
    }
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    // Turns the stored indexes back into items after the menu has closed, so the loops below work
    // on the tree as it is now.
    const QList<QStandardItem*> acting = itemsOf(targets);
    const QString projectName = projectNameOf(item);
    const QString dataId = idOf(item);
    if (chosen == load) {
        // One request goes out for each target. The empty third argument says there is no parent
        // data set; a segment's load request carries its parent's id there.
        for (QStandardItem* target : acting) emit loadDataRequested(projectNameOf(target), idOf(target), QString());
    } else if (chosen == remove && count > 1) {
        // This branch must stay ahead of the plain remove below, which would otherwise take the
        // choice and delete only the clicked data set. The whole batch goes out as one signal with
        // one list of ids.
        QString batchProject;
        QStringList ids;
        for (QStandardItem* target : acting) {
            // The first target that yields a project name decides the project for the whole batch.
            if (batchProject.isEmpty()) batchProject = projectNameOf(target);
            ids.append(idOf(target));
        }
        emit deleteDataBatchRequested(batchProject, ids);
    } else if (chosen == remove) {
        emit deleteDataRequested(projectName, dataId);
    } else if (chosen == rename) {
        renameDataSet(item);
    } else if (chosen == config) {
        emit setConfigForDataRequested(projectName, dataId);
    } else if (chosen == overlay) {
        emit overlayProjectDataRequested(projectName, dataId);
    } else if (chosen == replace) {
        emit replaceProjectDataRequested(projectName, dataId);
    } else if (chosen == toRoot) {
        fileDataSetIntoFolder(item, nullptr);
    } else if (folderEntries.contains(chosen)) {
        // The folder may have gone while the menu was open; then nothing is moved.
        if (QStandardItem* folder = itemOf(folderEntries.value(chosen))) fileDataSetIntoFolder(item, folder);
    }
}

// A null folder means the root, both for the project's record, through the empty id that idOf
// gives, and for the move in the tree. The record and the tree have to change together, and the
// save follows both.
void ResourceExplorer::fileDataSetIntoFolder(QStandardItem* item, QStandardItem* folder)
{
    Project* project = ProjectManager::instance()->getProject(projectNameOf(item));
    if (!project) return;
    project->setDataNodeFolder(idOf(item), idOf(folder));
    moveDataNodeToFolder(item, folder);
    saveProjects();
}

// A data set takes its new name everywhere it has one: its record, the data
// set in memory (the title, the questions, the comparison's labels read it)
// and its .xcpdata file. A name another data set of the project goes by is
// refused: two data sets are never told apart by nothing. The file keeps
// its file name.
void ResourceExplorer::renameDataSet(QStandardItem* item)
{
    // Used twice: after the input box, and again after the project's record has changed, since
    // both can replace the item.
    const QPersistentModelIndex guard(item->index());
    bool ok = false;
    const QString typed = QInputDialog::getText(this, "重命名", "新名称:", QLineEdit::Normal, item->text(), &ok);
    item = itemOf(guard);
    if (!item || !ok || typed.trimmed().isEmpty() || typed.trimmed() == item->text()) return;
    const QString projectName = projectNameOf(item);
    Project* project = ProjectManager::instance()->getProject(projectName);
    const QString id = idOf(item);
    // A copy taken before anything changes. It supplies the file name that goes back into the
    // record and the old name for the log.
    const QVariantMap record = project ? dataRecord(project, id) : QVariantMap();
    if (record.isEmpty()) return;
    QString reason;
    // Unlike the import, the rename takes the name as the check returns it, even when it differs
    // from the typed one. Only an empty result is a refusal, with the cause in reason.
    const QString name = DataNameRules::checkedName(typed, &reason);
    if (name.isEmpty()) {
        QMessageBox::warning(this, "重命名", QString("名称无效：%1").arg(reason));
        return;
    }
    if (nameOfAnotherDataSet(project, id, name)) {
        QMessageBox::warning(this, "重命名", QString("工程中已有名为 \"%1\" 的数据，请使用其他名称。").arg(name));
        return;
    }
    // The data set and its file go first: when the file cannot be written the method ends with the
    // record, the tree and the saved project untouched. A data set that is not in the manager has
    // only its record renamed.
    if (XcpData* data = project->dataManager()->getData(id); data && !renameStoredDataSet(data, name)) return;
    // The project reports the change and the data nodes are rebuilt: the item goes.
    project->addDataNode(id, name, record.value("fileName").toString());
    // The item is looked up once more, because the rebuild may have removed the one used so far.
    if (QStandardItem* current = itemOf(guard)) current->setText(name);
    saveProjects();
    Logger::logInfo(QString("[ResourceExplorer] 数据已重命名: %1 -> %2 (%3)").arg(record.value("name").toString(), name, id));
    // Sent last, so receivers find the new name already in the record, in memory and in the saved
    // project.
    emit dataSetRenamed(projectName, id, name);
}

// The data set in memory and its file take the name; when the file cannot
// be written both keep the old one, and the user is told.
bool ResourceExplorer::renameStoredDataSet(XcpData* data, const QString& name)
{
    // Splits the two paths. With a name kept in the file, the change counts only once the file is
    // written; otherwise the new name in memory is enough here and the record holds it for good.
    const bool keptInFile = fileKeepsName(data);
    // The name is written with the samples: samples read before the file
    // changed on disk never go over it.
    const QString change = keptInFile && data->isFullDataLoaded() ? data->fileChangeSinceRead() : QString();
    // Empty when the file is unchanged, and also when the question does not arise: the name is not
    // kept in the file, or the samples are not in memory yet and will be read fresh below.
    if (!change.isEmpty()) {
        Logger::logError(QString("[ResourceExplorer] 数据重命名已拒绝: 数据文件在读取后已被更改（%1）: %2")
                             .arg(change, data->filePath()));
        QMessageBox::warning(this, "重命名",
                             QString("数据文件在程序读取后已被更改：%1\n%2\n\n重命名需要重写该文件，"
                                     "不会用程序中较旧的数据覆盖它。请重新打开工作区后再重命名。")
                                 .arg(change, QDir::toNativeSeparators(data->filePath())));
        return false;
    }
    // The whole file is written again: its samples must be in memory (a
    // load takes the id and name the file holds; the registry's id stays).
    const QString id = data->id();
    // The tests run from left to right and stop at the first true one: an MDF4 or CSV file is not
    // loaded, samples already in memory are not read again, and only the remaining case reads the
    // file.
    const bool loaded = !keptInFile || data->isFullDataLoaded() || data->loadFullData();
    // Put back whether or not the load succeeded, because the project's record and the tree find
    // the data set by this id.
    data->setId(id);
    // Read after the load, which may itself have changed the name, so a rollback returns to the
    // name the file holds.
    const QString oldName = data->name();
    // Noted before setName so that a rename which leaves no work for the file, or fails, does not
    // alter whether the data set counts as unsaved.
    const bool wasDirty = data->isDirty();
    data->setName(name);
    // Nothing is to be written to an MDF4 or CSV file, so the earlier dirty state is restored and
    // the rename alone does not mark the data set for saving.
    if (!keptInFile) {
        data->setDirty(wasDirty);
        return true;
    }
    // save runs only when the samples are in memory; after a failed load it is skipped, since it
    // would write the file without them.
    if (loaded && data->save()) return true;
    // The cause lies in a different place for each failure: the write error when the load had
    // worked, the load error otherwise. It is read before the rollback calls.
    const QString reason = loaded ? data->lastWriteFailure() : data->loadError();
    data->setName(oldName);
    data->setDirty(wasDirty);
    Logger::logError(QString("[ResourceExplorer] 数据重命名未能写入数据文件: %1 (%2)").arg(data->filePath(), reason));
    QMessageBox::warning(this, "重命名",
                         QString("重命名失败: 无法写入数据文件：%1\n%2").arg(reason, QDir::toNativeSeparators(data->filePath())));
    return false;
}

// ---- annotation segments ---------------------------------------------------------------------------------

void ResourceExplorer::handleEventNodeContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* load = menu->addAction(standardIcon(QStyle::SP_DialogOpenButton), "加载片段");
    QAction* rename = menu->addAction(standardIcon(QStyle::SP_FileDialogDetailedView), "重命名");
    menu->addSeparator();
    QAction* remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除片段");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    // A segment is addressed by two ids, its own and that of the data set node above it; the
    // requests below carry both.
    const QString segmentId = idOf(item);
    const QString parentId = idOf(item->parent());
    const QString projectName = projectNameOf(item);
    if (chosen == load) {
        Logger::logDebug(QString("[ResourceExplorer] 发送加载数据信号: projectName=%1, dataId=%2, parentDataId=%3")
                             .arg(projectName, segmentId, parentId));
        // The segment's id goes where a data set's id would, and the third argument names the data
        // set it belongs to.
        emit loadDataRequested(projectName, segmentId, parentId);
    } else if (chosen == rename) {
        renameAnnotationSegment(item);
    } else if (chosen == remove) {
        emit deleteAnnotationSegmentRequested(projectName, parentId, segmentId);
    }
}

// The new name is written into the data file's analysis section (a crash-safe
// rewrite); when that fails the segment keeps its old name, in memory and in
// the tree, and the user is told.
void ResourceExplorer::renameAnnotationSegment(QStandardItem* item)
{
    // The same guard as in the other renames: the input box can outlive the item.
    const QPersistentModelIndex guard(item->index());
    bool ok = false;
    const QString name = QInputDialog::getText(this, "重命名", "请输入新名称:", QLineEdit::Normal, item->text(), &ok);
    item = itemOf(guard);
    if (!item || !ok || name.isEmpty() || name == item->text()) return;
    const QString segmentId = idOf(item);
    const QString parentId = idOf(item->parent());
    Project* project = ProjectManager::instance()->getProject(projectNameOf(item));
    if (!project || parentId.isEmpty()) return;
    XcpData* data = project->dataManager()->getData(parentId);
    // Tested before the analysis section is asked for, so a data set without one is left as it is.
    if (!data || !data->hasAnalysisConfig()) return;
    AnalysisConfig* config = data->analysisConfig();
    // This is a copy, so changing its name has no effect until it is handed back through
    // updateAnnotationSegment. An empty id in it means that the section has no such segment.
    AnnotationSegment segment = config->getAnnotationSegment(segmentId);
    if (segment.id.isEmpty()) return;
    const QString oldName = segment.name;
    // Has to be read before the update, as the rollback needs to know whether there were unsaved
    // analysis changes beforehand.
    const bool wasDirty = data->isAnalysisDirty();
    segment.name = name;
    // The section in memory takes the name first, because saveAnalysisConfig writes what is in
    // memory. If the update is refused, nothing has changed and nothing is written.
    if (!config->updateAnnotationSegment(segmentId, segment)) return;
    if (!data->saveAnalysisConfig()) {
        const QString reason = data->lastWriteFailure();
        // Undoes the change by the same route, with the old name in the same copy, so the
        // segment's other values stay as they were.
        segment.name = oldName;
        config->updateAnnotationSegment(segmentId, segment);
        // The flag is cleared only if the section was clean before. If other changes were already
        // waiting to be saved, it stays set, or they would be taken for written.
        if (!wasDirty) config->setDirty(false);
        Logger::logError(QString("[ResourceExplorer] 片段重命名未能写入数据文件: %1 (%2)").arg(data->filePath(), reason));
        QMessageBox::warning(this, "错误",
                             QString("片段重命名失败: 无法写入数据文件：%1\n%2").arg(reason, QDir::toNativeSeparators(data->filePath())));
        return;
    }
    Logger::logDebug(QString("[ResourceExplorer] Renamed segment: %1 -> %2").arg(item->text(), name));
    // The tree text changes only after the file has been written, so it does not show a name that
    // the file lacks.
    item->setText(name);
    saveProjects();
}

// Data import: one recorded file (.xcpdata or CSV) copied into the project's
// data folder under a new identity, or registered in place when it already
// lies there; and external data files opened in the analysis service without
// copying. A copy is written beside its target and renamed into place only
// once it has loaded, so a failed import never touches a file already there.
#include "explorer/ResourceExplorer.h"

#include "analysiscontract/IAnalysisService.h"
#include "data/AnalysisConfig.h"
#include "data/CsvLoader.h"
#include "data/DataNameRules.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportDataDialog.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QUuid>


namespace {
// Joined to the project's folder to give the import target. The suffix below is put on the copy's
// name whatever the source was, so a CSV source also ends as a .xcpdata file.
const char* const DATA_FOLDER_NAME = "Data";
const char* const DATA_SUFFIX = ".xcpdata";
const char* const LAST_IMPORT_DIR_KEY = "ExternalData/LastImportDir";

// Turns a folder path into a key for comparing: absolute, lower case, forward slashes.
// "C:\Proj\Data" and "c:/proj/data" both give "c:/proj/data".
QString folderKey(const QString& path) { return QFileInfo(path).absoluteFilePath().toLower().replace('\\', '/'); }

// The comparison is exact and case-sensitive, so "Run" and "run" count as two names.
bool nameInUse(const QList<QVariantMap>& nodes, const QString& name)
{
    for (const QVariantMap& node : nodes)
        if (node.value("name").toString() == name) return true;
    return false;
}

// The data node that names this file (by file name) or this id; empty when none.
QVariantMap registeredNode(const QList<QVariantMap>& nodes, const QString& fileName, const QString& id)
{
    for (const QVariantMap& node : nodes) {
        // One match is enough, by file name or by id. An empty argument switches its half off;
        // otherwise a node lacking that field would match the empty string.
        if ((!fileName.isEmpty() && node.value("fileName").toString() == fileName) ||
            (!id.isEmpty() && node.value("id").toString() == id))
            return node;
    }
    return {};
}

// The text form keeps the braces, "{...}", the same shape the import looks for at the start of a
// file name when a file stores no id.
QString newDataId() { return QUuid::createUuid().toString(); }

// Why the analysis service opened no data set from a file, as far as the
// file itself tells: the user reads it, the log has the service's own words.
QString externalLoadFailure(const QString& path)
{
    // The checks run from the file's existence to its content and the first that applies is
    // reported, so a missing file is not called unreadable or empty.
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("文件不存在");
    if (!info.isReadable()) return QStringLiteral("文件无法读取");
    if (info.size() == 0) return QStringLiteral("文件为空");
    const QString suffix = info.suffix().toLower();
    // The suffix was lowered above, so "LOG.CSV" passes as csv. The format is judged by the suffix
    // alone here, not by the content.
    if (suffix != QLatin1String("xcpdata") && suffix != QLatin1String("mf4") && suffix != QLatin1String("csv"))
        return QStringLiteral("不支持的文件格式（可打开 .xcpdata、.mf4 和 .csv 文件）");
    if (suffix == QLatin1String("csv")) {
        // For CSV the loader can name its own reason, which is more exact than the general text
        // below; an empty reason falls through to that text.
        const QString refusal = CsvLoader::refusalOfFile(path);
        if (!refusal.isEmpty()) return refusal;
    }
    return QStringLiteral("文件中没有可读取的数据通道（内容不是%1格式的数据，或文件已损坏）").arg(suffix.toUpper());
}
} // namespace

// A non-null project implies that projectItem was filled in, so the dialog step can use both
// without testing them again. An empty folderId means the data root.
void ResourceExplorer::onImportData(QStandardItem* item, const QString& folderId)
{
    QStandardItem* projectItem = nullptr;
    if (Project* project = importTargetProject(item, &projectItem))
        importDataWithDialog(projectItem, project, folderId);
}

// The gate before an import: it returns a project only when the item lies under a project node,
// the manager knows that project and no DAQ is running. The caller must go by the return value,
// since *projectItem can be set even when null is returned.
Project* ResourceExplorer::importTargetProject(QStandardItem* item, QStandardItem** projectItem)
{
    if (!item) return nullptr;
    *projectItem = findProjectItem(item);
    if (!*projectItem) {
        QMessageBox::warning(this, "警告", "无法确定所属工程");
        return nullptr;
    }
    // The project node's text serves as the lookup key, so it has to stay equal to the project's
    // name.
    Project* project = ProjectManager::instance()->getProject((*projectItem)->text());
    if (!project) {
        QMessageBox::warning(this, "警告", "无法获取工程信息");
        return nullptr;
    }
    // Without a session nothing acquires.
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->isDaqRunning()) {
        QMessageBox::warning(this, "警告", "DAQ正在运行，无法导入数据\n请先停止DAQ");
        return nullptr;
    }
    return project;
}

// Runs in a fixed order: ask, settle the name, copy to a temporary file, load it, rename it into
// place, then register, build the tree nodes and save. Up to addData neither the project's records
// nor the tree have changed, so each earlier return has only the loaded object and the temporary
// copy to clean up.
void ResourceExplorer::importDataWithDialog(QStandardItem* projectItem, Project* project, const QString& folderId)
{
    // The dialog runs its own event loop, in which the tree can be rebuilt and the project closed.
    // A persistent index turns invalid when its row goes, where the raw item pointer would dangle;
    // the name serves to fetch the project again.
    const QPersistentModelIndex projectIndex(projectItem->index());
    const QString projectName = project->name();
    ImportDataDialog dialog(project, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString sourcePath = dialog.selectedFilePath();
    QString dataName = dialog.importedDataName();
    const QList<VariableMatchInfo> matches = dialog.variableMatchInfos();
    const bool addMissing = dialog.addMissingVariables();
    const bool historyColors = dialog.useHistoryColors();
    if (sourcePath.isEmpty() || dataName.isEmpty()) return;
    if (dialog.dataType() != XcpDataType::Main) {
        QMessageBox::warning(this, "不支持的数据类型",
                             "导入功能仅支持主波形数据。\n事件数据会随其父主波形数据一起自动导入。");
        return;
    }
    project = ProjectManager::instance()->getProject(projectName); // the dialog ran an event loop
    if (!project || !itemOf(projectIndex)) return;

    // Kept as typed, because dataName may be changed below and the closing message tells the user
    // when the two differ.
    const QString typedName = dataName;
    const QList<QVariantMap> nodes = project->dataNodes();
    if (nameInUse(nodes, dataName)) {
        const QString original = dataName;
        // The number is put on the typed name each time, not on the last try: with "Run" and
        // "Run_1" taken, n=1 gives "Run_1", still in use, and n=2 gives "Run_2".
        for (int n = 1; nameInUse(nodes, dataName); ++n) dataName = QString("%1_%2").arg(original).arg(n);
        Logger::logInfo(QString("[ResourceExplorer] Data name exists, use alias: %1 -> %2").arg(original, dataName));
    }

    const QString dataDir = QDir(project->projectDir()).filePath(DATA_FOLDER_NAME);
    const QFileInfo source(sourcePath);
    // Only the folder that directly holds the file is compared, so a file in a subfolder of the
    // data folder is copied like one from outside.
    const bool inProject = folderKey(source.absolutePath()) == folderKey(dataDir);
    Logger::logDebug(QString("[ResourceExplorer] Import check: target=%1, source=%2, isAlreadyInProject=%3")
                         .arg(QFileInfo(dataDir).absoluteFilePath(), source.absolutePath())
                         .arg(inProject ? 1 : 0));
    // These values suit a file registered in place. The copying branch replaces them, and copyPath
    // staying empty is what later steps read as "nothing was copied".
    QString fileName = source.fileName();
    QString targetPath = source.absoluteFilePath();
    QString dataId;
    QString copyPath; // the copy before it is renamed into place
    userfile::Result copied;
    userfile::Leave targetLeave = userfile::Leave::newFile(); // a file at the target stays unless the user says yes
    if (inProject) {
        Logger::logInfo(QString("[ResourceExplorer] File already in project data directory: %1").arg(targetPath));
    } else {
        // The name becomes the file's name: nothing in it may lead elsewhere.
        QString reason;
        // The name must come back from the check unchanged. One that the rules would alter is
        // refused here, not quietly replaced, so the file does not get a name the user has not
        // seen.
        if (DataNameRules::checkedName(dataName, &reason) != dataName) {
            QMessageBox::warning(this, "警告", QString("名称无效：%1").arg(reason.isEmpty() ? dataName : reason));
            return;
        }
        // Made before the copy, because the new id is written into the copied file.
        dataId = newDataId();
        QDir().mkpath(dataDir);
        // Both probes look at the source before the user is asked about overwriting, so a file
        // that cannot be imported ends here without that question.
        if (!XcpData::isV3Format(sourcePath) && !XcpData::isCsvFormat(sourcePath)) {
            QMessageBox::critical(this, "格式错误", "不支持的数据文件格式。\n该文件可能是旧版本格式或已损坏。");
            return;
        }
        targetPath = QDir(dataDir).filePath(dataName + DATA_SUFFIX);
        if (QFileInfo::exists(targetPath)) {
            // Three outcomes: Yes replaces the file, No keeps it and looks for a free name, and
            // anything else, such as closing the box, ends the import before a byte is copied.
            const auto answer = QMessageBox::question(
                this, "文件已存在",
                QString("目标位置已存在同名文件：%1\n\n是否覆盖？").arg(QFileInfo(targetPath).fileName()),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
            if (answer != QMessageBox::Yes && answer != QMessageBox::No) return;
            // The question ran an event loop as well, so the project is fetched again and its node
            // checked again before either is used.
            project = ProjectManager::instance()->getProject(projectName);
            if (!project || !itemOf(projectIndex)) return;
            if (answer == QMessageBox::Yes) {
                // Another data set's file is never replaced.
                const QVariantMap owner =
                    registeredNode(project->dataNodes(), QFileInfo(targetPath).fileName(), QString());
                // The owner is searched by file name only, in records read after the question,
                // since the list taken earlier may be out of date by now.
                if (!owner.isEmpty()) {
                    QMessageBox::warning(
                        this, "无法覆盖",
                        QString("目标文件属于工程中的数据 \"%1\"，不能覆盖。").arg(owner.value("name").toString()));
                    return;
                }
                targetLeave = userfile::Leave::confirmed();
            } else {
                const QString base = dataName;
                // Here the files on disk decide, not the records: with "Run.xcpdata" and
                // "Run_1.xcpdata" present the loop stops at "Run_2.xcpdata". The data name moves
                // along with the file name so that the two stay equal.
                for (int n = 1; QFileInfo::exists(targetPath); ++n) {
                    dataName = QString("%1_%2").arg(base).arg(n);
                    targetPath = QDir(dataDir).filePath(dataName + DATA_SUFFIX);
                }
            }
        }
        fileName = QFileInfo(targetPath).fileName();
        // The copy lies in the target's own folder, so the later rename stays within one volume.
        // The random part keeps it apart from leftovers and from other imports of the same name.
        copyPath = targetPath + "." + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp";
        // The result in copied is needed beyond this test: its stamp is handed on when the copy is
        // renamed or removed.
        if (!XcpData::copyWithNewIdentity(sourcePath, copyPath, dataId, dataName, historyColors, QString(), &copied)) {
            QMessageBox::critical(this, "错误", QString("复制数据文件失败：%1").arg(copied.describe()));
            return;
        }
    }
    // The copy is this import's own file until it is in place.
    auto dropCopy = [&copyPath, &copied] {
        // Both variables are captured by reference, so the lambda uses the values they have when
        // it is called. For a file registered in place it does nothing, which keeps the user's own
        // file from being deleted.
        if (!copyPath.isEmpty()) userfile::remove(copyPath, userfile::Leave::document(copied.stamp));
    };

    // The project's data manager becomes its only owner (no Qt parent that would delete it too).
    auto* data = new XcpData(project, nullptr);
    if (!data->load(copyPath.isEmpty() ? targetPath : copyPath)) {
        // Until addData hands the object over, each early return has to delete it here by hand.
        delete data;
        dropCopy();
        QMessageBox::critical(this, "错误", "加载导入的数据失败");
        return;
    }
    if (inProject) {
        // A file of the data folder keeps its own identity: the id and name it stores.
        dataId = data->id();
        if (!data->name().isEmpty()) {
            dataName = data->name();
            Logger::logInfo(QString("[ResourceExplorer] Using original name from file: %1").arg(dataName));
        } else {
            Logger::logWarning(
                QString("[ResourceExplorer] File metadata name is empty, using dialog name: %1").arg(dataName));
        }
        if (dataId.isEmpty()) {
            // Takes the id from a file name such as "{1234}_Run.xcpdata": "}_" is found at 5 and
            // left(6) gives "{1234}". Without that pattern indexOf gives -1 and a new id is made.
            const int brace = fileName.indexOf("}_");
            dataId = brace >= 1 ? fileName.left(brace + 1) : newDataId();
            data->setId(dataId);
        }
        // The same file name or the same id is enough to count as already imported, so a renamed
        // duplicate of a registered file in this folder is caught by its id.
        const QVariantMap existing = registeredNode(nodes, fileName, dataId);
        if (!existing.isEmpty()) {
            delete data;
            Logger::logInfo(QString("[ResourceExplorer] Data already imported: %1 (file=%2, id=%3)")
                                .arg(dataName, fileName, dataId));
            QMessageBox::information(
                this, "提示",
                QString("该数据已在工程中，无需重复导入。\n\n数据名称: %1").arg(existing.value("name").toString()));
            return;
        }
    }
    if (!copyPath.isEmpty()) {
        // The rename gets the user's answer as targetLeave. Without a Yes it remains newFile, so a
        // file that turned up at the target after the check above is kept and the import fails
        // instead.
        const userfile::Result placed =
            userfile::rename(copyPath, targetPath, userfile::Leave::document(copied.stamp), targetLeave);
        if (!placed.ok()) {
            delete data;
            dropCopy();
            QMessageBox::critical(this, "错误", QString("复制数据文件失败：%1").arg(placed.describe()));
            return;
        }
        // The object was loaded from the temporary name, which is gone after the rename; later
        // saves would otherwise go to that path.
        data->setFilePath(targetPath);
    }
    // Taken from the loaded object, so that the manager, the project's record and the tree node
    // all use one id.
    dataId = data->id();
    // Ownership passes to the manager here. It comes before the record, so the data set can
    // already be found by its id when the record appears.
    project->dataManager()->addData(data);
    Logger::logInfo(QString("[ResourceExplorer] Import: Adding data node - id=%1, name=%2, file=%3")
                        .arg(dataId, dataName, fileName));
    project->addDataNode(dataId, dataName, fileName);
    Logger::logInfo(QString("[ResourceExplorer] Import: Data node added, project dataNodes count=%1")
                        .arg(project->dataNodes().size()));
    Logger::logDebug(
        QString("[onImportData] Adding data node: project=%1, name=%2, id=%3").arg(projectName, dataName, dataId));

    addDataNode(projectName, dataName, dataId, QString());
    // Looked up again by name, since the item passed in may have been replaced while the dialogs
    // ran.
    QStandardItem* collection = getOrCreateCollectionNode(findProjectItem(projectName));
    QStandardItem* dataItem = findDataItemById(collection, dataId);
    Logger::logDebug(QString("[onImportData] dataItem=%1, collectionNode=%2")
                         .arg(dataItem ? "found" : "null", collection ? "found" : "null"));
    int segments = 0;
    if (dataItem) {
        const XcpData* constData = data;
        if (data->hasAnalysisConfig() && constData->analysisConfig()) {
            for (const AnnotationSegment& segment : constData->analysisConfig()->getAllAnnotationSegments()) {
                if (findDataItemByIdRecursive(dataItem, segment.id, false)) continue; // the rebuild listed it
                QStandardItem* node = NodeTypeHelper::createNode(segment.name, NodeType::AnnotationSegment);
                // The segment menu reads the id from this role, and takes the data set's id from
                // the parent node, so segment nodes have to hang directly under their data set.
                node->setData(segment.id, ItemRole::Id);
                node->setEditable(false);
                dataItem->appendRow(node);
            }
            segments = constData->analysisConfig()->getAllAnnotationSegments().size();
        }
        // The folder is recorded in the project first. If the tree has no node for it, the data
        // set stays at the root of the tree while the record still names the folder.
        if (!folderId.isEmpty()) {
            project->setDataNodeFolder(dataId, folderId);
            if (QStandardItem* folder = findFolderNode(collection, folderId)) {
                moveDataNodeToFolder(dataItem, folder);
                m_treeView->expand(folder->index());
            }
        }
    }
    // Saved before the watch window is touched: the variables added below are temporary and have
    // no part in the project.
    saveProjects();

    QList<QVariantMap> missing;
    int matched = 0;
    // Splits the dialog's list: of 10 entries with 7 matched, matched becomes 7 and missing gets 3
    // maps. The keys "name", "color" and "visible" are read again in addMissingWatchVariables.
    for (const VariableMatchInfo& match : matches) {
        if (match.matched) {
            ++matched;
        } else {
            missing.append(
                {{"name", match.historyVariable}, {"color", match.historyColor}, {"visible", match.historyVisible}});
        }
    }
    if (addMissing) addMissingWatchVariables(missing, historyColors);
    // The copy is in the data folder under its name (or the file was there).
    QString text = done::say(done::Claim::DataImported, done::Heard::Confirmed,
                             {dataName, QString::number(matched), QString::number(missing.size())});
    if (segments > 0) text += QString("\n\n同时导入 %1 个关联的事件数据").arg(segments);
    // A name in use is never taken over: the name the data set got is said.
    if (!inProject && dataName != typedName)
        text += "\n\n" + done::say(done::Claim::DataImportedUnderName, done::Heard::Confirmed, {typedName, dataName});
    QMessageBox::information(this, "导入数据", text);
}

void ResourceExplorer::addMissingWatchVariables(const QList<QVariantMap>& missing, bool useHistoryColors)
{
    if (!m_watchWindow || missing.isEmpty()) return;
    QList<QColor> used;
    for (const QVariantMap& entry : m_watchWindow->getAllVariables()) used.append(entry.value("color").value<QColor>());
    for (const QVariantMap& entry : missing) {
        const QString name = entry.value("name").toString();
        const QColor color = useHistoryColors ? entry.value("color").value<QColor>()
                                              : WatchWindow::getNextAvailableColor(used, QColor());
        // As the dialog's box says: shown now, never stored in the project.
        m_watchWindow->addTemporaryVariable(name, QString(), "unknown");
        used.append(color);
        // The index is asked for after the variable was added; a negative one means the window
        // does not list it, and the visible flag is then dropped.
        const int index = m_watchWindow->getVariableIndex(name);
        if (index >= 0) m_watchWindow->setVariableSelected(index, entry.value("visible").toBool());
    }
}

void ResourceExplorer::onImportExternalData(QStandardItem* item, const QString& folderId)
{
    if (!item) return;
    // The id role of this item is used as the project's name, so callers must pass the root node
    // of the external data, not a folder in it.
    const QString projectName = item->data(ItemRole::Id).toString();
    QSettings settings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings"));
    const QStringList files = QFileDialog::getOpenFileNames(
        this, "选择外部数据文件", settings.value(LAST_IMPORT_DIR_KEY, ProjectManager::instance()->fileDialogFolder()).toString(),
        "数据文件 (*.xcpdata *.mf4 *.csv);;XCP 数据 (*.xcpdata);;MDF4 数据 (*.mf4);;CSV 数据 (*.csv);;所有文件 (*.*)");
    if (files.isEmpty()) return;
    // Stored as soon as files are chosen, so the next dialog opens there even if none of them
    // loads. A cancelled dialog leaves the old folder in place.
    settings.setValue(LAST_IMPORT_DIR_KEY, QFileInfo(files.first()).absolutePath());
    if (!m_analysisService) {
        Logger::logWarning("ResourceExplorer::onImportExternalData: analysis service unavailable");
        return;
    }
    int opened = 0;
    QStringList failures;
    for (const QString& path : files) {
        // An empty id in the handle is the sign of failure. The loop then goes on, so one bad file
        // does not keep the others from opening; the failures are shown together at the end.
        const TDataHandle handle = m_analysisService->loadData(path, TLoadOptions());
        if (handle.id.isEmpty()) {
            Logger::logWarning("ResourceExplorer: " + done::say(done::Claim::ExternalDataOpened, done::Heard::Refused, {path}));
            failures << QString("%1：%2").arg(QFileInfo(path).fileName(), externalLoadFailure(path));
            continue;
        }
        ++opened;
        // The record links the service's handle id to the path and the chosen folder; the file
        // itself stays where it is.
        if (Project* project = ProjectManager::instance()->getProject(projectName))
            project->addExternalDataEntry(handle.id, path, folderId);
        Logger::logInfo("ResourceExplorer: "
                        + done::say(done::Claim::ExternalDataOpened, done::Heard::Confirmed, {path, handle.id}));
    }
    // The tree is refreshed once after the loop, and only when at least one file opened.
    if (opened > 0) refreshExternalDataNodes(projectName);
    if (!failures.isEmpty())
        QMessageBox::warning(this, "导入外部数据失败",
                             QString("以下文件未能作为外部数据打开：\n%1").arg(failures.join('\n')));
}

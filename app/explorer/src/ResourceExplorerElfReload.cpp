// Whether a loaded ELF file still matches the current project's record of
// it, recording it again, reloading it in place, and its properties.
#include "explorer/ResourceExplorer.h"

#include "explorer/NodeTypeHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/BuildIdReader.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/SuperVarManager.h"
#include "elfreader/elfreader.h"

#include "InfoDialog.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QMessageBox>
#include <QStandardItem>

namespace {

const int PROPERTIES_MIN_WIDTH = 480;

// The project's record of this very file: the one made for its path, else a
// record of its name from before records carried a path. A record of a file
// of the same name in another folder is not this file's.
const TElfFileReference* referenceFor(const QList<TElfFileReference>& references, const QString& path)
{
    // The result points into the list passed in, so the caller must keep that list alive while
    // using it; null means there is no record.
    const QFileInfo file(path);
    for (const TElfFileReference& ref : references) {
        if (!ref.originalPath.isEmpty() && QFileInfo(ref.originalPath).absoluteFilePath() == file.absoluteFilePath())
            return &ref;
    }
    // A second pass, so that a record with the right path wins even when one without a path stands
    // earlier in the list.
    for (const TElfFileReference& ref : references) {
        if (ref.originalPath.isEmpty() && ref.fileName == file.fileName()) return &ref;
    }
    return nullptr;
}

QString isoText(const QDateTime& time) { return time.toString(Qt::ISODate); }

} // namespace

// A file is stale when its size or its content (MD5) differs from the
// project's record. The modification time alone decides nothing: it changes
// with every copy or checkout, and the record keeps it in whole seconds.
bool ResourceExplorer::checkElfFreshness(const QString& path)
{
    const QFileInfo file(path);
    // True means that there is no reason to reload. A missing file, no current project and no
    // record all end this way, so true does not prove that the contents were compared.
    if (!file.exists()) return true;
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) return true;
    // Kept in a local variable because ref points into it until the end of the method.
    const QList<TElfFileReference> references = project->elfFileReferences();
    const TElfFileReference* ref = referenceFor(references, path);
    if (!ref) return true;
    const QString fileName = file.fileName();
    // Without a checksum or a valid time there is nothing to compare with; the caller is expected
    // to write a full record after loading.
    if (ref->checksum.isEmpty() || !ref->lastModified.isValid()) {
        Logger::logInfo(QString("[Freshness] ELF %1 首次加载（无历史记录），将写入当前 mtime/MD5").arg(fileName));
        return true;
    }
    // Compared in whole seconds, as the record stores them, and used just to choose the log text.
    const bool sameTime = ref->lastModified.toSecsSinceEpoch() == file.lastModified().toSecsSinceEpoch();
    // The cheap test comes first: a recorded 1000 bytes against 1200 on disk is stale without
    // reading the file. A recorded size of 0 counts as unknown and leaves the decision to the
    // checksum.
    if (ref->fileSize > 0 && ref->fileSize != file.size()) {
        Logger::logWarning(QString("[Freshness] ELF %1 已变更（大小: %2 → %3, mtime: %4 → %5）")
                               .arg(fileName)
                               .arg(ref->fileSize)
                               .arg(file.size())
                               .arg(isoText(ref->lastModified), isoText(file.lastModified())));
        return false;
    }
    // Catches a rebuild that happens to have the same size. It needs the contents of the file, so
    // it runs after the shorter tests.
    if (Project::calculateElfChecksum(path) != ref->checksum) {
        if (sameTime) Logger::logWarning(QString("[Freshness] ELF %1 MD5 不一致（mtime 相同，内容已变化）").arg(fileName));
        else
            Logger::logWarning(QString("[Freshness] ELF %1 已变更（mtime: %2 → %3）")
                                   .arg(fileName, isoText(ref->lastModified), isoText(file.lastModified())));
        return false;
    }
    if (!sameTime)
        Logger::logDebug(QString("[Freshness] ELF %1 仅修改时间变化（%2 → %3），内容未变")
                             .arg(fileName, isoText(ref->lastModified), isoText(file.lastModified())));
    return true;
}

// Builds a full record from the file on disk and hands it to the current project. Call it after
// the freshness check and the load, since from then on the file is compared with this state.
void ResourceExplorer::updateElfFileReference(const QString& path)
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) return;
    const QFileInfo file(path);
    TElfFileReference ref;
    ref.fileName = file.fileName();
    ref.originalPath = file.absoluteFilePath();
    ref.fileSize = file.size();
    ref.lastModified = file.lastModified();
    ref.checksum = Project::calculateElfChecksum(path);
    ref.version = TElfFileReference::CURRENT_VERSION;
    const TElfFileReference sidecar = BuildIdReader::readSidecar(path);
    // Both fields must be present for the side file to count; otherwise the build id, hash and
    // build time of the new record keep their defaults.
    if (!sidecar.fileName.isEmpty() && !sidecar.buildId.isEmpty()) {
        ref.buildId = sidecar.buildId;
        ref.gitHash = sidecar.gitHash;
        ref.buildTime = sidecar.buildTime;
        Logger::logInfo(QString("[Freshness] ELF %1 buildId: %2").arg(ref.fileName, ref.buildId));
    } else {
        Logger::logDebug(QString("[Freshness] ELF %1 无 sidecar 文件").arg(ref.fileName));
    }
    project->addElfFileReference(ref);
    // Just marks the project as changed; nothing is written to disk here.
    project->markModified();
    Logger::logDebug(QString("[Freshness] 已更新 ELF 引用 %1: mtime=%2, md5=%3")
                         .arg(ref.fileName, isoText(ref.lastModified), ref.checksum.left(8)));
}

// Parses the file again under the same tree node while the variables registered from it survive.
// The registry keeps them as invalid during the unload, gets the new tree afterwards, and drops
// those that could not be restored.
void ResourceExplorer::reloadElfFileForItem(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    Logger::logInfo(QString("[ResourceExplorer] Reloading ELF file: %1").arg(path));
    SuperVarManager* registry = SuperVarManager::instance();
    // Sent while the old parse is still alive, so listeners can let go of its nodes in time.
    emit registry->elfFileReloading(path);
    // With true the registered variables are marked invalid instead of removed; with false there
    // would be nothing left to restore below. It also clears the entry that would make
    // loadElfFileForItem return at once.
    unloadElfFile(path, true);
    item->setData(false, ItemRole::State);
    item->removeRows(0, item->rowCount());
    loadElfFileForItem(item);
    // Looks for the entry because loading reports no result; it is there only if the new file was
    // accepted.
    const auto loaded = m_loadedElfs.constFind(path);
    if (loaded != m_loadedElfs.constEnd()) {
        // Restoring has to come first: the next call removes whatever is still unrestored, which
        // before this would be all of the file's variables.
        registry->restoreVarsForElfFile(path, loaded->dwarfInfo);
        registry->removeUnrestoredVarsForElfFile(path);
        // The registry now holds the survivors with their new nodes: bind the tree to them.
        rebindAllProjectVariables();
        refreshAllProjectVariableAddresses();
    } else {
        // The new file did not load: what the registry kept can no longer be restored.
        registry->removeUnrestoredVarsForElfFile(path);
    }
    // Sent after a failed load too, so that each elfFileReloading is followed by its counterpart.
    emit registry->elfFileReloaded(path);
    Logger::logInfo(QString("[ResourceExplorer] ELF file reloaded: %1").arg(path));
}

// Returns true when a reload was carried out and the user informed, false when the file is
// unchanged or has no node in the tree.
bool ResourceExplorer::checkAndReloadElf(const QString& path)
{
    if (path.isEmpty() || checkElfFreshness(path)) return false;
    QStandardItem* node = findElfFileItem(path);
    if (!node) {
        Logger::logWarning(QString("[Freshness] 未找到 ELF 树节点，无法重载: %1").arg(path));
        return false;
    }
    const QString fileName = QFileInfo(path).fileName();
    Logger::logInfo(QString("[Freshness] 自动重载 ELF %1 以匹配新固件").arg(fileName));
    reloadElfFileForItem(node);
    // Without a new record the next check would find the same difference and reload again.
    updateElfFileReference(path);
    QMessageBox::information(this, "ELF 已自动重载",
                             QString("检测到 ELF 文件 %1 已变更，已自动重载以匹配新烧录的固件。\n"
                                     "变量地址已刷新，请重新连接设备获取最新数据。")
                                 .arg(fileName));
    return true;
}

void ResourceExplorer::showElfFileProperties(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    // The entry in m_loadedElfs decides here, not the State of the item, because the parser is
    // taken from it.
    const auto loaded = m_loadedElfs.constFind(path);
    if (loaded == m_loadedElfs.constEnd()) {
        QMessageBox::warning(this, "提示", "ELF文件尚未加载，无法查看属性");
        return;
    }
    _TDwarfInfo* tree = loaded->parser ? loaded->parser->getDwarfInfo() : nullptr;
    const QFileInfo file(path);

    InfoDialog dialog(this, "ELF文件属性", PROPERTIES_MIN_WIDTH);
    QFormLayout* fileForm = dialog.addGroup("文件信息");
    InfoDialog::addRow(fileForm, "文件名", file.fileName());
    InfoDialog::addRow(fileForm, "文件路径", file.absoluteFilePath());
    // Divided by 1024.0 to keep the fraction: 1536 bytes are shown as "1.50 KB".
    InfoDialog::addRow(fileForm, "文件大小", QString("%1 KB").arg(file.size() / 1024.0, 0, 'f', 2));
    InfoDialog::addRow(fileForm, "修改时间", file.lastModified().toString("yyyy-MM-dd hh:mm:ss"));
    // Without a tree the dialog still opens, with the file group alone.
    if (tree) {
        int globals = 0;
        for (_TVarNode* node = tree->pVarList; node; node = node->next) {
            // Counts the nodes at level 0 in the reader's list. The total shown below it is the
            // reader's own varCount, so the two numbers may differ.
            if (node->level == 0) ++globals;
        }
        QFormLayout* variableForm = dialog.addGroup("变量信息");
        InfoDialog::addRow(variableForm, "包含变量数量", QString::number(globals));
        InfoDialog::addRow(variableForm, "变量总数", QString::number(tree->varCount));
        InfoDialog::addRow(variableForm, "类型总数", QString::number(tree->typeCount));
    }
    dialog.addCloseButton();
    dialog.exec();
}

// Source data: .xcpdata files recorded by another project of the workspace
// (the project that acquired them), copied into this project's data folder
// as data sets of their own and recorded with where they came from;
// optionally that project's hardware link, variable bindings and ELF
// references come along. A copy is written beside its target and renamed
// into place only once it has loaded, and never replaces a file already there.
#include "explorer/ResourceExplorer.h"

#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportSourceDataDialog.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUuid>


namespace {

const char* const DATA_FOLDER_NAME = "Data";
const char* const SOURCE_TYPE_OTHER_PROJECT = "other_project";

bool nameInUse(const QList<QVariantMap>& nodes, const QString& name)
{
    for (const QVariantMap& node : nodes)
        if (node.value("name").toString() == name) return true;
    return false;
}

// The file's own name in the data folder, or "<base>_<n>.<suffix>" with the
// first n whose file does not exist yet.
QString freeTargetPath(const QDir& folder, const QString& fileName)
{
    const QFileInfo info(fileName);
    QString path = folder.filePath(fileName);
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = folder.filePath(QString("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    return path;
}

} // namespace

void ResourceExplorer::onImportSourceDataFromDaqProjects(QStandardItem* item)
{
    QStandardItem* projectItem = nullptr;
    Project* project = importTargetProject(item, &projectItem);
    if (!project) return;
    const QString projectName = project->name();
    QList<Project*> others;
    for (Project* other : ProjectManager::instance()->allProjects())
        if (other && other != project) others.append(other);
    if (others.isEmpty()) {
        QMessageBox::information(this, "导入源数据", "工作区中没有其他工程可提供源数据");
        return;
    }
    ImportSourceDataDialog dialog(others, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString sourceName = dialog.selectedDaqProjectName();
    const QStringList files = dialog.selectedDataFiles();
    const bool copyProperties = dialog.copyConfigAndBindings();
    // The dialog ran an event loop: both projects are looked up again.
    project = ProjectManager::instance()->getProject(projectName);
    Project* source = ProjectManager::instance()->getProject(sourceName);
    if (!project || !source || source == project || files.isEmpty()) return;

    const QDir sourceFolder(QDir(source->projectDir()).filePath(DATA_FOLDER_NAME));
    const QDir ownFolder(QDir(project->projectDir()).filePath(DATA_FOLDER_NAME));
    const QString sourceCanonical = QFileInfo(sourceFolder.path()).canonicalFilePath();
    if (!sourceCanonical.isEmpty() && sourceCanonical == QFileInfo(ownFolder.path()).canonicalFilePath()) {
        // Two projects in one folder share their data folder: nothing to copy.
        QMessageBox::information(this, "导入源数据", QString("工程 \"%1\" 与当前工程共用数据目录，其数据已在本工程中").arg(sourceName));
        return;
    }
    int copied = 0;
    QStringList failed;
    for (const QString& fileName : files) {
        // A name from the list is a plain file name of that folder, nothing else.
        if (fileName.contains('/') || fileName.contains('\\') || fileName == "." || fileName == "..") continue;
        if (importSourceDataFile(project, source->name(), sourceFolder.filePath(fileName), dialog.extractDisplayName(fileName)))
            ++copied;
        else
            failed << fileName;
    }
    if (copied > 0 && copyProperties) project->copyPropertiesFromOtherProject(source);
    saveProjects();
    Logger::logInfo("[ResourceExplorer] "
                    + done::say(done::Claim::SourceDataImported, done::Heard::Confirmed,
                                {projectName, sourceName, QString::number(copied), QString::number(failed.size())}));
    QString text = QString("已从工程 \"%1\" 导入 %2 个源数据文件").arg(sourceName).arg(copied);
    if (copied > 0 && copyProperties) text += "\n已同时拷贝硬件配置和变量绑定";
    if (!failed.isEmpty()) {
        text += QString("\n\n以下文件未能导入（格式不支持或无法复制）:\n%1").arg(failed.join('\n'));
        QMessageBox::warning(this, "导入源数据", text);
        return;
    }
    QMessageBox::information(this, "导入源数据", text);
}

bool ResourceExplorer::importSourceDataFile(Project* project, const QString& sourceProject, const QString& sourcePath,
                                            const QString& displayName)
{
    if (!XcpData::isV3Format(sourcePath)) {
        Logger::logWarning(QString("[ResourceExplorer] 源数据格式不支持: %1").arg(sourcePath));
        return false;
    }
    QString dataName = displayName;
    const QList<QVariantMap> nodes = project->dataNodes();
    for (int n = 1; nameInUse(nodes, dataName); ++n) dataName = QString("%1_%2").arg(displayName).arg(n);
    const QDir dataDir(QDir(project->projectDir()).filePath(DATA_FOLDER_NAME));
    QDir().mkpath(dataDir.path());
    const QString targetPath = freeTargetPath(dataDir, QFileInfo(sourcePath).fileName());
    const QString copyPath = targetPath + "." + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp";
    const QString dataId = QUuid::createUuid().toString();
    userfile::Result copied;
    if (!XcpData::copyWithNewIdentity(sourcePath, copyPath, dataId, dataName, true, QString(), &copied)) {
        Logger::logWarning(QString("[ResourceExplorer] 源数据复制失败: %1 (%2)").arg(sourcePath, copied.describe()));
        return false;
    }
    // The copy is this import's own file until it takes a free name of the
    // data folder (never one a file has taken meanwhile).
    auto* data = new XcpData(project, nullptr);
    const bool loaded = data->load(copyPath);
    const userfile::Result placed =
        loaded ? userfile::rename(copyPath, targetPath, userfile::Leave::document(copied.stamp), userfile::Leave::newFile())
               : userfile::Result();
    if (!placed.ok()) {
        delete data;
        userfile::remove(copyPath, userfile::Leave::document(copied.stamp));
        Logger::logWarning(QString("[ResourceExplorer] 源数据加载失败: %1 (%2)")
                               .arg(sourcePath, loaded ? placed.describe() : QStringLiteral("无法读取副本")));
        return false;
    }
    data->setFilePath(targetPath);
    const QString fileName = QFileInfo(targetPath).fileName();
    project->dataManager()->addData(data);
    project->addDataNode(dataId, dataName, fileName);
    SourceDataInfo info;
    info.dataId = dataId;
    info.displayName = dataName;
    info.fileName = fileName;
    info.filePath = targetPath;
    info.originalPath = sourcePath;
    info.sourceType = SOURCE_TYPE_OTHER_PROJECT;
    info.sourceProject = sourceProject;
    info.importedAt = QDateTime::currentDateTime();
    project->addSourceData(info);
    addDataNode(project->name(), dataName, dataId, QString());
    Logger::logInfo(QString("[ResourceExplorer] 源数据已导入: %1 -> %2 (id=%3)").arg(sourcePath, targetPath, dataId));
    return true;
}

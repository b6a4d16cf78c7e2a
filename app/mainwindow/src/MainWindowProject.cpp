// Opening, creating and saving projects. Projects are loaded into the
// running workspace; a project opened without one gets the workspace named
// after it beside its file.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "startup/CreateDialog.h"
#include "waveform/WaveformWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

namespace {

// Turns a path the user picked, or one handed in by a caller, into a loaded project, and covers
// creating and saving one. The open command settles the unsaved-data question and the choice of
// file first, then joins the route other callers enter directly: check the file, make sure a
// workspace is open, load, then refresh tree, selector and recent list. Creating hands name and
// folder to the resource explorer, while saving first moves the variable table into the project
// and then writes it. The last-used folder lives in QSettings, apart from the recent lists in
// ConfigManager.
const QString kProjectSuffix = QStringLiteral("project");
const QString kLastProjectFolderKey = QStringLiteral("Project/LastOpenPath");

// The scope of the last-used folders.
QSettings lastFolderSettings() { return QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings")); }

// Stores the folder without the file name: D:/cars/motor.project leaves D:/cars, where the next
// open dialog starts.
void rememberProjectFolder(const QString& projectFile)
{
    lastFolderSettings().setValue(kLastProjectFolderKey, QFileInfo(projectFile).absolutePath());
}

} // namespace

const char* const MainWindow::AUTO_PROJECT_NAME = "__kelta_test_project";
const char* const MainWindow::AUTO_PROJECT_FOLDER = "test_project";

void MainWindow::onOpenProject()
{
    if (m_autoMode) {
        logInfo(QStringLiteral("自动模式：跳过打开工程对话框"));
        return;
    }
    // Asked before the dialog appears; the call at the end therefore passes false, or the user
    // would face the same question twice.
    if (!unsavedDataCheckPasses()) return;
    QFileDialog dialog(this, QStringLiteral("打开工程"), lastFolderSettings().value(kLastProjectFolderKey).toString(),
                       QStringLiteral("工程文件 (*.project);;所有文件 (*)"));
    // AnyFile also accepts a typed name that does not exist. Such a path gets through
    // chooseProjectFile on its suffix alone and is caught by the existence check in
    // openProjectFromFilePath.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        logInfo(QStringLiteral("取消打开工程"));
        return;
    }
    const QString projectFile = chooseProjectFile(dialog.selectedFiles().constFirst());
    if (projectFile.isEmpty()) return;
    // Stored before the load, so the next dialog starts in this folder even if the project fails
    // to open.
    rememberProjectFolder(projectFile);
    openProjectFromFilePath(projectFile, false);
}

// An empty result means there is nothing to open. The refusals here have already shown a box and
// logged the reason, so the caller just returns.
QString MainWindow::chooseProjectFile(const QString& selected)
{
    const QFileInfo info(selected);
    if (!info.isDir()) {
        // suffix() takes the text after the last dot, so motor.test.project passes; the comparison
        // is case-sensitive.
        if (info.suffix() == kProjectSuffix) return selected;
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("所选文件不是有效的 .project 文件"));
        logError(QStringLiteral("打开工程失败: 请选择.project文件或包含.project的目录"));
        return QString();
    }
    const QDir folder(selected);
    // Looks in this folder only, not in subfolders; QDir::Files keeps out a directory that happens
    // to be named like a project.
    const QStringList names = folder.entryList({QStringLiteral("*.project")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("所选目录未找到 .project 文件"));
        logError(QStringLiteral("打开工程失败: 目录中未找到.project文件"));
        return QString();
    }
    return chooseOneOf(folder, names, QStringLiteral("选择工程"), QStringLiteral("请选择工程文件:"),
                       QStringLiteral("取消打开工程"));
}

// Removes entries by exact text, so the same file listed under another spelling of its path stays.
// The menu is filled from the stored list and must be rebuilt after the list is saved.
void MainWindow::forgetRecentProject(const QString& filePath)
{
    ConfigManager* config = ConfigManager::instance();
    QStringList recent = config->loadRecentProjects();
    recent.removeAll(filePath);
    config->saveRecentProjects(recent);
    updateRecentProjectsMenu();
}

bool MainWindow::openWorkspaceForProject(const QString& projectFile)
{
    const QFileInfo info(projectFile);
    // The base name ends at the first dot: motor.test.project belongs to motor.workspace.
    const QString baseName = info.fileName().section(QLatin1Char('.'), 0, 0);
    // Built on the absolute folder, so a relative project path also gives a full path:
    // D:/cars/motor.project leads to D:/cars/motor.workspace.
    const QString workspaceFile = info.absoluteDir().filePath(baseName + QStringLiteral(".workspace"));
    ProjectManager* projects = ProjectManager::instance();
    const bool opened = QFileInfo::exists(workspaceFile) ? projects->openWorkspace(workspaceFile)
                                                         : projects->newWorkspace(baseName, workspaceFile);
    if (!opened) {
        logError(QStringLiteral("打开工程失败: 无法创建或打开工作区"));
        return false;
    }
    ConfigManager* config = ConfigManager::instance();
    // Reached only once the workspace is open, so a failed attempt changes neither the remembered
    // workspace nor the recent list.
    config->saveCurrentWorkspacePath(workspaceFile);
    config->addRecentWorkspace(workspaceFile);
    config->save();
    updateRecentWorkspacesMenu();
    return true;
}

// Returns true only when the project is loaded. The path is checked before the unsaved-data
// question, so nobody is asked to save or drop samples for a file that is not there.
bool MainWindow::openProjectFromFilePath(const QString& filePath, bool checkUnsavedData)
{
    if (filePath.isEmpty()) {
        logError(QStringLiteral("打开工程失败: 路径为空"));
        return false;
    }
    if (!QFileInfo::exists(filePath)) {
        logError(QStringLiteral("打开工程失败: 文件不存在"));
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("打开工程失败"), QStringLiteral("工程文件不存在或已被移动/删除"));
        // Only a missing file leaves the recent list; one that exists but fails to load below
        // keeps its entry.
        forgetRecentProject(filePath);
        return false;
    }
    if (checkUnsavedData && !unsavedDataCheckPasses()) return false;
    ProjectManager* projects = ProjectManager::instance();
    // The workspace has to be open before loadProject; one that is already open is kept, whatever
    // the project's name.
    if (!projects->isWorkspaceOpen() && !openWorkspaceForProject(filePath)) return false;
    Project* project = projects->loadProject(filePath);
    if (!project) {
        logError(QStringLiteral("打开工程失败: 无法加载工程文件或工程已存在"));
        // The reason, a mistake in the file with its place included.
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("打开工程失败"), projects->lastError());
        return false;
    }
    // A refusal by the tree is only logged: the project is loaded by now, and the steps below
    // still select and record it.
    if (!m_resourceExplorer->addExistingProject(project)) logWarning(QStringLiteral("工程已存在于当前工作区"));
    if (projects->isWorkspaceOpen()) projects->saveWorkspace();
    // The refill keeps the project the selector already shows if it is still listed, and may
    // switch projects, which sets the tree's selection. The opened project is therefore selected
    // after it.
    updateProjectComboBox();
    m_resourceExplorer->setSelectedProject(project->name());
    ConfigManager* config = ConfigManager::instance();
    config->addRecentProject(filePath);
    config->save();
    updateRecentProjectsMenu();
    // Repeated here for callers that do not come through the open dialog, such as the recent
    // projects menu.
    rememberProjectFolder(filePath);
    logInfo(QStringLiteral("工程打开成功: %1").arg(project->name()));
    return true;
}

void MainWindow::onCreateProject()
{
    if (m_autoMode) {
        logInfo(QStringLiteral("自动模式：创建测试工程 %1").arg(QLatin1String(AUTO_PROJECT_NAME)));
        m_resourceExplorer->createProject(QString::fromLatin1(AUTO_PROJECT_NAME), QString::fromLatin1(AUTO_PROJECT_FOLDER));
        return;
    }
    ProjectManager* projects = ProjectManager::instance();
    // Suggests the folder holding the workspace file; without an open workspace the dialog gets an
    // empty default.
    const QString defaultFolder =
        projects->isWorkspaceOpen() ? QFileInfo(projects->currentWorkspacePath()).absolutePath() : QString();
    CreateDialog dialog(this, defaultFolder);
    dialog.setWindowTitle(QStringLiteral("新建采集工程"));
    // A name or folder the project cannot take is told while the dialog is open.
    dialog.setRefusal([this](const QString& name, const QString& folder) {
        return m_resourceExplorer->newProjectRefusal(name, folder);
    });
    if (dialog.exec() == QDialog::Accepted)
        m_resourceExplorer->createProject(dialog.getProjectName(), dialog.getProjectPath());
}

void MainWindow::onSaveProject()
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) {
        QMessageBox::warning(this, QStringLiteral("保存工程"), QStringLiteral("当前没有打开的工程"));
        return;
    }
    // The command tells its own failure, once, with the disk's reason.
    ++m_savesToldByCommand;
    // Must come before saveAllData, or the table's latest rows would be missing from what is
    // written.
    saveVariableTableToProject();
    const bool saved = project->saveAllData();
    // Lowered before the result is looked at, so the early return below cannot leave it raised;
    // onProjectSaveFailed shows no box while it is above zero.
    --m_savesToldByCommand;
    // Success is reported only for a project the disk took.
    if (!saved) {
        const QString text = done::say(done::Claim::ProjectSaved, done::Heard::Refused, {project->lastError()});
        logError(text);
        if (showsMessages()) QMessageBox::critical(this, QStringLiteral("保存工程"), text);
        return;
    }
    const QString text = done::say(done::Claim::ProjectSaved, done::Heard::Confirmed);
    // Measured data is offered only after the project itself was saved. With messages off nothing
    // is asked and the samples stay unsaved.
    if (showsMessages() && m_waveformWidget->hasUnsavedData()) {
        const auto answer = QMessageBox::question(this, QStringLiteral("保存工程"),
                                                  text + QStringLiteral("。是否同时保存当前采集的数据？"),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) m_waveformWidget->onSaveDataRequested();
    }
    logInfo(text);
}

void MainWindow::onCloseProject() { logInfo(QStringLiteral("关闭工程功能待实现")); }

void MainWindow::onSaveProjectAs() { logInfo(QStringLiteral("工程另存为功能待实现")); }

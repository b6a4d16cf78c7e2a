// Creating and opening workspaces. A running program never changes its
// workspace: every change goes through a restart with the new path.
#include "mainwindow/MainWindow.h"

#include "filesaving/FileSaving.h"
#include "foundation/ConfigManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "startup/NewWorkspaceDialog.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>

namespace {

const QString kWorkspaceSuffix = QStringLiteral("workspace");
const QString kWorkspaceExtension = QStringLiteral(".workspace");
const QString kBackupExtension = QStringLiteral(".bak");

// Where automatic mode saves the open workspace "as": beside it with ".bak"
// added once. A workspace that already is such a backup is saved in place, so
// repeated saves never pile up suffixes.
QString automaticBackupPath(const QString& workspacePath)
{
    if (workspacePath.endsWith(kBackupExtension + kWorkspaceExtension, Qt::CaseInsensitive)) return workspacePath;
    return workspacePath + kBackupExtension;
}

} // namespace

const char* const MainWindow::AUTO_WORKSPACE_NAME = "__kelta_test_workspace";

bool MainWindow::unsavedDataCheckPasses()
{
    // Unsaved live data go only after a save or when the user discards them.
    return !m_waveformWidget || m_waveformWidget->checkAndHandleUnsavedDaqData();
}

void MainWindow::switchWorkspaceViaRestart(const QString& workspacePath)
{
    if (workspacePath.isEmpty()) {
        logWarning(QStringLiteral("[MainWindow] switchWorkspaceViaRestart: workspacePath is empty"));
        return;
    }
    ProjectManager* projects = ProjectManager::instance();
    if (projects->isWorkspaceOpen() && projects->currentWorkspacePath() == workspacePath) {
        logInfo(QStringLiteral("[MainWindow] Already in the target workspace, skip restart"));
        return;
    }
    if (!QFileInfo::exists(workspacePath)) {
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("工作区文件不存在: %1").arg(workspacePath));
        logError(QStringLiteral("[MainWindow] Workspace file not found: %1").arg(workspacePath));
        return;
    }
    logInfo(QStringLiteral("[MainWindow] Switching workspace via restart: %1").arg(workspacePath));
    // A save that failed is told before this instance goes, as on closing:
    // the user may stay and make room for it, or go knowing what was not written.
    if (!saveBeforeLeavingWorkspace(QStringLiteral("切换工作区"))) {
        logInfo(QStringLiteral("[MainWindow] 取消切换工作区: %1").arg(workspacePath));
        return;
    }
    // The program that drives the target's recorder goes: it stops first.
    if (!stopRecorderBeforeLeaving(QStringLiteral("切换工作区"))) return;
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(workspacePath);
    config->addRecentWorkspace(workspacePath);
    config->save();

    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    if (session && session->isConnected()) {
        logInfo(QStringLiteral("[MainWindow] Disconnecting XCP before workspace switch"));
        session->disconnect_uart();
    }
    // The path is handed over as one argument, never through a shell; the
    // new instance runs in the mode this one runs in.
    QStringList arguments{QStringLiteral("--workspace"), workspacePath};
    if (m_autoMode) arguments << QStringLiteral("--auto");
    const ProcessStarter start = m_processStarter ? m_processStarter : [](const QString& program, const QStringList& args) {
        return QProcess::startDetached(program, args);
    };
    if (start(QCoreApplication::applicationFilePath(), arguments)) {
        logInfo(QStringLiteral("[MainWindow] New process started, quitting current process"));
        if (m_quitter)
            m_quitter();
        else
            QCoreApplication::quit();
        return;
    }
    if (showsMessages())
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("无法启动新进程来打开工作区: %1").arg(workspacePath));
    logError(QStringLiteral("[MainWindow] Failed to start detached process for workspace: %1").arg(workspacePath));
}

void MainWindow::onNewWorkspace()
{
    if (!unsavedDataCheckPasses()) return;
    logInfo(QStringLiteral("正在创建新工作区..."));

    QString name;
    QString folder;
    if (m_autoMode) {
        name = QString::fromLatin1(AUTO_WORKSPACE_NAME);
        folder = QDir::currentPath();
        logInfo(QStringLiteral("自动模式：直接创建测试工作区"));
    } else {
        NewWorkspaceDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted) {
            logInfo(QStringLiteral("取消创建工作区"));
            return;
        }
        name = dialog.getWorkspaceName();
        folder = dialog.getWorkspaceDir();
        if (dialog.createWorkspaceFolder()) {
            folder = folder + QDir::separator() + name;
            if (!QDir().mkpath(folder)) {
                logError(QStringLiteral("创建工作区文件夹失败: %1").arg(folder));
                QMessageBox::warning(this, QStringLiteral("创建失败"),
                                     QStringLiteral("无法创建工作区文件夹 '%1'，请检查权限。").arg(folder));
                return;
            }
        }
    }

    const QString file = folder + QDir::separator() + name + QLatin1Char('.') + kWorkspaceSuffix;
    // A workspace file there is replaced only when the user says yes to the
    // question naming it; the automatic mode never replaces one.
    userfile::Leave leave = userfile::Leave::newFile();
    if (!m_autoMode) {
        const std::optional<userfile::Leave> asked = filesaving::leaveToWrite(this, file, filesaving::Origin::Typed);
        if (!asked) {
            logInfo(QStringLiteral("取消创建工作区"));
            return;
        }
        leave = *asked;
    }

    // The workspace left closes in this process: what it holds is saved
    // first, as a switch by restart does (its current project included).
    if (ProjectManager::instance()->isWorkspaceOpen() && !saveBeforeLeavingWorkspace(QStringLiteral("新建工作区"))) {
        logInfo(QStringLiteral("取消创建工作区"));
        return;
    }
    // A recorder armed for one of its projects stops first, on the target too.
    const QString recording = armedRecorderProjectName();
    if (!recording.isEmpty()) {
        logInfo(QStringLiteral("新建工作区前停止工程 '%1' 的Recorder").arg(recording));
        if (!stopRecorderOf(recording, QStringLiteral("新建工作区"))) return;
    }
    ProjectManager* projects = ProjectManager::instance();
    if (!projects->newWorkspace(name, file, leave)) {
        const QString reason = projects->lastError();
        logError(QStringLiteral("工作区创建失败: %1: %2").arg(name, reason));
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("工作区创建失败"),
                                 done::say(done::Claim::WorkspaceCreated, done::Heard::Refused, {name, reason}));
        return;
    }
    // Told once the disk took the workspace file.
    logInfo(done::say(done::Claim::WorkspaceCreated, done::Heard::Confirmed, {name, folder}));
    closeLinkOfLeftWorkspace();
    if (showsMessages())
        QMessageBox::information(this, QStringLiteral("新建工作区"),
                                 QStringLiteral("工作区 '%1' 已创建。\n\n物理目录: %2\n工作区文件: %3\n\n"
                                                "点击确定后将切换到新工作区。")
                                     .arg(name, folder, QFileInfo(file).fileName()));
    switchWorkspaceViaRestart(file);
}

// A workspace opened in this process lists no device of the one left: the
// link to that device closes, as it does when a switch restarts the program,
// and the status bar no longer names it.
void MainWindow::closeLinkOfLeftWorkspace()
{
    ProjectManager* projects = ProjectManager::instance();
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    if (projects->currentSerialDevice().isEmpty() && !(session && session->isConnected())) return;
    logInfo(QStringLiteral("[MainWindow] 断开原工作区的设备: %1").arg(projects->currentSerialDevice()));
    onDisconnectDevice();
}

void MainWindow::onOpenWorkspace()
{
    if (!unsavedDataCheckPasses()) return;
    logInfo(QStringLiteral("正在打开工作区..."));
    if (m_autoMode) {
        logInfo(QStringLiteral("自动模式：跳过打开工作区对话框"));
        return;
    }

    QFileDialog dialog(this, QStringLiteral("打开工作区"), ProjectManager::instance()->fileDialogFolder(),
                       QStringLiteral("工作区文件 (*.workspace);;所有文件 (*)"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        logInfo(QStringLiteral("取消打开工作区"));
        return;
    }

    const QString selected = dialog.selectedFiles().constFirst();
    const QFileInfo info(selected);
    QString target;
    if (info.isDir()) {
        target = chooseWorkspaceFile(selected);
        if (target.isEmpty()) return;
    } else if (info.suffix() == kWorkspaceSuffix) {
        target = selected;
    } else {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("所选文件非有效工作区文件"));
        logError(QStringLiteral("打开工作区失败: 所选文件非有效工作区文件"));
        return;
    }

    ProjectManager* projects = ProjectManager::instance();
    if (projects->isWorkspaceOpen()) {
        if (projects->currentWorkspacePath() == target) {
            QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("当前已打开该工作区"));
            logInfo(QStringLiteral("打开工作区失败: 当前已打开该工作区"));
            return;
        }
        if (!projects->currentWorkspace()->isSaved()) {
            const auto answer = QMessageBox::question(
                this, QStringLiteral("提示"), QStringLiteral("当前工作区存在未保存的更改，是否先保存？"),
                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer == QMessageBox::Cancel) {
                logInfo(QStringLiteral("取消打开工作区"));
                return;
            }
            if (answer == QMessageBox::Save && !projects->saveWorkspace()) {
                QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("保存工作区失败，无法继续切换"));
                logError(QStringLiteral("打开工作区失败: 保存当前工作区失败"));
                return;
            }
        }
    }
    switchWorkspaceViaRestart(target);
}

QString MainWindow::chooseWorkspaceFile(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.workspace")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("所选目录非有效工作区，未找到.workspace配置文件"));
        logError(QStringLiteral("打开工作区失败: 所选目录非有效工作区"));
        return QString();
    }
    return chooseOneOf(QDir(folder), names, QStringLiteral("选择工作区"), QStringLiteral("请选择工作区文件:"),
                       QStringLiteral("取消打开工作区"));
}

QString MainWindow::chooseOneOf(const QDir& folder, const QStringList& names, const QString& title,
                                const QString& label, const QString& cancelLog)
{
    if (names.size() == 1) return folder.absoluteFilePath(names.constFirst());
    // Several files: the user says which one, never the file system's order.
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, title, label, names, 0, false, &ok);
    if (!ok || chosen.isEmpty()) {
        logInfo(cancelLog);
        return QString();
    }
    return folder.absoluteFilePath(chosen);
}

void MainWindow::onSaveWorkspace()
{
    ProjectManager* projects = ProjectManager::instance();
    // The command tells what was not saved itself.
    ++m_savesToldByCommand;
    const bool saved = projects->saveWorkspace();
    --m_savesToldByCommand;
    if (!saved) {
        const QString text = done::say(done::Claim::WorkspaceSaved, done::Heard::Refused, {projects->lastError()});
        logError(text);
        if (showsMessages()) QMessageBox::warning(this, QStringLiteral("保存工作区"), text);
        return;
    }
    logInfo(done::say(done::Claim::WorkspaceSaved, done::Heard::Confirmed));
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(projects->currentWorkspacePath());
    saveVariableTableToSettings();
    config->save();
}

void MainWindow::onSaveWorkspaceAs()
{
    logInfo(QStringLiteral("正在保存工作区..."));
    ProjectManager* projects = ProjectManager::instance();
    if (!projects->isWorkspaceOpen()) {
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先打开或创建一个工作区"));
        logError(QStringLiteral("工作区另存为失败: 没有打开的工作区"));
        return;
    }
    QString target;
    if (m_autoMode) {
        target = automaticBackupPath(projects->currentWorkspacePath());
        logInfo(QStringLiteral("自动模式：直接保存工作区到 %1").arg(target));
    } else {
        target = QFileDialog::getSaveFileName(this, QStringLiteral("保存工作区为"), ProjectManager::instance()->fileDialogFolder(),
                                              QStringLiteral("工作区文件 (*.workspace)"));
        if (target.isEmpty()) {
            logInfo(QStringLiteral("取消保存工作区"));
            return;
        }
    }
    saveWorkspaceAsTo(target, m_autoMode ? WorkspaceTarget::Proposed : WorkspaceTarget::FromSaveDialog);
}

bool MainWindow::saveWorkspaceAsTo(const QString& chosen, WorkspaceTarget from)
{
    // The save dialog asked about the name it returned; a name the suffix is
    // added to is a file it never saw, and the program's own proposal
    // never takes a file that is there.
    QString target = chosen;
    const bool suffixAdded = !target.endsWith(kWorkspaceExtension, Qt::CaseInsensitive);
    if (suffixAdded) target += kWorkspaceExtension;
    ProjectManager* projects = ProjectManager::instance();
    userfile::Leave leave = userfile::Leave::newFile();
    if (from != WorkspaceTarget::Proposed
        && QFileInfo(target).absoluteFilePath() != QFileInfo(projects->currentWorkspacePath()).absoluteFilePath()) {
        const filesaving::Origin origin = from == WorkspaceTarget::FromSaveDialog && !suffixAdded
                                              ? filesaving::Origin::SaveDialog
                                              : filesaving::Origin::Typed;
        const std::optional<userfile::Leave> asked = filesaving::leaveToWrite(this, target, origin);
        if (!asked) {
            logInfo(QStringLiteral("取消保存工作区: %1").arg(target));
            return false;
        }
        leave = *asked;
    }
    ++m_savesToldByCommand;
    const bool saved = projects->saveWorkspaceAs(target, leave);
    --m_savesToldByCommand;
    if (!saved) {
        const QString text = done::say(done::Claim::WorkspaceSavedAs, done::Heard::Refused, {target, projects->lastError()});
        logError(text);
        if (showsMessages()) QMessageBox::warning(this, QStringLiteral("工作区另存为"), text);
        if (projects->currentWorkspacePath() != target) return false;
    }
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(projects->currentWorkspacePath());
    config->addRecentWorkspace(projects->currentWorkspacePath());
    config->save();
    updateRecentWorkspacesMenu();
    if (projects->currentWorkspacePath() != target || !projects->currentWorkspace()->lastSaveFailures().isEmpty())
        return false;
    // Told once the disk took the file.
    const QString text = done::say(done::Claim::WorkspaceSavedAs, done::Heard::Confirmed, {target});
    logInfo(text);
    if (showsMessages()) QMessageBox::information(this, QStringLiteral("工作区另存为"), text);
    return true;
}

bool MainWindow::saveBeforeLeavingWorkspace(const QString& action)
{
    if (saveWorkState()) return true;
    const QString reasons = workspaceSaveFailureText();
    logError(QStringLiteral("[MainWindow] %1前保存失败: %2").arg(action, reasons));
    return !showsMessages() ||
           QMessageBox::warning(this, QStringLiteral("保存失败"),
                                QStringLiteral("工作区未能完整保存：\n%1\n\n仍要%2吗？").arg(reasons, action),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

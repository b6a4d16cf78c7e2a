// Creating and opening workspaces. A running program never changes its
// workspace: every change goes through a restart with the new path.
#include "mainwindow/MainWindow.h"

#include "foundation/ConfigManager.h"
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
#include <QMessageBox>
#include <QProcess>

namespace {

const QString kWorkspaceSuffix = QStringLiteral("workspace");
const QString kAutoModeWorkspaceName = QStringLiteral("__kelta_test_workspace");

} // namespace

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
    saveWorkState();
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(workspacePath);
    config->addRecentWorkspace(workspacePath);
    config->save();

    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    if (session && session->isConnected()) {
        logInfo(QStringLiteral("[MainWindow] Disconnecting XCP before workspace switch"));
        session->disconnect_uart();
    }
    // The path is handed over as one argument, never through a shell.
    if (QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--workspace"), workspacePath})) {
        logInfo(QStringLiteral("[MainWindow] New process started, quitting current process"));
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
        name = kAutoModeWorkspaceName;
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
    if (!m_autoMode && QFileInfo::exists(file)) {
        const auto answer = QMessageBox::question(this, QStringLiteral("确认覆盖"),
                                                  QStringLiteral("该工作区文件已存在，是否覆盖？"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            logInfo(QStringLiteral("取消创建工作区"));
            return;
        }
    }

    if (!ProjectManager::instance()->newWorkspace(name, file)) {
        logError(QStringLiteral("工作区创建失败: %1").arg(name));
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("工作区创建失败"),
                                 QStringLiteral("无法创建工作区 '%1'，请检查权限和路径是否正确。").arg(name));
        return;
    }
    logInfo(QStringLiteral("工作区创建成功: %1\n位置: %2").arg(name, folder));
    if (showsMessages())
        QMessageBox::information(this, QStringLiteral("工作区创建成功"),
                                 QStringLiteral("工作区 '%1' 已成功创建！\n\n物理目录: %2\n工作区文件: %3\n\n"
                                                "点击确定后将切换到新工作区。")
                                     .arg(name, folder, QFileInfo(file).fileName()));
    switchWorkspaceViaRestart(file);
}

void MainWindow::onOpenWorkspace()
{
    if (!unsavedDataCheckPasses()) return;
    logInfo(QStringLiteral("正在打开工作区..."));
    if (m_autoMode) {
        logInfo(QStringLiteral("自动模式：跳过打开工作区对话框"));
        return;
    }

    QFileDialog dialog(this, QStringLiteral("打开工作区"), QString(),
                       QStringLiteral("工作区文件 (*.workspace);;所有文件 (*.*)"));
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
        const QFileInfoList matches =
            QDir(selected).entryInfoList({QStringLiteral("*.workspace")}, QDir::Files, QDir::Unsorted);
        if (matches.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("错误"),
                                 QStringLiteral("所选目录非有效工作区，未找到.workspace配置文件"));
            logError(QStringLiteral("打开工作区失败: 所选目录非有效工作区"));
            return;
        }
        target = matches.constFirst().absoluteFilePath();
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

// Project saves the disk did not take, told in the window at once: the
// project's node is marked unsaved with the reason, a box says why (once per
// reason), and a project file changed on disk since it was read is offered
// to be read again instead of being written over.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// What a failure is told once for: its words, and for a file changed on disk
// that file as it is now (a later change on disk is news again).
QString failureKey(const QString& projectName, const QString& message)
{
    const Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project || project->lastWrite().problem != userfile::Problem::Changed) return message;
    const userfile::Stamp now = userfile::stampOf(project->lastWrite().path);
    return message + QStringLiteral("#%1:%2:%3").arg(now.size).arg(now.modifiedNs).arg(now.inode);
}

} // namespace

void MainWindow::onProjectSaveFailed(const QString& projectName, const QString& message)
{
    m_resourceExplorer->markProjectUnsaved(projectName, message);
    const QString key = failureKey(projectName, message);
    if (m_toldSaveFailures.value(projectName) == key) return;
    m_toldSaveFailures.insert(projectName, key);
    logError(done::say(done::Claim::ProjectChangesWritten, done::Heard::Refused, {projectName, message}));
    // A command that saves tells its own failure (saving the work state,
    // "保存工程"): no second box.
    if (m_savesToldByCommand > 0 || !showsMessages()) return;
    if (m_untoldSaveFailures.isEmpty()) QTimer::singleShot(0, this, &MainWindow::tellProjectSaveFailures);
    if (!m_untoldSaveFailures.contains(projectName)) m_untoldSaveFailures.append(projectName);
}

void MainWindow::onProjectSaveRecovered(const QString& projectName)
{
    m_toldSaveFailures.remove(projectName);
    m_untoldSaveFailures.removeAll(projectName);
    m_resourceExplorer->markProjectUnsaved(projectName, QString());
    logInfo(done::say(done::Claim::ProjectChangesWritten, done::Heard::Confirmed, {projectName}));
}

void MainWindow::tellProjectSaveFailures()
{
    const QStringList names = m_untoldSaveFailures;
    m_untoldSaveFailures.clear();
    for (const QString& name : names) {
        Project* project = ProjectManager::instance()->getProject(name);
        if (!project || !m_toldSaveFailures.contains(name)) continue;
        const QString text = done::say(done::Claim::ProjectChangesWritten, done::Heard::Refused, {name, project->lastError()});
        if (project->lastWrite().problem != userfile::Problem::Changed) {
            QMessageBox::warning(this, QStringLiteral("保存工程"), text);
            continue;
        }
        // The file on disk is someone else's now: read it again, or keep it
        // as it is (this window's changes to the project stay unsaved).
        QMessageBox box(QMessageBox::Warning, QStringLiteral("保存工程"),
                        text + QStringLiteral("\n\n重新加载：读入磁盘上的工程文件，放弃本窗口中尚未保存的修改。\n"
                                              "保留磁盘上的文件：不写入，本窗口中的修改保持未保存。"),
                        QMessageBox::NoButton, this);
        QPushButton* reload = box.addButton(QStringLiteral("重新加载"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("保留磁盘上的文件"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == reload) reloadProjectFromDisk(name);
    }
}

void MainWindow::reloadProjectFromDisk(const QString& projectName)
{
    ProjectManager* projects = ProjectManager::instance();
    if (QStandardItem* node = m_resourceExplorer->findProjectItem(projectName)) m_resourceExplorer->removeProject(node);
    Project* project = projects->reloadProject(projectName);
    m_toldSaveFailures.remove(projectName);
    if (!project) return;
    m_resourceExplorer->addExistingProject(project);
    if (!project->unsavableReason().isEmpty())
        m_resourceExplorer->markProjectUnsaved(projectName, project->unsavableReason());
    if (projects->currentProjectName() == projectName) {
        m_resourceExplorer->setSelectedProject(projectName);
        m_watchWindow->loadProjectWatchVariables(project->watchVariables(), projectName,
                                                 m_resourceExplorer->getProjectVariables(projectName));
    }
    updateProjectComboBox();
    logInfo(QStringLiteral("工程 %1 已按磁盘上的工程文件重新加载: %2").arg(projectName, project->projectFilePath()));
}

// Bringing symbol descriptions into the workspace: ELF and A2L files through
// the resource explorer, and what follows each load of an ELF file's symbols.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kAutoElfLoadDelayMs = 100;

} // namespace

const char* const MainWindow::AUTO_ELF_FILE = "tests/mtrDrv.elf";

void MainWindow::onOpenElfFile()
{
    if (!m_autoMode) {
        m_resourceExplorer->onOpenElfFile();
        return;
    }
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(AUTO_ELF_FILE));
    logInfo(QStringLiteral("自动模式：加载测试ELF文件 %1").arg(path));
    m_resourceExplorer->openElfFile(path);
    // The symbols load from the event loop, once the explorer has finished
    // opening; the item is looked up again when the load runs.
    QTimer::singleShot(kAutoElfLoadDelayMs, this, [this, path] {
        if (!m_resourceExplorer->findElfFileItem(path)) return;
        QMetaObject::invokeMethod(
            m_resourceExplorer,
            [this, path] {
                if (QStandardItem* item = m_resourceExplorer->findElfFileItem(path))
                    m_resourceExplorer->loadElfFileForItem(item);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::onOpenA2LFile()
{
    logInfo(QStringLiteral("[MainWindow] Opening A2L file dialog"));
    m_resourceExplorer->addA2LFile();
}

void MainWindow::onElfFileOpened(const QString& fileName)
{
    QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings"))
        .setValue(QStringLiteral("LastOpenPath"), QFileInfo(fileName).absolutePath());
    logInfo(QStringLiteral("已打开ELF文件: %1").arg(fileName));
    const QString projectName = m_projectComboBox->currentText();
    if (!projectName.isEmpty()) {
        logInfo(QStringLiteral("正在刷新工程 '%1' 的变量关联...").arg(projectName));
        m_resourceExplorer->refreshProjectVariables(projectName);
    }
    Project* project = ProjectManager::instance()->currentProject();
    // The watch rows of the file's variables went when it was removed; the
    // project kept them in its watch list, which the watch window shows again.
    if (project && m_watchWindow->projectName() == project->name())
        showProjectWatchList(project, m_resourceExplorer->findProjectItem(project->name()));
    if (project && project->isRunning())
        logWarning(QStringLiteral("提示: 当前DAQ正在运行，建议重新启动DAQ以使用新的ELF文件"));
}

void MainWindow::onVariableAddedToWatch(const QString& name, const QString& address, const QString& type, QVariant,
                                        const QString&, const QString& physicalName, int sourceType,
                                        const QString& sourceInfo)
{
    m_watchWindow->addVariable(name, address, type, Qt::blue, physicalName, sourceType, sourceInfo);
}

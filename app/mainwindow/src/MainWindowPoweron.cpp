// The power-on recorder in the main window: its dock "Power-on Recorder",
// opening it for a project with the project's Power-on Recorder
// configuration, and the window's two requests: a record shown as a
// waveform (kept as a temporary data set) and a record saved into the
// project as a data set.
#include "mainwindow/MainWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "data/DataNameRules.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "recorder/PoweronRecorderWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUuid>
#include <QVBoxLayout>

void MainWindow::setupPoweronRecorder()
{
    m_poweronRecorderWindow = new PoweronRecorderWindow(this);
    m_poweronRecorderWindow->setSerialDeviceSource([this] {
        return m_resourceExplorer ? m_resourceExplorer->getActiveSerialDeviceConfig() : SerialDeviceConfig{};
    });
    QDockWidget* poweronDock = createDock(DockId::PoweronRecorder, m_poweronRecorderWindow);
    // Beside the watch window like the recorder, hidden until asked for.
    if (QDockWidget* watch = dock(DockId::Watch)) tabifyDockWidget(watch, poweronDock);
    poweronDock->hide();
}

void MainWindow::connectPoweronRecorder()
{
    // The tree asks for a project's power-on recorder.
    connect(m_resourceExplorer, &ResourceExplorer::openPoweronRecorderWindowRequested, this,
            &MainWindow::openPoweronRecorder);
    // A record shown as a waveform, a record saved into the project.
    connect(m_poweronRecorderWindow, &PoweronRecorderWindow::analysisRequested, this,
            &MainWindow::onPoweronAnalysisRequested);
    connect(m_poweronRecorderWindow, &PoweronRecorderWindow::saveDataRequested, this,
            &MainWindow::onPoweronSaveRequested);
    // The configuration it shows deleted in the tree.
    connect(m_resourceExplorer, &ResourceExplorer::poweronRecorderConfigDeleted, this,
            &MainWindow::onPoweronRecorderConfigDeleted);
}

bool MainWindow::poweronFlowRuns() const { return m_poweronRecorderWindow && m_poweronRecorderWindow->isFlowRunning(); }

// The project's active Power-on Recorder configuration, as the tree marks it
// (after a switch, and so after a restart); none: the window says so. A flow
// on its way keeps the window as it is.
void MainWindow::showActivePoweronConfig(Project* project)
{
    if (!m_poweronRecorderWindow || !project || poweronFlowRuns()) return;
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    auto* active = configs ? qobject_cast<PoweronRecorderConfigInstance*>(
                                 configs->activeConfigInstance(AcquisitionMode::PoweronRecorder))
                           : nullptr;
    m_poweronRecorderWindow->setProject(project);
    if (active) m_poweronRecorderWindow->loadFromConfigInstance(active);
    else m_poweronRecorderWindow->unloadConfiguration();
}

void MainWindow::onPoweronRecorderConfigDeleted(const QString& projectName, const QString& configId)
{
    PoweronRecorderWindow* window = m_poweronRecorderWindow;
    if (!window || poweronFlowRuns() || window->configId() != configId) return;
    if (window->currentProjectName() == projectName) window->unloadConfiguration();
}

void MainWindow::bindPoweronRecorder(Project* project, PoweronRecorderConfigInstance* instance)
{
    if (!m_poweronRecorderWindow || !project) return;
    m_poweronRecorderWindow->setProject(project);
    if (instance) m_poweronRecorderWindow->loadFromConfigInstance(instance);
}

// The project's active Power-on Recorder configuration. A project without
// one gets one made active and stored, as if the user had activated it in
// the tree: its default configuration when it has none, else its first. So
// the window never shows (and never sends to the target) a configuration the
// project does not hold as its active one.
PoweronRecorderConfigInstance* MainWindow::activePoweronConfigFor(Project* project)
{
    AcquisitionConfigManager* configs = project ? AcquisitionProjectBinding::acquisitionConfigManager(project) : nullptr;
    if (!configs) return nullptr;
    const auto active = [configs] {
        return qobject_cast<PoweronRecorderConfigInstance*>(
            configs->activeConfigInstance(AcquisitionMode::PoweronRecorder));
    };
    if (active()) return active();
    const QList<PoweronRecorderConfigInstance*> instances = configs->poweronRecorderConfigInstances();
    PoweronRecorderConfigInstance* chosen =
        instances.isEmpty() ? configs->getOrCreateDefaultPoweronRecorderConfigInstance() : instances.first();
    if (!chosen || !configs->activateConfigInstance(AcquisitionMode::PoweronRecorder, chosen->id)) return nullptr;
    logInfo(QStringLiteral("[MainWindow] 工程 '%1' 没有激活的Power-on Recorder配置，已激活 '%2'")
                .arg(project->name(), chosen->name));
    project->saveAllData();
    return active();
}

void MainWindow::openPoweronRecorder(const QString& projectName)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    // A flow on its way keeps the window as it is.
    if (project && m_poweronRecorderWindow && !poweronFlowRuns())
        bindPoweronRecorder(project, activePoweronConfigFor(project));
    showDock(DockId::PoweronRecorder, true);
}

void MainWindow::onPoweronAnalysisRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project || !m_poweronRecorderWindow) return;
    XcpData* xcpData = m_poweronRecorderWindow->buildXcpData(data, dataLabel, project);
    if (!xcpData) {
        logWarning(QStringLiteral("[MainWindow] Power-on Recorder数据解析失败"));
        return;
    }
    const QDir folder(QDir(project->projectDir()).filePath(QStringLiteral("Data/.temp/poweron")));
    QDir().mkpath(folder.path());
    // Two views within one second: a second file beside the first, never over it.
    QString id = xcpData->id();
    for (int n = 1; QFile::exists(folder.filePath(id + ".xcpdata")); ++n)
        id = QString("%1_%2").arg(xcpData->id()).arg(n, 3, 10, QChar('0'));
    xcpData->setId(id);
    const QString file = folder.filePath(id + ".xcpdata");
    xcpData->setFilePath(file);
    if (!xcpData->save(userfile::Leave::newFile())) {
        const QString reason = xcpData->lastWrite().describe();
        logWarning(QStringLiteral("[MainWindow] Power-on Recorder临时文件保存失败: %1").arg(reason));
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("查看失败"), QStringLiteral("记录的波形文件未能写入：%1").arg(reason));
        delete xcpData;
        return;
    }
    ProjectManager* projects = ProjectManager::instance();
    if (projects->currentProject() != project) {
        projects->setCurrentProject(projectName);
        if (m_projectComboBox) m_projectComboBox->setCurrentText(projectName);
    }
    project->dataManager()->addData(xcpData);
    m_waveformWidget->onLoadDataRequested(projectName, id, QString());
    logInfo(QStringLiteral("[MainWindow] Power-on Recorder数据已加载: %1").arg(dataLabel));
}

void MainWindow::onPoweronSaveRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project || !m_poweronRecorderWindow) return;
    XcpData* xcpData = m_poweronRecorderWindow->buildXcpData(data, dataLabel, project);
    if (!xcpData) {
        logWarning(QStringLiteral("[MainWindow] Power-on Recorder数据解析失败，无法保存"));
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("数据解析失败"));
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("保存数据到工程"));
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("数据名称:"), &dialog));
    auto* nameEdit = new QLineEdit(dataLabel, &dialog);
    row->addWidget(nameEdit);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) {
        delete xcpData;
        return;
    }
    // The file is named after the data set, as the user named it; the name
    // names a file in the data folder and nothing else.
    QString nameError;
    const QString name = DataNameRules::checkedName(
        nameEdit->text().trimmed().isEmpty() ? dataLabel : nameEdit->text(), &nameError);
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("保存失败"), QStringLiteral("数据名称无效: %1").arg(nameError));
        delete xcpData;
        return;
    }
    const QDir folder(QDir(project->projectDir()).filePath(QStringLiteral("Data")));
    QDir().mkpath(folder.path());
    const QString id = QUuid::createUuid().toString();
    QString fileName = name + ".xcpdata";
    for (int n = 1; QFile::exists(folder.filePath(fileName)); ++n)
        fileName = QString("%1_%2.xcpdata").arg(name).arg(n, 3, 10, QChar('0'));
    const QString path = folder.filePath(fileName);
    xcpData->setId(id);
    xcpData->setName(name);
    xcpData->setFilePath(path);
    // The name the user gave, made free by the program: never over a file.
    if (!xcpData->save(userfile::Leave::newFile())) {
        const QString reason = xcpData->lastWrite().describe();
        logWarning(QStringLiteral("[MainWindow] Power-on Recorder数据保存失败: %1").arg(reason));
        QMessageBox::critical(this, QStringLiteral("保存失败"), QStringLiteral("记录未保存到工程：%1").arg(reason));
        delete xcpData;
        return;
    }
    project->addDataNode(id, name, fileName);
    delete xcpData;
    logInfo(done::say(done::Claim::PoweronSavedToProject, done::Heard::Confirmed, {name}));
}

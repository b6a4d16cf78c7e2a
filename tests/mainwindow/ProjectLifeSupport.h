#pragma once

// The real main window against the simulated target, as a user keeps a
// workspace over time: a new workspace and projects through the window's
// commands, the simulator's ELF file, DAQ from the tool bar, project
// switches and deletions from the selector and the tree, and the program
// closed and started again on the same workspace.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "analysis/LocalAnalysisService.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/RecorderWindow.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportSourceDataDialog.h"
#include "datadialogs/SaveDataDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/PoweronRecords.h"
#include "foundation/ConfigBackup.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

namespace projectlife {

using targettest::WindowOnTarget;

inline QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline int watchCountInFile(const QString& path) { return readJson(path).value("watchVariables").toArray().size(); }

// A data set of the project in its data folder, listed by the project:
// channels of 300 samples 1 ms apart.
inline void writeDataSet(Project* project, const QString& id, const QString& name, const QStringList& channels)
{
    const QString folder = QDir(project->projectDir()).filePath("Data");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto* data = new XcpData(project, project->dataManager());
    data->setId(id);
    data->setName(name);
    for (const QString& channel : channels) {
        XcpChannelData samples;
        samples.name = channel;
        for (int i = 0; i < 300; ++i) samples.points.append({double(i), double(i % 17), {}});
        data->addChannelData(channel, samples);
    }
    data->setFilePath(QDir(folder).filePath(id + ".xcpdata"));
    ASSERT_TRUE(data->save());
    project->dataManager()->addData(data);
    project->addDataNode(id, name, id + ".xcpdata");
}

class ProjectLife : public WindowOnTarget {
protected:
    // A new workspace "ws" under work/, through the window's command.
    void newWorkspace()
    {
        QDir().mkpath(path("work"));
        driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText("ws");
            dialog->dirEdit()->setText(path("work"));
            dialog->okButton()->click();
        });
        driver.answerBox(QMessageBox::Ok); // created
        window->onNewWorkspace();
        ASSERT_EQ(ProjectManager::instance()->currentWorkspacePath(), workspaceFile());
    }
    // A project through "新建工程", keeping the folder the dialog proposes.
    void newProject(const QString& name)
    {
        driver.onDialog<CreateDialog>([name](CreateDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->okButton()->click();
        });
        toolBar("新建工程");
        ASSERT_NE(ProjectManager::instance()->getProject(name), nullptr);
    }
    // A window on a new workspace with these projects made in order; the
    // first stays current.
    void openWithProjects(const QStringList& names)
    {
        openWindow();
        newWorkspace();
        for (const QString& name : names) ASSERT_NO_FATAL_FAILURE(newProject(name));
        ASSERT_TRUE(testsupport::waitFor([&] { return ProjectManager::instance()->currentProjectName() == names.first(); }));
    }
    QString workspaceFile() const { return path("work/ws/ws.workspace"); }
    // The simulator's ELF file opened from the tool bar, listing the globals
    // `names`; its tree item.
    QStandardItem* openElfListing(const QStringList& names)
    {
        ProjectManager::instance()->setElfVariableOrder(elfPath, names);
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        toolBar("打开ELF");
        return explorer()->findElfFileItem(elfPath);
    }

    // The window closes; a new one opens on the same workspace and restores it.
    void restart()
    {
        closeProgram();
        reopen();
    }
    void closeProgram()
    {
        ASSERT_TRUE(window->close());
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        // A program starts with its waveform view in Scope mode.
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
    }
    void reopen()
    {
        log.clear();
        openWindow(workspaceFile());
        window->loadWorkStateAsync();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
    }

    QString statusText(const char* objectName) const
    {
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(objectName));
        return label ? label->text().trimmed() : QStringLiteral("<no label>");
    }

    void openElf(const QStringList& listed) { ASSERT_NE(openElfListing(listed), nullptr); }
    // "添加到工程" on a variable of the ELF file, choosing the project.
    void addToProject(const QString& project, const QString& variable)
    {
        QStandardItem* item = targettest::elfVariable(explorer()->findElfFileItem(elfPath), variable);
        ASSERT_NE(item, nullptr) << variable.toStdString();
        driver.chooseMenu("添加到工程");
        if (ProjectManager::instance()->projectCount() > 1) driver.enterText(project);
        testsupport::rightClickNode(explorer(), item);
        ASSERT_TRUE(driver.idle());
        bool added = false;
        for (const QVariantMap& entry : ProjectManager::instance()->getProject(project)->variables())
            added = added || entry.value("path").toString() == variable;
        ASSERT_TRUE(added) << variable.toStdString() << " not in " << project.toStdString();
    }
    // Chooses the project through the tool bar's selector; unsaved samples are discarded.
    void select(const QString& project)
    {
        if (window->waveformWidget()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        window->projectComboBox()->setCurrentText(project);
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(ProjectManager::instance()->currentProjectName(), project);
    }
    // "删除工程" on the project's node, answered "是"; `then` queues the
    // answers to what follows.
    void deleteFromTree(const QString& project, const std::function<void()>& then = {})
    {
        QStandardItem* node = explorer()->findProjectItem(project);
        ASSERT_NE(node, nullptr) << project.toStdString();
        driver.chooseMenu("删除工程");
        driver.answerBox(QMessageBox::Yes);
        if (then) then();
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle());
    }
    QStringList projectsInWorkspaceFile() const
    {
        QStringList names;
        for (const QJsonValue& entry : readJson(workspaceFile()).value("projects").toArray())
            names << entry.toObject().value("name").toString();
        return names;
    }
    // The samples the view holds of a channel.
    int samplesOf(const QString& channel) const
    {
        const ChannelSamples* samples = window->waveformWidget()->channelSamples(channel);
        return samples ? samples->size() : 0;
    }
    // DAQ from the tool bar until the channel has five more samples.
    void runDaqUntilDrawn(const QString& channel)
    {
        if (window->waveformWidget()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        toolBar("开始DAQ");
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning(); },
                                         20000));
        const int before = samplesOf(channel);
        ASSERT_TRUE(testsupport::waitFor([&] { return samplesOf(channel) >= before + 5; }, 20000))
            << channel.toStdString() << " is not drawn";
    }
    void stopDaq()
    {
        toolBar("停止DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return statusText("daqStatusLabel") == "DAQ停止"; }, 5000));
    }
    // A Scope configuration of the project measuring `paths`, each in its
    // colour of `colours`, made with "新建配置" and made active with
    // "激活配置" on its node.
    void activeScopeConfiguration(const QString& project, const QStringList& paths, const QStringList& colours)
    {
        QStandardItem* node = targettest::childNamed(explorer()->findProjectItem(project), "Scope配置");
        ASSERT_NE(node, nullptr);
        const int before = node->rowCount();
        driver.chooseMenu("新建配置");
        driver.onDialog<QDialog>([](QDialog* dialog) { dialog->accept(); });
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(node->rowCount(), before + 1);
        AcquisitionConfigManager* configs =
            AcquisitionProjectBinding::acquisitionConfigManager(ProjectManager::instance()->getProject(project));
        auto* scope = qobject_cast<ScopeConfigInstance*>(
            configs->getConfigInstance(AcquisitionMode::Scope, node->child(before)->data(ItemRole::Id).toString()));
        ASSERT_NE(scope, nullptr);
        scope->variables.clear();
        for (int i = 0; i < paths.size(); ++i) {
            ScopeVariable variable;
            variable.path = variable.name = variable.symbolName = paths[i];
            variable.color = QColor(colours.value(i));
            variable.isVisible = true;
            scope->variables.append(variable);
        }
        driver.chooseMenu("激活配置");
        testsupport::rightClickNode(explorer(), node->child(before));
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(configs->activeConfigInstanceId(AcquisitionMode::Scope), scope->id);
    }
    QString statusMessage() const { return window->statusBar()->currentMessage(); }
};

} // namespace projectlife

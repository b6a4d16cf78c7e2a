// The main window's commands that open the algorithm, parameter-scheme,
// gain-scan and formula dialogs, and what they do with the dialogs' results:
// a saved algorithm configuration goes into the project's data-analysis
// configurations (the project file is written at once), chosen gains are
// reported. The formula command is in MainWindowFormulas.cpp.
#include "mainwindow/MainWindow.h"

#include "acquisition/ProjectBinding.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/DialogPrompter.h"
#include "algorithms/GainScanDialog.h"
#include "algorithms/ParameterSchemeCompareDialog.h"
#include "analysisengines/DerivedVariableManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>

namespace {

QAction* findAction(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* action : actions) {
        if (action->text() == text) return action;
        if (action->menu())
            if (QAction* inner = findAction(action->menu()->actions(), text)) return inner;
    }
    return nullptr;
}

} // namespace

void MainWindow::connectAlgorithmCommands()
{
    const QList<QAction*> menus = menuBar()->actions();
    auto connectEntry = [this](QAction* action, void (MainWindow::*command)()) {
        if (action) connect(action, &QAction::triggered, this, command);
    };
    connectEntry(findAction(menus, QStringLiteral("算法应用(&A)...")), &MainWindow::onAlgorithmApply);
    connectEntry(findAction(menus, QStringLiteral("观测器增益扫描(&G)...")), &MainWindow::onGainScan);
    connectEntry(findChild<QAction*>(QStringLiteral("actionAlgorithm")), &MainWindow::onAlgorithmApply);
    connectEntry(findChild<QAction*>(QStringLiteral("actionFormula")), &MainWindow::onFormulaConfig);
    // The tree's configuration nodes are connected with the other
    // configuration commands (MainWindowConfigCommands.cpp).
    connectConfigCommands();
}

QMap<QString, QVector<double>> MainWindow::waveformValueData() const
{
    return m_waveformWidget ? m_waveformWidget->getValueData() : QMap<QString, QVector<double>>();
}

// The sample times of the shown channels (their rates) and the names an
// output must not take, as they are at each save.
void MainWindow::giveShownChannels(AlgorithmApplyDialog* dialog) const
{
    if (m_waveformWidget) dialog->setDataTimes(m_waveformWidget->getTimeData());
    dialog->setTakenNames([this](const QString& configId) { return namesAnOutputMayNotTake(configId); });
}

void MainWindow::onAlgorithmApply()
{
    logInfo(QStringLiteral("[MainWindow] 打开算法应用（新建模式）"));
    Project* project = ProjectManager::instance()->currentProject();
    if (!AcquisitionProjectBinding::dataAnalysisConfigManager(project)) {
        if (showsMessages()) DialogPrompter::warning(this, tr("提示"), tr("请先选择一个工程"));
        return;
    }
    runNewAlgorithmConfigDialog(project->name());
}

void MainWindow::onCreateDataAnalysisConfig(const QString& projectName)
{
    if (!AcquisitionProjectBinding::dataAnalysisConfigManager(ProjectManager::instance()->getProject(projectName))) {
        logWarning(QStringLiteral("[MainWindow] 工程不存在: %1").arg(projectName));
        return;
    }
    runNewAlgorithmConfigDialog(projectName);
}

void MainWindow::runNewAlgorithmConfigDialog(const QString& projectName)
{
    if (!ensureSingleSourceForConfig(QStringLiteral("新建算法配置"))) return;
    const QMap<QString, QVector<double>> data = waveformValueData();
    AlgorithmApplyDialog dialog(this);
    dialog.setAvailableVariables(data.keys());
    dialog.setDataVariables(data);
    giveShownChannels(&dialog);
    dialog.setKeAdaptPlugin(m_keAdaptAdapter);
    dialog.setNewConfigMode();
    connect(&dialog, &AlgorithmApplyDialog::configSaveRequested, this,
            [this, &dialog, projectName](const DataAnalysisConfig& config, bool applyNow) {
                Project* owner = ProjectManager::instance()->getProject(projectName);
                DataAnalysisConfigManager* manager = AcquisitionProjectBinding::dataAnalysisConfigManager(owner);
                if (!manager) return;
                DataAnalysisConfig stored = config;
                const bool isNew = config.id.isEmpty();
                if (isNew) {
                    stored.id = manager->createConfig(config.name, config.algorithmId);
                    if (stored.id.isEmpty()) {
                        if (showsMessages()) DialogPrompter::warning(this, tr("错误"), tr("创建配置失败"));
                        dialog.setSaveOutcome(false);
                        return;
                    }
                    dialog.setConfigId(stored.id, stored.name);
                    stored.createdAt = QDateTime::currentDateTime();
                }
                QString applyProblem;
                const bool saved =
                    storeAlgorithmConfig(owner, manager, stored, applyNow,
                                         isNew ? QStringLiteral("新建数据分析配置") : QStringLiteral("更新数据分析配置"),
                                         &applyProblem);
                dialog.setSaveOutcome(saved, applyProblem);
            });
    dialog.exec();
}

void MainWindow::onEditDataAnalysisConfig(const QString& projectName, const QString& configId)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    if (!configs) return;
    const DataAnalysisConfig config = configs->getConfig(configId);
    if (!config.isValid()) {
        if (showsMessages()) DialogPrompter::warning(this, tr("错误"), tr("配置不存在或已删除"));
        return;
    }
    if (!ensureSingleSourceForConfig(QStringLiteral("编辑算法配置"))) return;
    const QMap<QString, QVector<double>> data = waveformValueData();
    AlgorithmApplyDialog dialog(this);
    dialog.setKeAdaptPlugin(m_keAdaptAdapter);
    dialog.setAvailableVariables(data.keys());
    dialog.setDataVariables(data);
    giveShownChannels(&dialog);
    dialog.setEditConfigMode(configId, config);
    const QDateTime createdAt = config.createdAt;
    connect(&dialog, &AlgorithmApplyDialog::configSaveRequested, this,
            [this, &dialog, projectName, configId, createdAt](const DataAnalysisConfig& edited, bool applyNow) {
                Project* owner = ProjectManager::instance()->getProject(projectName);
                DataAnalysisConfigManager* manager = AcquisitionProjectBinding::dataAnalysisConfigManager(owner);
                if (!manager) {
                    dialog.setSaveOutcome(false);
                    return;
                }
                DataAnalysisConfig stored = edited;
                stored.id = configId;
                stored.createdAt = createdAt;
                QString applyProblem;
                const bool saved = storeAlgorithmConfig(owner, manager, stored, applyNow,
                                                        QStringLiteral("更新数据分析配置"), &applyProblem);
                dialog.setSaveOutcome(saved, applyProblem);
            });
    dialog.exec();
}

// False when the configuration could not be stored. `applyProblem`: why an
// apply asked with the save did not compute every output, in the words of
// the apply outcome; empty when it did, or when none was asked.
bool MainWindow::storeAlgorithmConfig(Project* project, DataAnalysisConfigManager* configs,
                                      const DataAnalysisConfig& config, bool applyNow, const QString& what,
                                      QString* applyProblem)
{
    if (!configs->updateConfig(config.id, config)) {
        logWarning(QStringLiteral("[MainWindow] 保存数据分析配置失败: %1").arg(config.name));
        if (showsMessages()) DialogPrompter::warning(this, tr("错误"), tr("保存配置失败"));
        return false;
    }
    // Saved is what the disk took: the project file is written now.
    project->markModified();
    if (project->isModified()) {
        logWarning(QStringLiteral("[MainWindow] 数据分析配置未写入工程文件: %1 (%2)").arg(config.name, project->lastError()));
        if (showsMessages())
            DialogPrompter::warning(this, tr("错误"), tr("配置未能写入工程文件: %1").arg(project->lastError()));
        m_resourceExplorer->refreshDataAnalysisConfigNodes(project->name());
        return false;
    }
    // With apply the dispatch runs on the data shown now, while the dialog is still open.
    if (applyNow) dispatchPostApply(config, waveformValueData(), true);
    m_resourceExplorer->refreshDataAnalysisConfigNodes(project->name());
    logInfo(QStringLiteral("[MainWindow] %1: %2 (算法: %3)").arg(what, config.name, config.algorithmId));
    if (!applyNow || m_lastApplyStatus == ApplyStatus::Success) return true;
    *applyProblem = m_lastApplyMatchWarning;
    applyProblem->remove(QStringLiteral("⚠️ "));
    if (applyProblem->isEmpty()) *applyProblem = tr("当前无数据");
    return true;
}

void MainWindow::onCompareDataAnalysisConfig(const QString& projectName, const QString& configId)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    if (!configs) return;
    const QList<DataAnalysisConfig> all = configs->allConfigs();
    if (all.size() < 2) {
        if (showsMessages())
            DialogPrompter::information(this, tr("提示"), tr("至少需要 2 个方案才能对比，当前仅 %1 个。").arg(all.size()));
        return;
    }
    ParameterSchemeCompareDialog dialog(all, configId, this);
    dialog.exec();
}

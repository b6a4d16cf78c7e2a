// The commands on a project's saved data-analysis configurations that the
// tree's configuration nodes reach (apply, delete, export, import; create,
// edit and compare open their dialogs in MainWindowAlgorithms.cpp), and the
// dispatch that follows when an algorithm configuration is applied to the
// data the waveform view shows: derived variables, then the quasi-online run.
#include "mainwindow/MainWindow.h"

#include "acquisition/ProjectBinding.h"
#include "algorithms/DialogPrompter.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "explorer/ResourceExplorer.h"
#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QAction>
#include <QStatusBar>

namespace {

const char* const kAdaptationPrefix = "keadapt.";
const char* const kSchemeFilter = "Kelta 参数方案 (*.json)";
constexpr int kStatusMessageMs = 5000;

// A plain prefix test, case-sensitive: "keadapt." followed by anything is true, "KeAdapt.x" and an
// empty id are false. The answer picks the branch in dispatchPostApply and keeps
// onApplyDataAnalysisConfig from starting a quasi-online run.
bool isAdaptation(const DataAnalysisConfig& config)
{
    return config.algorithmId.startsWith(QLatin1String(kAdaptationPrefix));
}

// Channel names alone do not count: a map of three channels with empty vectors gives false, and
// one channel with a single value is enough for true.
bool holdsData(const QMap<QString, QVector<double>>& data)
{
    for (const QVector<double>& values : data)
        if (!values.isEmpty()) return true;
    return false;
}

// Callers pass the result of getProject straight in and test only the manager they get back. The
// delete and import commands then use the project itself, so a manager that is not null has to
// mean that the project exists.
DataAnalysisConfigManager* configsOf(Project* project)
{
    return AcquisitionProjectBinding::dataAnalysisConfigManager(project);
}

} // namespace

// The switch and the link session are looked up once, here. If either is null at this moment its
// connection is skipped without a message, so both have to exist before this is called.
void MainWindow::connectConfigCommands()
{
    // The tree's data-analysis configuration nodes.
    ResourceExplorer* tree = m_resourceExplorer;
    connect(tree, &ResourceExplorer::createDataAnalysisConfigRequested, this, &MainWindow::onCreateDataAnalysisConfig);
    connect(tree, &ResourceExplorer::editDataAnalysisConfigRequested, this, &MainWindow::onEditDataAnalysisConfig);
    connect(tree, &ResourceExplorer::applyDataAnalysisConfigRequested, this, &MainWindow::onApplyDataAnalysisConfig);
    connect(tree, &ResourceExplorer::deleteDataAnalysisConfigRequested, this, &MainWindow::onDeleteDataAnalysisConfig);
    connect(tree, &ResourceExplorer::compareDataAnalysisConfigRequested, this,
            &MainWindow::onCompareDataAnalysisConfig);
    connect(tree, &ResourceExplorer::exportDataAnalysisConfigRequested, this, &MainWindow::onExportDataAnalysisConfig);
    connect(tree, &ResourceExplorer::importDataAnalysisConfigRequested, this, &MainWindow::onImportDataAnalysisConfig);
    // The switch's toggled (not triggered): a check made by program code runs it too.
    if (QAction* quasiOnline = quasiOnlineSwitch())
        connect(quasiOnline, &QAction::toggled, this, &MainWindow::onToggleQuasiOnlineAlgorithm);
    // The DAQ start command asks before the link may report DAQ running; an
    // armed run starts when the link does report it.
    if (XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper())
        connect(session, &XcpMasterWrapper::xcpStateChanged, this, &MainWindow::onXcpStateForQuasiOnline);
}

void MainWindow::onXcpStateForQuasiOnline(int xcpState)
{
    QAction* toggle = quasiOnlineSwitch();
    if (xcpState != XCP_MASTER_STATE_DAQ_RUNNING || !toggle || !toggle->isChecked()) return;
    // The state signal can report DAQ running while a run is already going; the isActive test
    // keeps that from starting it again. An empty algorithm id means no configuration has been
    // made current, so there is nothing to run.
    if (m_quasiOnline && !m_quasiOnline->isActive() && !m_currentAnalysisConfig.algorithmId.isEmpty())
        maybeAutoStartQuasiOnline(m_currentAnalysisConfig);
}

// Three kinds of configuration part ways here: a comparison goes to the scheme loader, an
// adaptation skips the quasi-online start, and the others take the whole path. An unknown project
// returns silently, while a missing configuration is reported if message boxes are on.
void MainWindow::onApplyDataAnalysisConfig(const QString& projectName, const QString& configId)
{
    DataAnalysisConfigManager* configs = configsOf(ProjectManager::instance()->getProject(projectName));
    if (!configs) return;
    const DataAnalysisConfig config = configs->getConfig(configId);
    if (!config.isValid()) {
        if (showsMessages()) DialogPrompter::warning(this, tr("错误"), tr("配置不存在或已删除"));
        return;
    }
    // Tested before the single-source question: a comparison scheme is about several sources, and
    // that question would offer to cut the view down to one.
    if (config.isComparison()) {
        logInfo(QStringLiteral("[MainWindow] 对比配置'%1'应用 → 加载对比方案").arg(config.name));
        onLoadComparisonConfig(configId);
        return;
    }
    // With two or more sources on display this asks, and on yes reloads the view with the first
    // source alone. On no, the configuration that was current stays so.
    if (!ensureSingleSourceForConfig(QStringLiteral("应用算法配置"))) return;
    // Done before the data checks, so a configuration applied to an empty view still becomes the
    // current one and may start its quasi-online run. When there is data, dispatchPostApply goes
    // through both steps again.
    makeAnalysisConfigCurrent(config);
    if (!isAdaptation(config)) maybeAutoStartQuasiOnline(config);
    if (!m_waveformWidget) {
        logInfo(QStringLiteral("[MainWindow] 应用算法配置'%1'跳过：当前无数据，配置未校验").arg(config.name));
        return;
    }
    // Read only after the single-source step, which may have replaced the curves: values taken
    // earlier would still carry the "[source]" prefixes of the merged channels.
    const QMap<QString, QVector<double>> data = waveformValueData();
    if (!holdsData(data)) {
        logInfo(QStringLiteral("[MainWindow] 应用算法配置'%1'跳过派生变量创建：当前无数据").arg(config.name));
        return;
    }
    dispatchPostApply(config, data, true);
    logInfo(QStringLiteral("[MainWindow] 直接应用配置: %1 (算法: %2)").arg(config.name, config.algorithmId));
}

void MainWindow::makeAnalysisConfigCurrent(const DataAnalysisConfig& config)
{
    // Set first, because refreshAnalysisOverview reads the id, name and algorithm from this member
    // and would otherwise show the previous configuration.
    m_currentAnalysisConfig = config;
    if (m_analysisSession) m_analysisSession->setActiveConfig(config.id);
    if (m_analysisOverviewPanel) m_analysisOverviewPanel->setConfig(config);
    ensureAnalysisDocksVisible();
    refreshAnalysisOverview();
    logInfo(QStringLiteral("[MainWindow] 当前分析配置: %1 (算法: %2)").arg(config.name, config.algorithmId));
}

// With apply false nothing happens at all: the configuration does not even become current.
// Otherwise the variables left by an earlier application of the same configuration go first, so
// that applying it twice does not pile them up.
void MainWindow::dispatchPostApply(const DataAnalysisConfig& config, const QMap<QString, QVector<double>>& data,
                                   bool apply)
{
    if (!apply) return;
    const QStringList earlier = removeDerivedVariablesOf(config);
    makeAnalysisConfigCurrent(config);
    if (isAdaptation(config)) {
        dropRowsWithoutCurve(earlier);
        runKeAdaptAndForward(config, data);
        return;
    }
    applyDataAnalysisConfigToDerivedVariables(config, data);
    // Comes after the new variables are made: a name that was removed above and created again has
    // its curve back by now, and its table row can stay.
    dropRowsWithoutCurve(earlier);
    maybeAutoStartQuasiOnline(config);
}

void MainWindow::onDeleteDataAnalysisConfig(const QString& projectName, const QString& configId)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    DataAnalysisConfigManager* configs = configsOf(project);
    if (!configs) return;
    // A copy taken before the deletion, since the name and the quasi-online stop still need the
    // configuration once the manager has dropped it.
    const DataAnalysisConfig config = configs->getConfig(configId);
    if (!config.isValid()) return;
    const QString text = tr("确定要删除配置 \"%1\" 吗？\n注意：已生成的派生变量不会被删除。").arg(config.name);
    if (!DialogPrompter::question(this, tr("确认删除"), text)) return;
    // A refused deletion ends here, with the run going on, the project not marked as modified and
    // the tree as it was.
    if (!configs->deleteConfig(configId)) return;
    stopQuasiOnlineOfDeletedConfig(config);
    project->markModified();
    m_resourceExplorer->refreshDataAnalysisConfigNodes(projectName);
    logInfo(QStringLiteral("[MainWindow] 删除数据分析配置: %1").arg(config.name));
}

void MainWindow::onExportDataAnalysisConfig(const QString& projectName, const QString& configId)
{
    DataAnalysisConfigManager* configs = configsOf(ProjectManager::instance()->getProject(projectName));
    if (!configs) return;
    const DataAnalysisConfig config = configs->getConfig(configId);
    if (!config.isValid()) {
        if (showsMessages()) DialogPrompter::warning(this, tr("错误"), tr("配置不存在或已删除"));
        return;
    }
    // The proposed file name is the configuration's name plus the extension: "A" gives "A.json".
    // An empty path means the chooser was cancelled, and nothing is written.
    const QString path =
        DialogPrompter::saveFileName(this, tr("导出参数方案"), tr(kSchemeFilter), config.name + QStringLiteral(".json"));
    if (path.isEmpty()) return;
    // The file chooser asked before a file there is replaced.
    userfile::Result written;
    // The call fills written with the outcome, from which both the warning and the log line take
    // their reason; the log line is written even when message boxes are off.
    if (!configs->exportConfigToFile(configId, path, userfile::Leave::confirmed(), &written)) {
        if (showsMessages())
            DialogPrompter::warning(this, done::say(done::Claim::FileExported, done::Heard::Refused),
                                    filesaving::failureText(tr("参数方案"), written));
        logWarning(QStringLiteral("[MainWindow] 导出参数方案失败: %1 -> %2").arg(config.name, written.describe()));
        return;
    }
    if (showsMessages())
        DialogPrompter::information(this, done::say(done::Claim::FileExported, done::Heard::Confirmed),
                                    tr("方案已导出至:\n%1").arg(path));
    logInfo(QStringLiteral("[MainWindow] 导出参数方案: %1 -> %2").arg(config.name, path));
}

void MainWindow::onImportDataAnalysisConfig(const QString& projectName)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    DataAnalysisConfigManager* configs = configsOf(project);
    if (!configs) return;
    const QString path = DialogPrompter::openFileName(this, tr("导入参数方案"), tr(kSchemeFilter));
    if (path.isEmpty()) return;
    const QString id = configs->importConfigFromFile(path);
    // An empty id is the sign of a failed import; the project is then neither marked as modified
    // nor its nodes refreshed.
    if (id.isEmpty()) {
        if (showsMessages()) DialogPrompter::warning(this, tr("失败"), tr("导入失败，请查看日志"));
        return;
    }
    project->markModified();
    m_resourceExplorer->refreshDataAnalysisConfigNodes(projectName);
    // Read back by its new id, because the name shown is the one stored in the manager; if that
    // lookup finds nothing valid, the message names the file path instead.
    const DataAnalysisConfig imported = configs->getConfig(id);
    if (showsMessages()) DialogPrompter::information(this, tr("成功"), tr("方案已导入: %1").arg(imported.isValid() ? imported.name : path));
    logInfo(QStringLiteral("[MainWindow] 导入参数方案: %1 -> id=%2").arg(path, id));
}

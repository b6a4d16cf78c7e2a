// The variable table in the dock "多变量图形分析": its connections to the
// waveform view (curves added, shown, hidden and recoloured from its rows,
// ruler values into its rows), its rows following the project's DAQ
// variables and the active Scope configuration, the analysis context of
// stored data, the tree's load and configuration requests, and its list kept
// with the work state, the workspace and the project.
#include "mainwindow/MainWindow.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "panels/AnalysisContext.h"
#include "panels/ConfigSelectDialog.h"
#include "panels/CoordinateWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/MultiVarSyncService.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QDir>
#include <QMessageBox>
#include <QSet>
#include <QStatusBar>

namespace {
// How long the status bar tells a display choice the data file did not take.
constexpr int kChoiceNotWrittenMs = 8000;
} // namespace

void MainWindow::setupVariableTable()
{
    m_multiVarWindow = new MultiVarParamWindow(this);
    createDock(DockId::MultiVarParam, m_multiVarWindow);
    m_waveformWidget->setMultiVarSelectionSource([this]() -> IMultiVarSelection* { return m_multiVarWindow; });
    // Stored data of the current project is described by its own file; the
    // table then lists the data set's channels.
    m_waveformWidget->setConfigSelector(
        [this](XcpData* data, Project* project) -> QObject* { return describeStoredData(data, project); });
}

QObject* MainWindow::describeStoredData(XcpData* data, Project* project)
{
    AnalysisContext* context = ConfigSelectDialog::selectConfigForData(data, project, this, false);
    if (context && m_coordinateWindow) m_coordinateWindow->setAnalysisContext(context);
    // The table's rows are the current project's choices: a data set of
    // another project is shown as its file describes it, in its own colours.
    if (context && m_multiVarWindow && project != ProjectManager::instance()->currentProject()) {
        m_multiVarWindow->setAnalysisContext(context);
        MultiVarSyncService::instance()->syncFromAnalysisContext(context, m_multiVarWindow);
    } else if (context && m_multiVarWindow) {
        // Only the project's variables keep their rows' state: a channel that
        // only the file describes (a formula or algorithm result saved with
        // the run) is shown as the file says. The row the table may hold for
        // it was made from ruler readings of its curve, no choice of the user.
        QSet<QString> described;
        for (const ContextVariable& variable : context->variables())
            if (variable.source == ContextVariable::Config) described.insert(variable.name);
        if (project)
            for (const QVariantMap& variable : project->variables())
                for (const char* key : {"symbolName", "path", "name"})
                    described.insert(variable.value(QLatin1String(key)).toString());
        QList<QVariantMap> before;
        for (const QVariantMap& row : m_multiVarWindow->getAllVariableConfigs())
            if (described.contains(row.value(QStringLiteral("name")).toString())) before << row;
        m_multiVarWindow->setAnalysisContext(context);
        MultiVarSyncService::instance()->syncFromAnalysisContext(context, m_multiVarWindow);
        // A recording of ours stores which of its channels are shown, and
        // the choices the user made on it: it comes up so, whatever another
        // view (a live run, another data set) showed. A file of another tool
        // stores none: the user's choice stays.
        applyStoredChoices(data);
        keepVariableRowState(before, !data->canStoreAnalysisConfig());
    }
    return context;
}

// The rows of a data set's channels ticked as the user last left them on it
// (its analysis section keeps them); a channel it keeps no choice for stays
// as its file stores it.
void MainWindow::applyStoredChoices(XcpData* data)
{
    if (!data->hasAnalysisConfig() || !m_multiVarWindow) return;
    const QMap<QString, ChannelViewConfig> chosen = data->analysisConfig()->getAllChannelConfigs();
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
        if (m_multiVarWindow->hasVariable(it.key()) && m_multiVarWindow->isVariableSelected(it.key()) != it->visible)
            m_multiVarWindow->setVariableSelected(it.key(), it->visible);
}

// A row ticked or unticked while a recording of ours is shown: the choice is
// kept with that data set (its analysis section), so that it comes up so
// when the data set is shown again, also after a restart.
void MainWindow::keepChoiceWithShownData(const QString& name, bool selected)
{
    AnalysisConfig* config = m_waveformWidget->mainDataAnalysisConfig();
    if (!config || !m_multiVarWindow->isAnalysisMode()) return;
    // Only a choice on the rows of the data set shown: while another one is
    // being opened, its rows are set up before the view shows it.
    XcpData* data = ProjectManager::instance()->findData(m_waveformWidget->getCurrentMainDataId());
    const AnalysisContext* rows = m_multiVarWindow->analysisContext();
    if (!data || !rows || rows->dataSource() != data || static_cast<const XcpData*>(data)->analysisConfig() != config) return;
    const QMap<QString, ChannelViewConfig> chosen = config->getAllChannelConfigs();
    if (!chosen.contains(name) || chosen.value(name).visible == selected) return;
    ChannelViewConfig choice = chosen.value(name);
    choice.visible = selected;
    config->setChannelConfig(name, choice);
    if (!data->canStoreAnalysisConfig() || m_waveformWidget->persistAnalysisConfig()) return;
    // Told at once: the file still holds the earlier choice.
    const QString changed = data->fileChangeSinceRead();
    const QString text = tr("通道 %1 的显示选择未写入数据文件 %2%3")
                             .arg(name, data->filePath(), changed.isEmpty() ? QString() : tr("：%1").arg(changed));
    logWarning(QStringLiteral("[MainWindow] ") + text);
    statusBar()->showMessage(text, kChoiceNotWrittenMs);
}

// A variable the table listed before keeps its colour (one colour per
// variable in every view, whichever data set shows it), and, with
// `keepHidden`, stays hidden when the user had hidden it. A row new to the
// table whose colour a kept row has taken back gets a colour no other row
// has: two curves never share one.
void MainWindow::keepVariableRowState(const QList<QVariantMap>& before, bool keepHidden)
{
    MultiVarParamWindow* table = m_multiVarWindow;
    const QStringList listed = table->getAllVariableNames();
    QStringList kept;
    for (const QVariantMap& row : before) {
        const QString name = row.value(QStringLiteral("name")).toString();
        if (!listed.contains(name)) continue;
        kept << name;
        const QColor color(row.value(QStringLiteral("color")).toString());
        if (color.isValid() && color != table->getVariableColor(name)) table->setVariableColor(name, color);
        if (keepHidden && !row.value(QStringLiteral("selected")).toBool() && table->isVariableSelected(name))
            table->setVariableSelected(name, false);
    }
    QList<QColor> used;
    for (const QString& name : qAsConst(kept)) used << table->getVariableColor(name);
    for (const QString& name : listed) {
        if (kept.contains(name)) continue;
        const QColor color = table->getVariableColor(name);
        const QColor distinct = MultiVarParamWindow::distinctColor(used, color);
        if (distinct != color) table->setVariableColor(name, distinct);
        used << distinct;
    }
}

void MainWindow::connectVariableTable()
{
    MultiVarParamWindow* table = m_multiVarWindow;
    // The rulers' readings per channel into its rows; a curve the table does
    // not list yet gets its row first, showing the curve as it is drawn.
    // (Connected in this order, so that the row is there for its readings.)
    connect(m_waveformWidget, &WaveformWidget::rulerCalculationsChanged, this, &MainWindow::listCurveInTable);
    connect(m_waveformWidget, &WaveformWidget::rulerCalculationsChanged, table,
            &MultiVarParamWindow::updateRulerCalculations);
    // The view's samples gone (cleared, another data set, another project): no readings.
    connect(m_waveformWidget, &WaveformWidget::rulerReadingsCleared, table, &MultiVarParamWindow::clearRulerValues);
    // A row's check box shows or hides its curve; a hidden curve keeps its
    // samples (and takes the live ones), so that it comes back whole.
    connect(table, &MultiVarParamWindow::variableSelectionChanged, this, &MainWindow::onVariableTableSelectionChanged);
    // A row's colour recolours its curve, and the view keeps it for the channel.
    connect(table, &MultiVarParamWindow::variableColorChanged, m_waveformWidget, &WaveformWidget::updateWaveformColor);
    connect(table, &MultiVarParamWindow::variableColorChanged, m_waveformWidget,
            &WaveformWidget::onVariableColorChanged);
    // A data set or annotation segment opened from the tree.
    connect(m_resourceExplorer, &ResourceExplorer::loadDataRequested, this, &MainWindow::onLoadDataRequestedUnified);
    // The acquisition configuration that describes a stored data set.
    connect(m_resourceExplorer, &ResourceExplorer::setConfigForDataRequested, this,
            &MainWindow::onSetConfigForDataRequested);
}

void MainWindow::onVariableTableSelectionChanged(const QString& name, bool selected)
{
    MultiVarParamWindow* table = m_multiVarWindow;
    // Hiding never takes the samples away: they are the run's, saved with it
    // whether shown or not. A channel without a curve yet (not shown when its
    // data set was opened) gets one with every sample it holds.
    if (selected && !m_waveformWidget->hasWaveform(name))
        m_waveformWidget->addWaveform(name, table->getVariableSymbolName(name), table->getVariableColor(name));
    m_waveformWidget->setWaveformVisible(name, selected);
    keepChoiceWithShownData(name, selected);
    // A live view writes the choice back into the Scope configuration.
    Project* project = ProjectManager::instance()->currentProject();
    if (!project || project->currentAcquisitionMode() != AcquisitionMode::Scope || table->isAnalysisMode()) return;
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!configs) return;
    // The Scope configuration is refreshed from the active instance whenever
    // it is read: the choice goes into that instance, or it would be lost.
    auto* active = qobject_cast<ScopeConfigInstance*>(configs->activeConfigInstance(AcquisitionMode::Scope));
    QList<ScopeVariable>* variables = active ? &active->variables : nullptr;
    if (!variables) {
        ScopeConfig* scope = configs->scopeConfig();
        if (!scope) return;
        variables = &scope->variables;
    }
    const QString symbol = table->getVariableSymbolName(name);
    for (ScopeVariable& variable : *variables) {
        if (variable.key() != symbol) continue;
        variable.isVisible = selected;
        project->markModified();
        return;
    }
}

bool MainWindow::showComputedWaveform(const QString& name, bool asked)
{
    MultiVarParamWindow* table = m_multiVarWindow;
    const bool listed = table->findVariableRow(name) >= 0;
    // Each live sample asks again: a listed, ticked row keeps its curve in its colour.
    if (listed && table->isVariableSelected(name) && m_waveformWidget->hasWaveform(name)) return true;
    if (!listed) {
        // Ticked: its curve is added in the row's colour (onVariableTableSelectionChanged).
        addRowForCurve(name, true);
    } else if (!table->isVariableSelected(name)) {
        // Kept hidden while the user keeps its row unticked; its samples are
        // still taken (the caller stores them), so ticking shows them all.
        if (!asked) return false;
        table->setVariableSelected(name, true);
    }
    drawRowCurve(name);
    return true;
}

// The row's curve, in the row's colour.
void MainWindow::drawRowCurve(const QString& name)
{
    const QColor colour = m_multiVarWindow->getVariableColor(name);
    if (!m_waveformWidget->hasWaveform(name))
        m_waveformWidget->addWaveform(name, m_multiVarWindow->getVariableSymbolName(name), colour);
    else if (m_waveformWidget->getChannelStyles().value(name).color != colour)
        m_waveformWidget->updateWaveformColor(name, colour);
}

void MainWindow::listCurveInTable(const QString& name)
{
    if (!m_waveformWidget->hasWaveform(name) || m_multiVarWindow->findVariableRow(name) >= 0) return;
    const TPlotChannelStyle style = m_waveformWidget->getChannelStyles().value(name);
    addRowForCurve(name, style.visible);
    const QColor colour = m_multiVarWindow->getVariableColor(name);
    if (colour != style.color) m_waveformWidget->updateWaveformColor(name, colour);
}

// The row's colour: the curve's own while no other row or curve has it.
void MainWindow::addRowForCurve(const QString& name, bool shown)
{
    MultiVarParamWindow* table = m_multiVarWindow;
    QList<QColor> used = table->getAllVariableColors();
    const QMap<QString, TPlotChannelStyle> styles = m_waveformWidget->getChannelStyles();
    for (auto it = styles.cbegin(); it != styles.cend(); ++it)
        if (it.key() != name) used << it->color;
    const QColor current = styles.contains(name) ? styles.value(name).color : QColor();
    table->addVariable(name, name, QString(), MultiVarParamWindow::distinctColor(used, current), shown);
}

// The rows are what DAQ measures: the active Scope configuration's
// variables, else the project's own.
void MainWindow::syncVariableTableFromProject()
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project || !m_multiVarWindow) return;
    // Live rows from here on: a stored data set's description no longer applies.
    if (m_multiVarWindow->isAnalysisMode()) m_multiVarWindow->setAnalysisContext(nullptr);
    if (ScopeConfigInstance* scope = activeScopeConfigInstance(project->name()))
        syncVariableTableWithScopeConfig(scope);
    else
        MultiVarSyncService::instance()->syncFromProject(project, m_multiVarWindow);
}

// The table and the legend show one project, the one shown now: its rows are
// what it measures, and each ticked row has its curve.
void MainWindow::showProjectInVariableTable(Project* project)
{
    if (!project || !m_multiVarWindow) return;
    const bool anotherProject = m_variableTableProject != project->name();
    m_variableTableProject = project->name();
    // A project with an active Scope configuration shows it as its activation
    // does: its rows and their curves, which are what DAQ measures.
    if (ScopeConfigInstance* scope = activeScopeConfigInstance(project->name())) {
        showScopeConfigInTable(scope);
        return;
    }
    // Another project's rows go, all of them: a variable of the same name
    // keeps neither their colour nor their curve. The rows this project was
    // saved with come back (colours and marks); then the rows follow what it
    // measures now. The rows restored with the work state already are this
    // project's.
    if (anotherProject) {
        m_multiVarWindow->setAnalysisContext(nullptr);
        m_multiVarWindow->clearAllVariables();
        const QList<QVariant> rows = project->multiVarConfig();
        if (!rows.isEmpty()) m_multiVarWindow->loadConfiguration(rows);
    }
    syncVariableTableFromProject();
    drawTableRows();
}

// The legend lists the table's ticked rows: each has its curve, in the row's
// colour. The curve of an unticked row is hidden, its samples kept; a curve
// without a row goes (a variable the project does not measure, a computed
// curve of the run before).
void MainWindow::drawTableRows()
{
    MultiVarParamWindow* table = m_multiVarWindow;
    for (const QString& name : m_waveformWidget->getChannelNames()) {
        if (table->findVariableRow(name) < 0) m_waveformWidget->removeWaveform(name);
        else if (!table->isVariableSelected(name)) m_waveformWidget->setWaveformVisible(name, false);
    }
    for (const QString& name : table->variableOrder())
        if (table->isVariableSelected(name)) {
            drawRowCurve(name);
            m_waveformWidget->setWaveformVisible(name, true);
        }
}

void MainWindow::showScopeConfigInTable(ScopeConfigInstance* instance)
{
    if (!instance || !m_multiVarWindow) return;
    m_waveformWidget->clearAllWaveforms();
    AnalysisContext* context = AnalysisContext::createFromScopeConfig(instance, this);
    if (context) {
        m_multiVarWindow->setAnalysisContext(context);
        m_waveformWidget->setAnalysisContext(context);
        if (m_coordinateWindow) m_coordinateWindow->setAnalysisContext(context);
        MultiVarSyncService::instance()->syncFromAnalysisContext(context, m_multiVarWindow);
    } else {
        MultiVarSyncService::instance()->syncFromScopeConfigInstance(instance, m_multiVarWindow);
    }
    logDebug(QStringLiteral("[MainWindow] 已同步 %1 个变量到多变量图形分析窗口").arg(instance->variables.size()));
}

void MainWindow::syncVariableTableWithScopeConfig(ScopeConfigInstance* instance)
{
    if (!instance || !m_multiVarWindow) return;
    MultiVarSyncService::instance()->syncFromScopeConfigInstanceIncremental(instance, m_multiVarWindow);
    logInfo(QStringLiteral("[MainWindow] Synced %1 variables to MultiVarParamWindow after config update")
                .arg(instance->variables.size()));
}

void MainWindow::saveVariableTableToSettings()
{
    if (!m_multiVarWindow) return;
    const QList<QVariant> rows = m_multiVarWindow->saveConfiguration();
    ConfigManager::instance()->saveMultiVarConfig(rows);
    logDebug(QStringLiteral("MainWindow::saveWorkState: saved %1 multivar variables").arg(rows.size()));
}

void MainWindow::restoreVariableTableFromSettings()
{
    if (!m_multiVarWindow) return;
    const QList<QVariant> rows = ConfigManager::instance()->loadMultiVarConfig();
    if (rows.isEmpty()) return;
    m_multiVarWindow->loadConfiguration(rows);
    m_variableTableProject = ConfigManager::instance()->loadCurrentProject();
    logDebug(QStringLiteral("[MainWindow] Loaded multivar configuration with %1 variables").arg(rows.size()));
    m_waveformWidget->replot();
}

void MainWindow::saveVariableTableToProject()
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project || !m_multiVarWindow) return;
    const QList<QVariant> rows = m_multiVarWindow->saveConfiguration();
    project->setMultiVarConfig(rows);
    logInfo(QStringLiteral("[MainWindow] Saved %1 multiVar config entries to project").arg(rows.size()));
}

// ---- requests of the tree ------------------------------------------------------------------------

void MainWindow::onSetConfigForDataRequested(const QString& projectName, const QString& dataId)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) return;
    XcpData* data = project->dataManager()->getData(dataId);
    if (!data) {
        logWarning(QStringLiteral("[MainWindow] Data not found: %1").arg(dataId));
        return;
    }
    if (!data->isFullDataLoaded() && !data->load(data->filePath(), XcpLoadOption::FullData)) {
        logWarning(QStringLiteral("[MainWindow] Data could not be loaded: %1").arg(data->name()));
        return;
    }
    AnalysisContext* context = ConfigSelectDialog::selectConfigForData(data, project, this, true);
    if (!context) return;
    const ConfigReference reference = context->configReference();
    if (data->hasAnalysisConfig() && !reference.configId.isEmpty()) {
        AnalysisConfig* config = data->analysisConfig();
        const AnalysisConfig::Snapshot before = config->snapshot();
        config->setConfigReference(reference.toJson());
        if (data->saveAnalysisConfig()) {
            logInfo(QStringLiteral("[MainWindow] Updated config reference for data '%1' to '%2'")
                        .arg(data->name(), reference.configName));
        } else {
            // The file keeps the reference it had: so does the data set.
            const QString told = done::say(done::Claim::AnalysisConfigSaved, done::Heard::Refused,
                                           {QDir::toNativeSeparators(data->filePath()), data->lastWriteFailure()});
            config->restore(before);
            logWarning(QStringLiteral("[MainWindow] Config reference for data '%1' not saved: %2").arg(data->name(), told));
            if (showsMessages()) QMessageBox::warning(this, QStringLiteral("保存失败"), told);
        }
    }
    delete context;
}

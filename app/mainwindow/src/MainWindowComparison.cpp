// Stored data in the waveform view through the in-process analysis service:
// the comparison sources (service handles in the session's list) loaded as
// the only main waveform, overlaid or closed, project data sets registered
// with the service once and their handles cached, every change merged into
// the view and listed in the comparison-scheme dock; and the analysis
// overview dock with the main data set on display.
#include "mainwindow/MainWindow.h"

#include "acquisition/ProjectBinding.h"
#include "algorithms/DialogPrompter.h"
#include "analysis/LocalAnalysisService.h"
#include "analysis/XcpDataAdapter.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/Logger.h"
#include "panels/MultiVarParamWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace {
constexpr int kHandlePrefix = 8;
} // namespace

void MainWindow::setupComparisonDocks()
{
    m_analysisSession = new AnalysisSession(this);
    m_comparisonShifts = std::make_unique<ComparisonShiftCache>();
    m_analysisOverviewPanel = new AnalysisOverviewPanel(this);
    createDock(DockId::AnalysisOverview, m_analysisOverviewPanel);
    m_comparisonSchemePanel = new ComparisonSchemePanel(this);
    createDock(DockId::ComparisonScheme, m_comparisonSchemePanel);
}

void MainWindow::connectComparison()
{
    ResourceExplorer* tree = m_resourceExplorer;
    // The data nodes' menus: external data and project data as sources.
    connect(tree, &ResourceExplorer::loadExternalDataRequested, this, &MainWindow::onLoadExternalData);
    connect(tree, &ResourceExplorer::overlayExternalDataRequested, this, &MainWindow::onOverlayExternalData);
    connect(tree, &ResourceExplorer::replaceExternalDataRequested, this, &MainWindow::onReplaceExternalData);
    connect(tree, &ResourceExplorer::closeExternalDataRequested, this, &MainWindow::onCloseExternalData);
    connect(tree, &ResourceExplorer::overlayProjectDataRequested, this, &MainWindow::onOverlayProjectData);
    connect(tree, &ResourceExplorer::replaceProjectDataRequested, this, &MainWindow::onReplaceProjectData);
    connect(tree, &ResourceExplorer::dataSetRenamed, this, &MainWindow::onDataSetRenamed);
    // The overview's edit and apply buttons, for the current project.
    connect(m_analysisOverviewPanel, &AnalysisOverviewPanel::editConfigRequested, this,
            &MainWindow::editAnalysisConfigOfCurrentProject);
    connect(m_analysisOverviewPanel, &AnalysisOverviewPanel::applyConfigRequested, this,
            &MainWindow::applyAnalysisConfigOfCurrentProject);
    // The scheme panel: load, save and delete comparison schemes.
    connect(m_comparisonSchemePanel, &ComparisonSchemePanel::loadComparisonConfigRequested, this,
            &MainWindow::onLoadComparisonConfig);
    connect(m_comparisonSchemePanel, &ComparisonSchemePanel::saveComparisonAsConfigRequested, this,
            &MainWindow::onSaveComparisonAsConfig);
    connect(m_comparisonSchemePanel, &ComparisonSchemePanel::deleteComparisonConfigRequested, this,
            &MainWindow::onDeleteComparisonConfig);
    // The overview names the main data set on display.
    connect(m_analysisSession, &AnalysisSession::mainDataChanged, this, &MainWindow::refreshAnalysisOverview);
    connect(ProjectManager::instance(), &ProjectManager::currentProjectChanged, this,
            &MainWindow::onComparisonProjectChanged);
    // A deleted project's data sets leave the comparison, and so does a data
    // set removed from its project.
    connect(ProjectManager::instance(), &ProjectManager::projectListChanged, this,
            &MainWindow::dropSourcesOfGoneData);
    connect(m_waveformWidget, &WaveformWidget::dataSetRemoved, this, &MainWindow::dropSourcesOfGoneData);
    connect(m_waveformWidget, &WaveformWidget::liveRunStarted, this, &MainWindow::endComparisonForLiveRun);
    onComparisonProjectChanged();
}

void MainWindow::editAnalysisConfigOfCurrentProject(const QString& configId)
{
    const QString projectName = ProjectManager::instance()->currentProjectName();
    if (!projectName.isEmpty()) onEditDataAnalysisConfig(projectName, configId);
}

void MainWindow::applyAnalysisConfigOfCurrentProject(const QString& configId)
{
    const QString projectName = ProjectManager::instance()->currentProjectName();
    if (!projectName.isEmpty()) onApplyDataAnalysisConfig(projectName, configId);
}

// ---- sources -------------------------------------------------------------------------------------

QString MainWindow::sourceDisplayName(const QString& handle) const
{
    const TDatasetInfo info =
        m_localAnalysisService ? m_localAnalysisService->getDatasetInfo(TDataHandle{handle}) : TDatasetInfo();
    const QString name = info.id.isEmpty() ? QString() : QFileInfo(info.source).baseName();
    return name.isEmpty() ? handle.left(kHandlePrefix) : name;
}

QString MainWindow::sourceLogName(const QString& handle) const
{
    const TDatasetInfo info =
        m_localAnalysisService ? m_localAnalysisService->getDatasetInfo(TDataHandle{handle}) : TDatasetInfo();
    return info.id.isEmpty() || info.source.isEmpty() ? handle : info.source;
}

void MainWindow::loadAsMain(const QString& handle)
{
    if (!m_localAnalysisService || !m_waveformWidget) {
        logWarning(QStringLiteral("MainWindow::loadAsMain: service or waveform widget unavailable"));
        return;
    }
    if (!viewMayTakeStoredData()) return;
    m_analysisSession->clearComparison();
    m_analysisSession->addComparisonSource(handle);
    qint64 recordedStart = 0;
    const QMap<QString, XcpChannelArrays> merged =
        ComparisonDataMerger::mergeArrays(m_localAnalysisService, {handle}, m_comparisonShifts.get(), &recordedStart);
    if (merged.isEmpty()) {
        logWarning(QStringLiteral("MainWindow::loadAsMain: no valid channel data for %1").arg(sourceLogName(handle)));
        return;
    }
    // A project data set brings its annotations; anything else clears them.
    // Another project's data set is shown as in its own project.
    Project* owner = nullptr;
    QString dataId;
    XcpData* data = projectDataOfHandle(handle, &owner, &dataId);
    // A recording of a project is described by its own file, as when it is
    // opened straight from it, before its curves are drawn: they take the
    // colours of the variable table's rows it leaves.
    QPointer<XcpData> guard(data);
    if (data)
        if (QObject* context = describeStoredData(data, owner)) m_waveformWidget->setAnalysisContext(context);
    if (data && !guard) { // removed while the choice of configuration was open
        data = nullptr;
        dataId.clear();
    }
    // The merged curves start at 0: the view's absolute times count from the
    // time the data set's earliest sample was taken (none when it tells none).
    m_waveformWidget->loadData(merged, true, recordedStart);
    m_waveformWidget->finishMainDataLoad(handle);
    m_waveformWidget->applyMainDataAnnotations(data, dataId);
    // The view names its main data set only now, after it reported the load.
    updateWindowTitleWithData();
    m_analysisSession->setMainData(handle);
    logInfo(QStringLiteral("[MainWindow] 加载外部数据为主波形: %1 (通道数=%2)").arg(sourceLogName(handle)).arg(merged.size()));
    updateComparisonSourcesInPanel();
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

void MainWindow::refreshComparisonDisplay()
{
    if (!m_localAnalysisService || !m_waveformWidget) return;
    const QStringList sources = m_analysisSession->comparisonSourceIds();
    if (sources.isEmpty()) return;
    qint64 recordedStart = 0;
    const QMap<QString, XcpChannelArrays> merged =
        ComparisonDataMerger::mergeArrays(m_localAnalysisService, sources, m_comparisonShifts.get(), &recordedStart);
    if (merged.isEmpty()) {
        logWarning(QStringLiteral("MainWindow::refreshComparisonDisplay: 合并后无有效通道数据"));
        return;
    }
    // The table lists what the view shows now: rows of the view before (a
    // data set shown alone, a live run) that no merged channel is go.
    if (m_multiVarWindow)
        for (const QString& name : m_multiVarWindow->getAllVariableNames())
            if (!merged.contains(name)) m_multiVarWindow->removeVariable(name);
    // Every source starts at 0; the absolute times are those of the first
    // source that tells when it was recorded.
    m_waveformWidget->loadData(merged, true, recordedStart);
    m_waveformWidget->finishMainDataLoad(sources.join(QLatin1Char('+')));
    m_waveformWidget->applyMainDataAnnotations(nullptr, QString());
    // No project data set alone is shown now: the title names none.
    updateWindowTitleWithData();
    logInfo(QStringLiteral("[MainWindow] 刷新对比显示: 对比源数=%1, 合并通道数=%2").arg(sources.size()).arg(merged.size()));
    updateComparisonSourcesInPanel();
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

void MainWindow::updateComparisonSourcesInPanel()
{
    if (!m_comparisonSchemePanel || !m_localAnalysisService) return;
    const QStringList handles = m_analysisSession->comparisonSourceIds();
    QStringList names;
    for (const QString& handle : handles) names << sourceDisplayName(handle);
    m_comparisonSchemePanel->setComparisonSources(handles, names);
}

QVector<double> MainWindow::getReferenceTimeAxis() const
{
    if (!m_waveformWidget) return {};
    const QMap<QString, QVector<double>>& times = m_waveformWidget->getTimeData();
    for (const QVector<double>& channel : times)
        if (!channel.isEmpty()) return channel;
    return {};
}

bool MainWindow::viewMayTakeStoredData()
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->isDaqRunning()) {
        logWarning(QStringLiteral("[MainWindow] DAQ正在运行，无法加载历史数据"));
        return false;
    }
    if (m_waveformWidget->checkAndHandleUnsavedDaqData()) return true;
    logInfo(QStringLiteral("[MainWindow] 加载已取消：实时数据未保存"));
    return false;
}

// The sources were shown in the view, which draws the live run now: none is
// compared any more, and a command made for one source works on the run.
// Their merged channels are no variables of the run: their rows and curves go.
void MainWindow::endComparisonForLiveRun()
{
    for (const QString& name : m_multiVarWindow->getAllVariableNames()) {
        if (!WaveformWidget::isMultiSourceName(name)) continue;
        m_multiVarWindow->removeVariable(name);
        m_waveformWidget->removeWaveform(name);
    }
    if (m_analysisSession->comparisonSourceCount() == 0 && m_analysisSession->mainDataId().isEmpty()) return;
    logInfo(QStringLiteral("[MainWindow] 实时采集开始，结束对比: 对比源数=%1").arg(m_analysisSession->comparisonSourceCount()));
    m_analysisSession->clearComparison();
    m_analysisSession->setMainData(QString());
    updateComparisonSourcesInPanel();
}

// ---- the tree's requests --------------------------------------------------------------------------

void MainWindow::onLoadExternalData(const QString&, const QString& handle) { loadAsMain(handle); }

void MainWindow::onReplaceExternalData(const QString&, const QString& handle) { loadAsMain(handle); }

void MainWindow::onOverlayExternalData(const QString&, const QString& handle)
{
    if (!m_localAnalysisService || !m_waveformWidget) {
        logWarning(QStringLiteral("MainWindow::onOverlayExternalData: service or waveform widget unavailable"));
        return;
    }
    if (!viewMayTakeStoredData()) return;
    m_analysisSession->addComparisonSource(handle);
    refreshComparisonDisplay();
    ensureAnalysisDocksVisible();
    logInfo(QStringLiteral("[MainWindow] 叠加到对比: %1 (当前对比源数=%2)")
                .arg(sourceLogName(handle))
                .arg(m_analysisSession->comparisonSourceCount()));
}

void MainWindow::onCloseExternalData(const QString& projectName, const QString& handle)
{
    if (!m_localAnalysisService) {
        logWarning(QStringLiteral("MainWindow::onCloseExternalData: service unavailable"));
        return;
    }
    const bool wasSource = m_analysisSession->removeComparisonSource(handle);
    m_localAnalysisService->closeData(TDataHandle{handle});
    if (Project* project = ProjectManager::instance()->getProject(projectName)) project->removeExternalDataEntry(handle);
    m_resourceExplorer->refreshExternalDataNodes(projectName);
    if (m_analysisSession->mainDataId() == handle) m_analysisSession->setMainData(QString());
    if (wasSource) showRemainingSources();
    logInfo(QStringLiteral("[MainWindow] 关闭外部数据: handle=%1 (剩余对比源=%2)")
                .arg(handle)
                .arg(m_analysisSession->comparisonSourceCount()));
    updateComparisonSourcesInPanel();
    // An open compare window or sample table must not keep showing the closed data set.
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

// Sources left the comparison: the view shows those that remain, or nothing,
// and the variable table lists no channel of the ones that went (its rows
// go back to the project's before the remaining sources add theirs). A
// source left alone is shown as it is when loaded alone: a recording of a
// project with every channel its own file describes, named in the title.
void MainWindow::showRemainingSources()
{
    syncVariableTableFromProject();
    const QStringList sources = m_analysisSession->comparisonSourceIds();
    if (sources.size() == 1) loadAsMain(sources.constFirst());
    else if (!sources.isEmpty()) refreshComparisonDisplay();
    else if (m_waveformWidget) m_waveformWidget->clearAllWaveformData();
    updateWindowTitleWithData();
}

// A source belongs to a project that is still there: one of its data sets or
// its external data. A data set removed from its project, and the data sets
// of a deleted project (or of a workspace closed in this process), leave the
// comparison, the view and the service.
void MainWindow::dropSourcesOfGoneData()
{
    if (!m_localAnalysisService || !m_analysisSession) return;
    QSet<QString> kept;
    const QList<Project*> projects = ProjectManager::instance()->allProjects();
    for (const Project* project : projects)
        for (const QVariantMap& entry : project->externalDataEntries())
            kept.insert(entry.value(QStringLiteral("handleId")).toString());
    QSet<QString> gone;
    for (auto it = m_projectDataHandles.begin(); it != m_projectDataHandles.end();) {
        if (ProjectManager::instance()->findData(it.key()) || kept.contains(it.value())) {
            ++it;
            continue;
        }
        gone.insert(it.value());
        m_localAnalysisService->closeData(TDataHandle{it.value()});
        it = m_projectDataHandles.erase(it);
    }
    bool wasSource = false;
    for (const QString& handle : gone) wasSource = m_analysisSession->removeComparisonSource(handle) || wasSource;
    if (gone.contains(m_analysisSession->mainDataId())) m_analysisSession->setMainData(QString());
    if (!wasSource) return;
    logInfo(QStringLiteral("[MainWindow] 已删除工程的数据离开对比: 剩余对比源=%1").arg(m_analysisSession->comparisonSourceCount()));
    showRemainingSources();
    updateComparisonSourcesInPanel();
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

// A renamed data set goes by its new name wherever it is shown: its copy in
// the service (whose source the comparison's labels, the scheme dock and the
// compare window read), the title and the overview; a comparison it takes
// part in is drawn again, its curves under the new label.
void MainWindow::onDataSetRenamed(const QString&, const QString& dataId)
{
    const QString handle = m_projectDataHandles.value(dataId);
    TAnalysisDataset* dataset =
        m_localAnalysisService && !handle.isEmpty() ? m_localAnalysisService->findDataset(TDataHandle{handle}) : nullptr;
    if (const XcpData* data = ProjectManager::instance()->findData(dataId); data && dataset)
        dataset->info.source = XcpDataAdapter::sourceOf(data);
    updateWindowTitleWithData();
    refreshAnalysisOverview();
    if (!dataset || !m_analysisSession->containsComparisonSource(handle)) return;
    if (m_analysisSession->comparisonSourceCount() > 1) showRemainingSources();
    updateComparisonSourcesInPanel();
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

// The view shows nothing of another project: its sources go with it.
void MainWindow::forgetComparisonSources()
{
    if (!m_analysisSession) return;
    m_analysisSession->clearComparison();
    m_analysisSession->setMainData(QString());
    updateComparisonSourcesInPanel();
    syncCompareWindowIfVisible();
    syncDatasetTableViewIfVisible();
}

XcpData* MainWindow::projectDataOfHandle(const QString& handle, Project** owner, QString* dataId) const
{
    const QString id = m_projectDataHandles.key(handle);
    XcpData* data = ProjectManager::instance()->findData(id, owner);
    if (data) *dataId = id;
    return data;
}

QString MainWindow::getOrCreateProjectDataHandle(const QString& projectName, const QString& dataId)
{
    if (!m_localAnalysisService) return QString();
    if (m_projectDataHandles.contains(dataId)) {
        const QString cached = m_projectDataHandles.value(dataId);
        if (!m_localAnalysisService->getDatasetInfo(TDataHandle{cached}).id.isEmpty()) return cached;
        m_projectDataHandles.remove(dataId);
    }
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        logWarning(QStringLiteral("MainWindow::getOrCreateProjectDataHandle: project not found %1").arg(projectName));
        return QString();
    }
    XcpData* data = project->dataManager()->getData(dataId);
    if (!data) {
        logWarning(QStringLiteral("MainWindow::getOrCreateProjectDataHandle: data not found %1").arg(dataId));
        return QString();
    }
    const TDataHandle handle = XcpDataAdapter::registerToService(m_localAnalysisService, data);
    if (handle.id.isEmpty()) {
        logWarning(QStringLiteral("MainWindow::getOrCreateProjectDataHandle: register failed %1").arg(dataId));
        return QString();
    }
    m_projectDataHandles.insert(dataId, handle.id);
    return handle.id;
}

void MainWindow::onReplaceProjectData(const QString& projectName, const QString& dataId)
{
    if (!m_localAnalysisService || !m_waveformWidget) {
        logWarning(QStringLiteral("MainWindow::onReplaceProjectData: service or waveform widget unavailable"));
        return;
    }
    if (!viewMayTakeStoredData()) return;
    const QString handle = getOrCreateProjectDataHandle(projectName, dataId);
    if (handle.isEmpty()) return;
    loadAsMain(handle);
    logInfo(QStringLiteral("[MainWindow] 工程数据替换为唯一波形: dataId=%1 -> handle=%2").arg(dataId, handle));
}

void MainWindow::onOverlayProjectData(const QString& projectName, const QString& dataId)
{
    if (!m_localAnalysisService || !m_waveformWidget) {
        logWarning(QStringLiteral("MainWindow::onOverlayProjectData: service or waveform widget unavailable"));
        return;
    }
    if (!viewMayTakeStoredData()) return;
    const QString handle = getOrCreateProjectDataHandle(projectName, dataId);
    if (handle.isEmpty()) return;
    m_analysisSession->addComparisonSource(handle);
    refreshComparisonDisplay();
    ensureAnalysisDocksVisible();
    logInfo(QStringLiteral("[MainWindow] 工程数据叠加到对比: dataId=%1 -> handle=%2 (对比源数=%3)")
                .arg(dataId, handle)
                .arg(m_analysisSession->comparisonSourceCount()));
}

void MainWindow::onLoadDataRequestedUnified(const QString& projectName, const QString& dataId,
                                            const QString& parentDataId)
{
    // Annotation segments load straight into the view, never through the service.
    if (!parentDataId.isEmpty()) {
        if (m_waveformWidget) m_waveformWidget->onLoadDataRequested(projectName, dataId, parentDataId);
        return;
    }
    if (m_localAnalysisService) {
        if (!m_waveformWidget || !viewMayTakeStoredData()) return;
        const QString handle = getOrCreateProjectDataHandle(projectName, dataId);
        if (!handle.isEmpty()) {
            loadAsMain(handle);
            logInfo(QStringLiteral("[MainWindow] 工程数据统一加载: dataId=%1 -> handle=%2").arg(dataId, handle));
            return;
        }
        logWarning(QStringLiteral("[MainWindow] 工程数据统一加载失败，回退旧路径: dataId=%1").arg(dataId));
    }
    if (m_waveformWidget) m_waveformWidget->onLoadDataRequested(projectName, dataId, QString());
}

// ---- the overview ---------------------------------------------------------------------------------

void MainWindow::refreshAnalysisOverview()
{
    if (!m_analysisOverviewPanel) return;
    TAnalysisOverviewSnapshot snapshot;
    snapshot.configId = m_currentAnalysisConfig.id;
    snapshot.configName = m_currentAnalysisConfig.name;
    snapshot.algorithmId = m_currentAnalysisConfig.algorithmId;
    const QString mainData = m_analysisSession ? m_analysisSession->mainDataId() : QString();
    if (!mainData.isEmpty() && m_localAnalysisService) {
        const TDatasetInfo info = m_localAnalysisService->getDatasetInfo(TDataHandle{mainData});
        if (!info.id.isEmpty()) {
            snapshot.dataSourceName = QFileInfo(info.source).fileName();
            if (snapshot.dataSourceName.isEmpty()) snapshot.dataSourceName = info.source;
            if (snapshot.dataSourceName.isEmpty()) snapshot.dataSourceName = info.id;
            snapshot.dataFormat = info.format;
            snapshot.sampleRate = info.sampleRate;
            snapshot.channelCount = info.channelCount;
            snapshot.pointCount = info.pointCount;
            snapshot.hasDataInfo = true;
        }
    }
    snapshot.status = static_cast<int>(m_lastApplyStatus);
    snapshot.executedAt = m_lastApplyTime;
    snapshot.statusText = TAnalysisOverviewSnapshot::statusTextOf(snapshot.status);
    snapshot.matchWarning = m_lastApplyMatchWarning;
    m_analysisOverviewPanel->setSnapshot(snapshot);
}

// A configuration's channel mappings are made in single-source mode: merged
// channels carry a "[source]" prefix that another recording would not have.
bool MainWindow::ensureSingleSourceForConfig(const QString& command)
{
    if (!m_analysisSession || m_analysisSession->comparisonSourceCount() < 2) return true;
    const QStringList sources = m_analysisSession->comparisonSourceIds();
    const QString text = QStringLiteral("当前处于多数据对比模式（%1 个源）。\n算法配置的通道映射只能在单数据模式下创建/编辑，\n"
                                        "否则通道名会包含 [源名] 前缀导致配置不可移植。\n\n是否切换到主数据源（%2）？")
                             .arg(sources.size())
                             .arg(sources.isEmpty() ? QString() : sourceDisplayName(sources.first()));
    // Without boxes (automatic mode) the question takes its default, Yes.
    const bool yes = !showsMessages() || DialogPrompter::question(this, QStringLiteral("%1 — 多源对比模式").arg(command), text);
    if (!yes) {
        logInfo(QStringLiteral("[MainWindow] 用户取消%1（多源对比模式）").arg(command));
        return false;
    }
    if (!sources.isEmpty()) loadAsMain(sources.first());
    return true;
}

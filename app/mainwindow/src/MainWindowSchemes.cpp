// Comparison schemes: the current comparison sources saved as a comparison
// configuration of the current project, loaded again (project data sets
// opened from their projects, files matched against those loaded in the
// in-process service), and deleted; the scheme dock's list follows the
// current project's configurations. Saving and deleting write the project
// file at once, so a scheme the box reports as saved is on disk.
#include "mainwindow/MainWindow.h"

#include "acquisition/ProjectBinding.h"
#include "analysis/LocalAnalysisService.h"
#include "analysis/XcpDataAdapter.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "workbench/CompareWindow.h"
#include "workbench/DatasetTableView.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace {
constexpr int kHandlePrefix = 8;
const char* const kOverlayMode = "overlay";
const char* const kTableMode = "table";
const char* const kSideBySideMode = "sideBySide";

DataAnalysisConfigManager* currentConfigs()
{
    return AcquisitionProjectBinding::dataAnalysisConfigManager(ProjectManager::instance()->currentProject());
}

// The project data set a scheme's reference names, open or not, and its
// project: the data set of that id in the project of that name (the
// scheme's own when none is named). A reference saved before those two were
// kept holds the data set's name as its path; it names the one data set of
// the scheme's own project with that name, and none when two share it. Null
// when the reference names no such data set.
XcpData* projectDataOf(const ComparisonDatasetRef& reference, Project* schemeProject, Project** owner)
{
    if (reference.type != QLatin1String("project")) return nullptr;
    if (!reference.dataId.isEmpty()) {
        *owner = reference.projectName.isEmpty() ? schemeProject
                                                 : ProjectManager::instance()->getProject(reference.projectName);
        return *owner ? (*owner)->dataManager()->getData(reference.dataId) : nullptr;
    }
    if (!schemeProject) return nullptr;
    XcpData* named = nullptr;
    for (XcpData* data : schemeProject->dataManager()->getAllData()) {
        if (XcpDataAdapter::sourceOf(data) != reference.filePath) continue;
        if (named) return nullptr;
        named = data;
    }
    *owner = schemeProject;
    return named;
}
} // namespace

// The project file takes the change now; false (logged by the project) when it could not be written.
bool MainWindow::saveSchemeChange(const QString& title)
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) return false;
    project->markModified();
    if (!project->isModified()) return true;
    logWarning(QStringLiteral("[MainWindow] %1: 工程文件未能保存: %2").arg(title, project->lastError()));
    return false;
}

void MainWindow::onSaveComparisonAsConfig(const QString& name)
{
    const QString title = QStringLiteral("保存对比方案");
    auto warn = [this, &title](const QString& text) {
        logWarning(QStringLiteral("[MainWindow] %1: %2").arg(title, text));
        if (showsMessages()) QMessageBox::warning(this, title, text);
    };
    DataAnalysisConfigManager* configs = currentConfigs();
    if (!configs) return warn(QStringLiteral("无活动工程"));
    const QStringList sources = m_analysisSession->comparisonSourceIds();
    if (sources.isEmpty()) return warn(QStringLiteral("当前无对比源，无法保存方案"));
    QList<ComparisonDatasetRef> references;
    for (const QString& handle : sources) {
        const TDatasetInfo info = m_localAnalysisService->getDatasetInfo(TDataHandle{handle});
        if (info.id.isEmpty()) continue;
        ComparisonDatasetRef reference;
        reference.name = QFileInfo(info.source).baseName();
        if (reference.name.isEmpty()) reference.name = handle.left(kHandlePrefix);
        reference.filePath = info.source;
        reference.type = info.metadata.contains(QStringLiteral("xcpDataId")) ? QStringLiteral("project")
                                                                             : QStringLiteral("external");
        // A project data set is found again by its project and id, also
        // after a restart, when nothing has opened it yet.
        Project* owner = nullptr;
        if (projectDataOfHandle(handle, &owner, &reference.dataId)) reference.projectName = owner->name();
        references << reference;
    }
    if (references.isEmpty()) return warn(QStringLiteral("对比源信息无效，保存失败"));
    const QString id = configs->createComparisonConfig(name, references, {}, QString::fromLatin1(kOverlayMode));
    if (id.isEmpty() || !saveSchemeChange(title)) {
        refreshComparisonConfigsInPanel();
        return warn(QStringLiteral("保存失败，请查看日志"));
    }
    refreshComparisonConfigsInPanel();
    m_schemeId = id;
    m_schemeSources = sources;
    logInfo(QStringLiteral("[MainWindow] 保存对比方案: id=%1, name=%2, datasets=%3").arg(id, name).arg(references.size()));
    if (showsMessages())
        QMessageBox::information(this, title,
                                 done::say(done::Claim::ComparisonSchemeSaved, done::Heard::Confirmed,
                                           {name, QString::number(references.size())}));
}

// Whole path components only: the same path, else a source with the same
// file name (a reference "a.mf4" never matches "data.mf4").
QString MainWindow::matchSchemeReference(const QMap<QString, QString>& handleBySource, const QString& filePath) const
{
    const QString wanted = QDir::cleanPath(filePath);
    for (auto it = handleBySource.constBegin(); it != handleBySource.constEnd(); ++it)
        if (QDir::cleanPath(it.key()) == wanted) return it.value();
    const QString fileName = QFileInfo(filePath).fileName();
    if (fileName.isEmpty()) return QString();
    for (auto it = handleBySource.constBegin(); it != handleBySource.constEnd(); ++it)
        if (QFileInfo(it.key()).fileName() == fileName) return it.value();
    return QString();
}

void MainWindow::onLoadComparisonConfig(const QString& configId)
{
    const QString title = QStringLiteral("加载对比方案");
    DataAnalysisConfigManager* configs = currentConfigs();
    if (!configs || !m_localAnalysisService) {
        logWarning(QStringLiteral("[MainWindow] %1: 无活动工程或分析服务").arg(title));
        if (showsMessages()) QMessageBox::warning(this, title, QStringLiteral("无活动工程或分析服务"));
        return;
    }
    const DataAnalysisConfig config = configs->getConfig(configId);
    if (!config.isComparison()) {
        logWarning(QStringLiteral("[MainWindow] %1: 配置不是有效的对比方案: %2").arg(title, configId));
        if (showsMessages()) QMessageBox::warning(this, title, QStringLiteral("配置不是有效的对比方案"));
        return;
    }
    const QString mode = config.comparisonDisplayMode;
    const bool inView = mode != QLatin1String(kTableMode) && mode != QLatin1String(kSideBySideMode);
    if (inView && m_waveformWidget && !viewMayTakeStoredData()) return;
    QMap<QString, QString> handleBySource;
    for (const QString& handle : m_localAnalysisService->listHandles()) {
        const TDatasetInfo info = m_localAnalysisService->getDatasetInfo(TDataHandle{handle});
        if (!info.id.isEmpty() && !info.source.isEmpty()) handleBySource.insert(info.source, handle);
    }
    m_analysisSession->clearComparison();
    QStringList unmatched;
    for (const ComparisonDatasetRef& reference : config.comparisonDatasets) {
        // A project data set is opened from its project; a file (and a data
        // set an older reference does not name in this project) is matched
        // against the data sets open in the service.
        QString handle;
        Project* owner = nullptr;
        if (XcpData* data = projectDataOf(reference, ProjectManager::instance()->currentProject(), &owner))
            handle = getOrCreateProjectDataHandle(owner->name(), data->id());
        else if (reference.dataId.isEmpty())
            handle = matchSchemeReference(handleBySource, reference.filePath);
        if (handle.isEmpty()) unmatched << reference.name;
        else m_analysisSession->addComparisonSource(handle);
    }
    // The table and side-by-side views show a scheme only in their own
    // windows once those are open; the waveform view keeps what it shows.
    if (inView) refreshComparisonDisplay();
    else showSchemeInItsWindow(mode == QLatin1String(kTableMode));
    updateComparisonSourcesInPanel();
    refreshComparisonConfigsInPanel();
    const int matched = m_analysisSession->comparisonSourceCount();
    m_schemeId = configId;
    m_schemeSources = m_analysisSession->comparisonSourceIds();
    QString text = QStringLiteral("对比方案 '%1' 已加载\n匹配数据集: %2 个").arg(config.name).arg(matched);
    if (!unmatched.isEmpty())
        text += QStringLiteral("\n以下数据集未找到，需手动加载:\n  - %1").arg(unmatched.join(QStringLiteral("\n  - ")));
    if (showsMessages()) QMessageBox::information(this, title, text);
    logInfo(QStringLiteral("[MainWindow] 加载对比方案: id=%1, name=%2, matched=%3, unmatched=%4")
                .arg(configId, config.name)
                .arg(matched)
                .arg(unmatched.size()));
}

void MainWindow::onDeleteComparisonConfig(const QString& configId)
{
    DataAnalysisConfigManager* configs = currentConfigs();
    if (!configs) return;
    const QString title = QStringLiteral("删除对比方案");
    if (!configs->deleteConfig(configId) || !saveSchemeChange(title)) {
        refreshComparisonConfigsInPanel();
        logWarning(QStringLiteral("[MainWindow] %1失败: id=%2").arg(title, configId));
        if (showsMessages()) QMessageBox::warning(this, title, QStringLiteral("删除失败，请查看日志"));
        return;
    }
    refreshComparisonConfigsInPanel();
    logInfo(QStringLiteral("[MainWindow] 删除对比方案: id=%1").arg(configId));
}

void MainWindow::refreshComparisonConfigsInPanel()
{
    if (!m_comparisonSchemePanel) return;
    DataAnalysisConfigManager* configs = currentConfigs();
    m_comparisonSchemePanel->refreshComparisonConfigs(configs ? configs->allConfigs() : QList<DataAnalysisConfig>());
}

// A new current project: the panels start empty and the scheme list follows
// that project's configurations. The sources go with the view's content when
// the switch empties it; the cached handles stay.
void MainWindow::onComparisonProjectChanged()
{
    DataAnalysisConfigManager* configs = currentConfigs();
    if (configs == m_schemeConfigs && configs) return;
    for (const QMetaObject::Connection& connection : m_schemeConfigConnections) disconnect(connection);
    m_schemeConfigConnections.clear();
    m_schemeConfigs = configs;
    if (m_analysisSession) m_analysisSession->setActiveConfig(QString());
    if (m_analysisOverviewPanel) m_analysisOverviewPanel->clear();
    if (m_comparisonSchemePanel) m_comparisonSchemePanel->clear();
    // The offline windows show no other project's sources.
    if (m_compareWindow) m_compareWindow->setComparisonSources({});
    if (m_datasetTableView) m_datasetTableView->setComparisonSources({});
    if (configs) {
        auto refresh = [this] { refreshComparisonConfigsInPanel(); };
        m_schemeConfigConnections << connect(configs, &DataAnalysisConfigManager::configCreated, this, refresh)
                                  << connect(configs, &DataAnalysisConfigManager::configUpdated, this, refresh)
                                  << connect(configs, &DataAnalysisConfigManager::configRenamed, this, refresh);
        m_schemeConfigConnections << connect(configs, &DataAnalysisConfigManager::configDeleted, this,
                                             [this](const QString& id) {
                                                 refreshComparisonConfigsInPanel();
                                                 if (m_analysisSession && m_analysisSession->activeConfig() == id) {
                                                     m_analysisSession->setActiveConfig(QString());
                                                     if (m_analysisOverviewPanel) m_analysisOverviewPanel->clear();
                                                 }
                                             });
        m_schemeConfigConnections << connect(configs, &DataAnalysisConfigManager::configUpdated, this,
                                             [this, configs](const QString& id) {
                                                 if (m_analysisSession && m_analysisSession->activeConfig() == id &&
                                                     m_analysisOverviewPanel)
                                                     m_analysisOverviewPanel->setConfig(configs->getConfig(id));
                                             });
    }
    refreshComparisonConfigsInPanel();
}

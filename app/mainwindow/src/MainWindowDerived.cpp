// Derived variables on the waveform view: an applied algorithm configuration
// becomes one derived variable per switched-on output, computed on the shown
// channels and drawn as a curve (never one named like a measured channel, a
// formula or a curve another configuration drew, whose samples it would
// replace); the variables of its own earlier apply under the same prefix go
// first. Only the configuration applied is computed: the other derived
// variables belong to the data they were computed on. The apply outcome
// (status, time, match warning) is kept for the analysis overview.
#include "mainwindow/MainWindow.h"

#include "algorithms/DialogPrompter.h"
#include "analysisclient/AnalysisServiceRouter.h"
#include "analysisengines/DerivedVariableManager.h"
#include "analysisengines/LiveFormulaEvaluator.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"
#include "panels/ErrorThresholdPanel.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/StatisticsPanel.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QJsonObject>
#include <QSet>
#include <QStatusBar>

namespace {

const QString kOutputField = QStringLiteral("_output_field");
const QString kErrorAnalysis = QStringLiteral("error_analysis");
const QString kActualInput = QStringLiteral("actual");
const QString kInput = QStringLiteral("input");
// The keys of a channel's origin (what computed it) that decide whose it is.
const QString kOriginConfigId = QStringLiteral("configId");
const QString kOriginFormula = QStringLiteral("formula");
constexpr int kQuasiOnlineErrorMs = 5000;
constexpr int kQuasiOnlineInfoMs = 3000;

} // namespace

// The manager is process-wide; this window gives it the router and takes its
// updates while it lives, and hands it back empty when it goes.
void MainWindow::createDerivedVariablesAndQuasiOnline()
{
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    derived->initialize();
    derived->setAnalysisService(m_analysisRouter);
    connect(derived, &DerivedVariableManager::variableUpdated, this, &MainWindow::onDerivedVariableUpdated,
            Qt::DirectConnection);

    m_liveFormulas = new LiveFormulaEvaluator(this);
    connect(m_liveFormulas, &LiveFormulaEvaluator::sampleComputed, this, &MainWindow::onLiveFormulaSample);
    connect(this, &MainWindow::daqStatusChanged, this, [this](bool running) {
        if (!running) return;
        m_liveFormulas->reset();
        refreshLiveFormulaNames();
    });

    m_quasiOnline = new QuasiOnlineController(m_analysisRouter, this);
    connect(m_quasiOnline, &QuasiOnlineController::resultReady, this, &MainWindow::onQuasiOnlineResultReady);
    connect(m_quasiOnline, &QuasiOnlineController::statusMessage, this, [this](const QString& message, bool isError) {
        statusBar()->showMessage(message, isError ? kQuasiOnlineErrorMs : kQuasiOnlineInfoMs);
        logInfo(QStringLiteral("[QuasiOnline] %1").arg(message));
    });
}

void MainWindow::releaseDerivedVariablesAndQuasiOnline()
{
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    disconnect(derived, nullptr, this, nullptr);
    delete m_liveFormulas;
    m_liveFormulas = nullptr;
    derived->shutdown();
    // A run still in the pool uses the router: the controller goes first.
    delete m_quasiOnline;
    m_quasiOnline = nullptr;
}

void MainWindow::applyDataAnalysisConfigToDerivedVariables(const DataAnalysisConfig& config,
                                                           const QMap<QString, QVector<double>>& data)
{
    QStringList missingInputs;
    for (auto it = config.inputMappings.cbegin(); it != config.inputMappings.cend(); ++it)
        if (it.key() != kOutputField && !data.contains(it.value()))
            missingInputs << QStringLiteral("%1 → %2").arg(it.key(), it.value());

    DerivedVariableManager* derived = DerivedVariableManager::instance();
    const QStringList taken = namesAnOutputMayNotTake(config.id);
    QStringList switchedOn;
    QStringList own; // this configuration's variables, the ones computed here
    QStringList refused;
    for (auto it = config.outputs.cbegin(); it != config.outputs.cend(); ++it) {
        if (!it.value()) continue;
        switchedOn << it.key();
        // Its curve would take the place of the samples of a measured
        // channel, a formula or another configuration's output.
        const QString name = config.outputPrefix + it.key();
        if (taken.contains(name)) {
            logWarning(QStringLiteral("[MainWindow] 应用配置 %1: 输出变量 %2 与已显示或测量的通道同名，未生成")
                           .arg(config.name, name));
            refused << name;
            continue;
        }
        QMap<QString, QString> mappings = config.inputMappings;
        mappings.insert(kOutputField, it.key());
        createOrReplaceAlgorithmVariable(name, config, mappings);
        if (derived->getVariable(name)) own << name;
    }
    // One refusal names every output it kept from being drawn.
    if (!refused.isEmpty() && showsMessages())
        DialogPrompter::warning(this, tr("错误"),
                                tr("输出变量 %1 与已显示或测量的通道同名，未生成派生变量").arg(refused.join(tr("、"))));

    // Each computed variable is drawn as it is computed (variableUpdated).
    for (const QString& name : qAsConst(own)) derived->updateVariableData(name, data);

    QStringList emptyOutputs;
    QStringList reasons; // what the algorithm said of an output it gave nothing for
    if (!refused.isEmpty()) reasons << tr("%1 与已显示或测量的通道同名").arg(refused.join(tr("、")));
    for (const QString& output : switchedOn) {
        // A refused output made no variable; one of that name is another's.
        const QString name = config.outputPrefix + output;
        const DerivedVariable* variable = own.contains(name) ? derived->getVariable(name) : nullptr;
        if (variable && !variable->data.isEmpty()) continue;
        emptyOutputs << output;
        if (variable && !variable->lastError.isEmpty() && !reasons.contains(variable->lastError))
            reasons << variable->lastError;
    }

    bool hasData = false;
    for (const QVector<double>& values : data) hasData = hasData || !values.isEmpty();
    if (!hasData) {
        logInfo(QStringLiteral("[MainWindow] 应用配置 %1 跳过校验：当前无数据").arg(config.name));
        m_lastApplyMatchWarning.clear();
    } else if (missingInputs.isEmpty() && emptyOutputs.isEmpty()) {
        m_lastApplyMatchWarning.clear();
    } else {
        QStringList parts;
        if (!missingInputs.isEmpty()) parts << tr("%1 个输入未匹配").arg(missingInputs.size());
        if (!emptyOutputs.isEmpty())
            parts << (reasons.isEmpty() ? tr("%1 个输出无有效数据").arg(emptyOutputs.size())
                                        : tr("%1 个输出无有效数据（%2）")
                                              .arg(emptyOutputs.size())
                                              .arg(reasons.join(QStringLiteral("；"))));
        m_lastApplyMatchWarning = QStringLiteral("⚠️ %1").arg(parts.join(QStringLiteral("；")));
        logWarning(QStringLiteral("[MainWindow] 应用配置 %1 匹配警告: missingInputs=%2, emptyOutputs=%3")
                       .arg(config.name)
                       .arg(missingInputs.size())
                       .arg(emptyOutputs.size()));
    }
    // Created are the variables the computation gave samples for.
    const int created = switchedOn.size() - emptyOutputs.size();
    logInfo(QStringLiteral("[MainWindow] 应用配置 %1, 算法 %2, 创建 %3 个派生变量")
                .arg(config.name, config.algorithmId)
                .arg(created));
    m_lastApplyTime = QDateTime::currentDateTime();
    m_lastApplyStatus = hasData && missingInputs.isEmpty() && emptyOutputs.isEmpty() ? ApplyStatus::Success
                                                                                    : ApplyStatus::PartialFailure;
    // The overview shows the outcome just set, not the one before the run.
    refreshAnalysisOverview();
}

// A variable of that name from this configuration's earlier apply is kept
// when it is defined the same way (it is recomputed below); one defined
// otherwise (an edited configuration applied under the same name), or one
// that no curve shows any more, is replaced, so the new definition is the one
// computed. True when a variable was created.
bool MainWindow::createOrReplaceAlgorithmVariable(const QString& name, const DataAnalysisConfig& config,
                                                  const QMap<QString, QString>& mappings)
{
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    if (const DerivedVariable* earlier = derived->getVariable(name)) {
        const bool same = earlier->type == DerivedVariableType::Algorithm && earlier->configId == config.id &&
                          earlier->algorithmId == config.algorithmId && earlier->inputMappings == mappings &&
                          earlier->parameters == config.parameters;
        if (same) return false;
        logInfo(QStringLiteral("[MainWindow] 派生变量 %1 定义已变更，重新创建").arg(name));
        derived->removeVariable(name);
    }
    DerivedVariable* created = derived->createAlgorithmVariable(name, config.algorithmId, mappings, config.parameters);
    if (created) created->configId = config.id;
    return created != nullptr;
}

// The variables an earlier apply of this configuration made under its
// prefix go, with their curves; another configuration's and the formulas
// stay, whatever their names begin with. The names of those that went.
QStringList MainWindow::removeDerivedVariablesOf(const DataAnalysisConfig& config)
{
    QStringList removed;
    if (config.outputPrefix.isEmpty()) return removed;
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    for (const DerivedVariable* variable : derived->getAllVariables()) {
        const QString name = variable->name;
        if (!name.startsWith(config.outputPrefix) || variable->type != DerivedVariableType::Algorithm ||
            variable->configId != config.id)
            continue;
        derived->removeVariable(name);
        // The curve goes only when this configuration drew it: one of that
        // name may be another's, a stored data set's or a measurement.
        if (m_waveformWidget &&
            m_waveformWidget->channelOrigin(name).value(kOriginConfigId).toString() == config.id)
            m_waveformWidget->removeWaveform(name);
        removed << name;
        logDebug(QStringLiteral("[MainWindow] 清理派生变量及波形: %1").arg(name));
    }
    return removed;
}

// A computed curve that went for good takes its row of the table with it:
// the row was made for the curve, no variable of the project. A curve drawn
// again keeps its row, its colour and its tick.
void MainWindow::dropRowsWithoutCurve(const QStringList& names)
{
    if (!m_multiVarWindow) return;
    for (const QString& name : names)
        if (!viewHolds(name)) m_multiVarWindow->removeVariable(name);
}

bool MainWindow::viewHolds(const QString& name) const
{
    return m_waveformWidget && (m_waveformWidget->hasWaveform(name) || m_waveformWidget->channelSamples(name));
}

QStringList MainWindow::viewChannelNames() const
{
    QStringList names;
    if (!m_waveformWidget) return names;
    names = m_waveformWidget->getChannelNames();
    for (const QString& channel : m_waveformWidget->getTimeData().keys())
        if (!names.contains(channel)) names << channel;
    return names;
}

QStringList MainWindow::namesAnOutputMayNotTake(const QString& configId) const
{
    // What the view holds is another's unless this configuration computed
    // it: a measured channel, a formula, another configuration's output,
    // also one a stored data set brought with it, whatever was computed
    // since the program started.
    QStringList names;
    for (const QString& channel : viewChannelNames()) {
        const QString computedBy = m_waveformWidget->channelOrigin(channel).value(kOriginConfigId).toString();
        if (configId.isEmpty() || computedBy != configId) names << channel;
    }
    for (const QString& channel : measuredChannelNames())
        if (!names.contains(channel)) names << channel;
    for (const DerivedVariable* variable : DerivedVariableManager::instance()->getAllVariables())
        if (variable->type == DerivedVariableType::Formula && !names.contains(variable->name)) names << variable->name;
    return names;
}

QStringList MainWindow::measuredChannelNames() const
{
    QSet<QString> computed;
    for (const QString& name : DerivedVariableManager::instance()->getVariableNames()) computed.insert(name);
    for (const QString& name : m_quasiOnlineChannels) computed.insert(name);
    QStringList names;
    QSet<QString> seen;
    auto add = [&](const QString& name) {
        if (name.isEmpty() || computed.contains(name) || seen.contains(name)) return;
        seen.insert(name);
        names << name;
    };
    // A channel of the view that something computed is no measurement,
    // whatever the variables of this session are named.
    for (const QString& channel : viewChannelNames()) {
        if (!m_waveformWidget->channelOrigin(channel).isEmpty()) computed.insert(channel);
        add(channel);
    }
    if (Project* project = ProjectManager::instance()->currentProject()) {
        for (const QList<QVariantMap>& list : {project->variables(), project->watchVariables()})
            for (const QVariantMap& variable : list)
                for (const char* key : {"symbolName", "path", "name"}) add(variable.value(QLatin1String(key)).toString());
    }
    return names;
}

QJsonObject MainWindow::originOf(const DerivedVariable& variable) const
{
    if (variable.type == DerivedVariableType::Formula) return QJsonObject{{kOriginFormula, variable.formula}};
    QJsonObject inputs;
    for (auto it = variable.inputMappings.cbegin(); it != variable.inputMappings.cend(); ++it)
        inputs.insert(it.key(), it.value());
    QJsonObject parameters;
    for (auto it = variable.parameters.cbegin(); it != variable.parameters.cend(); ++it)
        parameters.insert(it.key(), it.value());
    QJsonObject origin{{kOriginConfigId, variable.configId},
                       {QStringLiteral("algorithmId"), variable.algorithmId},
                       {QStringLiteral("inputs"), inputs},
                       {QStringLiteral("parameters"), parameters}};
    if (!variable.configId.isEmpty() && variable.configId == m_currentAnalysisConfig.id)
        origin.insert(QStringLiteral("configName"), m_currentAnalysisConfig.name);
    return origin;
}

QVector<double> MainWindow::referenceTimeAxis() const
{
    return m_waveformWidget ? m_waveformWidget->getTimeData().value(referenceTimeChannel()) : QVector<double>();
}

QString MainWindow::referenceTimeChannel() const
{
    if (!m_waveformWidget) return QString();
    const QMap<QString, QVector<double>>& all = m_waveformWidget->getTimeData();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!it->isEmpty()) return it.key();
    return QString();
}

void MainWindow::onDerivedVariableUpdated(const QString& name)
{
    const DerivedVariable* variable = DerivedVariableManager::instance()->getVariable(name);
    if (!variable || variable->data.isEmpty() || !m_waveformWidget) return;
    // The channel whose times the samples lie on. An algorithm's: the
    // channel it reads sample by sample, the actual signal of an error
    // analysis, else its one input.
    const QMap<QString, QVector<double>>& shownTimes = m_waveformWidget->getTimeData();
    QString timesOf;
    const QString measured = variable->algorithmId == kErrorAnalysis ? variable->inputMappings.value(kActualInput)
                                                                     : variable->inputMappings.value(kInput);
    if (variable->type == DerivedVariableType::Algorithm && !shownTimes.value(measured).isEmpty()) timesOf = measured;
    // A formula's samples are those of the first shown channel it names.
    if (variable->type == DerivedVariableType::Formula)
        for (const QString& source : FormulaEngine::variableNames(variable->formula)) {
            if (!timesOf.isEmpty()) break;
            if (!shownTimes.value(source).isEmpty()) timesOf = source;
        }
    if (timesOf.isEmpty()) timesOf = referenceTimeChannel();
    QVector<double> times = shownTimes.value(timesOf);
    QVector<double> values = variable->data;
    // One figure (a statistic of the whole channel) holds over the whole
    // span: a level line from the first time to the last, which every
    // reading of the view finds wherever its cursor is.
    if (values.size() == 1 && !times.isEmpty()) {
        times = {times.first(), times.last()};
        values = {values.first(), values.first()};
    }
    const int n = qMin(values.size(), times.size());
    if (n == 0) {
        logWarning(QStringLiteral("[MainWindow] 派生变量 %1 注入波形失败：无可用时间轴").arg(name));
        return;
    }
    // Computed by the user's command: shown, also when its row was unticked.
    showComputedWaveform(name, true);
    // On its source's times, and saved where its source's samples were recorded.
    m_waveformWidget->setWaveformData(name, times.mid(0, n), values.mid(0, n), timesOf);
    m_waveformWidget->setChannelOrigin(name, originOf(*variable));
    m_waveformWidget->replot();
    if (!m_waveformWidget->userHasZoomed()) m_waveformWidget->setWaveformRange();
    if (m_statisticsPanel) m_statisticsPanel->refreshChannelList();
    if (m_errorThresholdPanel) m_errorThresholdPanel->refreshChannelList();
    logInfo(QStringLiteral("[MainWindow] 派生变量 %1 已注入波形 (点数: %2)").arg(name).arg(n));
}

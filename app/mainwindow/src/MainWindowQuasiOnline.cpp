// Quasi-online runs: the current algorithm configuration run again and again
// on live DAQ data. The analysis menu's switch arms it; an apply or a DAQ
// start while the switch is on starts, switches or keeps the run; each result
// is appended to live curves named with the run's output prefix, or, for the
// adaptation plug-in, to the trend of the deep-analysis window.
#include "mainwindow/MainWindow.h"

#include "acquisition/ProjectBinding.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "foundation/Logger.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QAction>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

namespace {

constexpr int kHintMs = 5000;
const char* const kSwitchText = "准在线算法运行(&Q)";
const char* const kAdaptationPrefix = "keadapt.";

bool daqRunning()
{
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    return session && session->isDaqRunning();
}

QAction* findEntry(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* action : actions) {
        if (action->text() == text) return action;
        if (action->menu())
            if (QAction* inner = findEntry(action->menu()->actions(), text)) return inner;
    }
    return nullptr;
}

} // namespace

QAction* MainWindow::quasiOnlineSwitch() const
{
    return findEntry(menuBar()->actions(), QString::fromUtf8(kSwitchText));
}

void MainWindow::onToggleQuasiOnlineAlgorithm(bool on)
{
    if (!m_quasiOnline) return;
    if (!on) {
        m_quasiOnline->stop();
        logInfo(QStringLiteral("[QuasiOnline] 开关已关闭，准在线运行已停止"));
        return;
    }
    if (m_currentAnalysisConfig.algorithmId.isEmpty()) {
        const QString hint = tr("准在线开关已开，但尚未应用算法配置。请通过\"分析→算法应用\"或资源管理器右键\"应用配置\"后，"
                                "DAQ运行时将自动启动准在线运行");
        statusBar()->showMessage(hint, kHintMs);
        logInfo(QStringLiteral("[QuasiOnline] %1").arg(hint));
        return;
    }
    if (refusesDeletedConfig(m_currentAnalysisConfig)) return;
    const QString algorithm = m_currentAnalysisConfig.algorithmId;
    const DataAnalysisConfig copy = convertInputMappingsToSymbolNames(m_currentAnalysisConfig);
    if (daqRunning() && startQuasiOnline(copy))
        logInfo(QStringLiteral("[QuasiOnline] 开关已开，DAQ运行中，准在线运行已启动（算法：%1）").arg(algorithm));
    else
        logInfo(QStringLiteral("[QuasiOnline] 开关已开，等待 DAQ 运行后自动启动（算法：%1）").arg(algorithm));
}

void MainWindow::maybeAutoStartQuasiOnline(const DataAnalysisConfig& config)
{
    if (!m_quasiOnline) return;
    QAction* toggle = quasiOnlineSwitch();
    if (!toggle || !toggle->isChecked()) {
        logInfo(QStringLiteral("[QuasiOnline] 开关未开，跳过自动启动（algoId=%1）").arg(config.algorithmId));
        return;
    }
    if (refusesDeletedConfig(config)) return;
    const bool running = daqRunning();
    const bool active = m_quasiOnline->isActive();
    logInfo(QStringLiteral("[QuasiOnline] maybeAutoStart: switchOn=1, isDaqRunning=%1, isActive=%2, algoId=%3")
                .arg(running ? 1 : 0)
                .arg(active ? 1 : 0)
                .arg(config.algorithmId));
    if (!running) return;
    const DataAnalysisConfig copy = convertInputMappingsToSymbolNames(config);
    if (active && m_quasiOnline->activeAlgorithmId() == config.algorithmId) {
        // Restarting empties the gathered samples: only a changed
        // configuration (mappings, parameters, prefix) is worth that.
        if (quasiOnlineRunsAs(copy)) {
            logInfo(QStringLiteral("[QuasiOnline] 已激活且算法相同（%1），跳过重启避免清空缓冲区").arg(config.algorithmId));
            return;
        }
        startQuasiOnline(copy);
        logInfo(QStringLiteral("[QuasiOnline] 配置已变更，准在线运行已按新配置重启（算法：%1）").arg(config.algorithmId));
        return;
    }
    if (active) {
        startQuasiOnline(copy);
        logInfo(QStringLiteral("[QuasiOnline] 准在线运行已切换到新配置（算法：%1）").arg(config.algorithmId));
        return;
    }
    if (startQuasiOnline(copy))
        logInfo(QStringLiteral("[QuasiOnline] %1").arg(tr("准在线运行已启动（算法：%1）").arg(config.algorithmId)));
    else
        logWarning(QStringLiteral("[QuasiOnline] 自动启动失败：配置无效或分析服务不可用"));
}

bool MainWindow::startQuasiOnline(const DataAnalysisConfig& converted)
{
    m_quasiOnlineConfigId = converted.id;
    return m_quasiOnline->start(converted);
}

// A configuration deleted from its project is not run again, though it stays
// the current one (the overview still shows what was applied).
bool MainWindow::refusesDeletedConfig(const DataAnalysisConfig& config)
{
    if (config.id.isEmpty()) return false;
    for (Project* project : ProjectManager::instance()->allProjects()) {
        const DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
        if (configs && configs->hasConfig(config.id)) return false;
    }
    const QString text = tr("配置'%1'已删除，不再启动准在线运行").arg(config.name);
    statusBar()->showMessage(text, kHintMs);
    logInfo(QStringLiteral("[QuasiOnline] %1").arg(text));
    return true;
}

// The run of a configuration being deleted ends with it.
void MainWindow::stopQuasiOnlineOfDeletedConfig(const DataAnalysisConfig& config)
{
    if (!m_quasiOnline || !m_quasiOnline->isActive() || m_quasiOnlineConfigId != config.id) return;
    m_quasiOnline->stop();
    logInfo(QStringLiteral("[QuasiOnline] 配置'%1'已删除，准在线运行已停止").arg(config.name));
}

bool MainWindow::quasiOnlineRunsAs(const DataAnalysisConfig& converted) const
{
    const QuasiOnlineConfig running = m_quasiOnline->engine()->config();
    const QuasiOnlineConfig wanted = QuasiOnlineController::toEngineConfig(converted);
    return running.algorithmId == wanted.algorithmId && running.inputMapping == wanted.inputMapping &&
           running.parameters == wanted.parameters && running.outputPrefix == wanted.outputPrefix;
}

DataAnalysisConfig MainWindow::convertInputMappingsToSymbolNames(const DataAnalysisConfig& config) const
{
    DataAnalysisConfig copy = config;
    if (!m_waveformWidget) {
        logWarning(QStringLiteral("[QuasiOnline] 转换跳过：waveformWidget 为空"));
        return copy;
    }
    const QMap<QString, QString> names = m_waveformWidget->getDisplayNameToSymbolNameMap();
    logInfo(QStringLiteral("[QuasiOnline] displayName→symbolName 映射表大小: %1").arg(names.size()));
    if (names.isEmpty()) return copy;
    QStringList before;
    QStringList after;
    int converted = 0;
    for (auto it = config.inputMappings.cbegin(); it != config.inputMappings.cend(); ++it) {
        before << QStringLiteral("%1→%2").arg(it.key(), it.value());
        const auto symbol = names.constFind(it.value());
        if (symbol != names.cend()) {
            copy.inputMappings[it.key()] = symbol.value();
            after << QStringLiteral("%1→%2").arg(it.key(), symbol.value());
            ++converted;
        } else {
            after << QStringLiteral("%1→%2(保留)").arg(it.key(), it.value());
        }
    }
    logInfo(QStringLiteral("[QuasiOnline] inputMappings 转换：%1/%2 | 原始=[%3] | 转换后=[%4]")
                .arg(converted)
                .arg(config.inputMappings.size())
                .arg(before.join(QStringLiteral(", ")), after.join(QStringLiteral(", "))));
    return copy;
}

void MainWindow::onQuasiOnlineResultReady(const TAlgorithmResult& result)
{
    if (!result.success) {
        logWarning(QStringLiteral("[QuasiOnline] 算法失败: %1").arg(result.errorMessage));
        return;
    }
    // The adaptation plug-in's results are its output fields, shown as the
    // trend of the deep-analysis window, not as curves. The running algorithm
    // decides, not the configuration applied last: an adaptation
    // configuration applied during another run does not switch that run, and
    // its results still belong on their curves.
    const QString running = m_quasiOnline ? m_quasiOnline->activeAlgorithmId() : QString();
    if (running.startsWith(QLatin1String(kAdaptationPrefix)) && m_keAdaptWindow) {
        m_keAdaptWindow->onResult(result);
        logInfo(QStringLiteral("[QuasiOnline] KeAdapt 结果转发到深度分析窗口: %1通道").arg(result.outputs.size()));
        return;
    }
    if (!m_waveformWidget) return;
    const QString prefix = m_quasiOnline ? m_quasiOnline->outputPrefix() : QString();
    if (prefix != m_quasiOnlinePrefix && !m_quasiOnlinePrefix.isEmpty()) {
        logInfo(QStringLiteral("[QuasiOnline] 算法切换：%1 → %2，清空旧通道").arg(m_quasiOnlinePrefix, prefix));
        // The curves of the run that ended stay listed but empty, so old and
        // new results are never read as one.
        for (const QString& channel : qAsConst(m_quasiOnlineChannels)) m_waveformWidget->clearWaveform(channel);
        m_quasiOnlineChannels.clear();
        m_quasiOnlineRefused.clear();
    }
    m_quasiOnlinePrefix = prefix;
    const QStringList taken = namesAnOutputMayNotTake(m_quasiOnlineConfigId);
    int appended = 0;
    for (auto it = result.outputs.cbegin(); it != result.outputs.cend(); ++it) {
        const QString channel = prefix + it.key();
        // A result never goes into the curve of a measured channel, a
        // formula or another configuration's output of that name.
        if (!m_quasiOnlineChannels.contains(channel) && taken.contains(channel)) {
            if (!m_quasiOnlineRefused.contains(channel)) {
                m_quasiOnlineRefused << channel;
                logWarning(QStringLiteral("[QuasiOnline] 输出通道 %1 与测量通道同名，结果未绘制").arg(channel));
            }
            continue;
        }
        const TSeries& series = it.value();
        const int n = qMin(series.timeStampsMs.size(), series.values.size());
        // Nothing to draw: no empty curve, no empty row.
        if (n == 0) continue;
        if (!m_quasiOnlineChannels.contains(channel)) m_quasiOnlineChannels << channel;
        // Not drawn while the user keeps its row unticked, but kept.
        showComputedWaveform(channel, false);
        for (int i = 0; i < n; ++i) m_waveformWidget->updateWaveformData(channel, series.timeStampsMs[i], series.values[i]);
        // The run's configuration computed it: saved with that record.
        m_waveformWidget->setChannelOrigin(channel, QJsonObject{{QStringLiteral("configId"), m_quasiOnlineConfigId},
                                                                {QStringLiteral("algorithmId"), running}});
        appended += n;
    }
    logInfo(QStringLiteral("[QuasiOnline] 结果就绪: %1通道, 追加%2点").arg(result.outputs.size()).arg(appended));
}

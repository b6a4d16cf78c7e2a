// The adaptation plug-in's dock and its batch runs: applying an adaptation
// configuration to the shown waveform data cuts the mapped channels into
// overlapping batches, runs the plug-in once per batch on the in-process
// analysis service (all batches on one plug-in session), and hands the trend
// of every output field to the deep-analysis window, which then follows the
// waveform view's cursor. Everything runs on the GUI thread.
#include "mainwindow/MainWindow.h"

#include "acquisition/DataAnalysisConfig.h"
#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"
#include "foundation/Logger.h"
#include "keadaptui/KeAdaptBatchRun.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QDockWidget>
#include <QMenuBar>
#include <QMessageBox>

#include <algorithm>

namespace {

const char* const kTitle = "KeAdapt";

// Channels without samples do not count: {"a": [], "b": [1.0]} gives true, while {"a": []} and an
// empty map give false.
bool holdsAnyValue(const QMap<QString, QVector<double>>& data)
{
    return std::any_of(data.cbegin(), data.cend(), [](const QVector<double>& values) { return !values.isEmpty(); });
}

// The text is compared whole, including the "&" mnemonic and the trailing dots, so it must match
// what setupAnalysisMenu wrote. Only the direct entries of the analysis menu are looked at. Null
// if nothing matches.
QAction* analysisMenuEntry(QMenuBar* bar, const QString& text)
{
    for (QAction* top : bar->actions()) {
        if (top->text() != QStringLiteral("分析(&A)") || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

} // namespace

void MainWindow::setupKeAdaptDock()
{
    m_keAdaptWindow = new KeAdaptDeepAnalysisWindow(this);
    // Handed over as a function, so the folder is the project manager's at the time of the call,
    // not at setup.
    m_keAdaptWindow->setFileDialogFolder([] { return ProjectManager::instance()->fileDialogFolder(); });
    // The adapter is passed on only if it is ready at this moment; nothing here passes it on
    // later.
    if (m_keAdaptAdapter && m_keAdaptAdapter->isReady()) m_keAdaptWindow->setPlugin(m_keAdaptAdapter);
    createDock(DockId::KeAdaptDeepAnalysis, m_keAdaptWindow);
    // The waveform view has to exist by now, otherwise the window would not follow its cursor.
    connect(m_waveformWidget, &WaveformWidget::cursorPositionChanged, m_keAdaptWindow,
            &KeAdaptDeepAnalysisWindow::onCursorMoved);
}

void MainWindow::connectKeAdaptCommands()
{
    // setupAnalysisMenu creates this entry without a command, so the menu bar must be built before
    // this runs. If the entry is not found, nothing is connected.
    if (QAction* entry = analysisMenuEntry(menuBar(), QStringLiteral("KeAdapt 深度分析(&E)...")))
        connect(entry, &QAction::triggered, this, &MainWindow::ensureKeAdaptDockVisible);
}

void MainWindow::ensureKeAdaptDockVisible()
{
    QDockWidget* keAdaptDock = dock(DockId::KeAdaptDeepAnalysis);
    if (!keAdaptDock) return;
    if (!keAdaptDock->isVisible()) keAdaptDock->show();
    // Showing is not enough for a dock that shares a tab group; raising brings its tab to the
    // front.
    keAdaptDock->raise();
    keAdaptDock->activateWindow();
}

void MainWindow::recordApplyOutcome(ApplyStatus status)
{
    // Status and time are both set before the overview is refreshed, so that it can show the new
    // outcome.
    m_lastApplyStatus = status;
    m_lastApplyTime = QDateTime::currentDateTime();
    refreshAnalysisOverview();
}

void MainWindow::keAdaptMessage(bool warning, const QString& title, const QString& text)
{
    // With messages switched off the text is dropped and the caller goes on at once. Otherwise
    // exec() blocks until the user closes the box, so callers record their outcome only
    // afterwards.
    if (!showsMessages()) return;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.exec();
}

// Checks run from the cheapest to the run itself, and each one that fails ends the apply. A
// missing service or window is only reported; from the data check on, every failure is also
// recorded as the last apply's outcome.
void MainWindow::runKeAdaptAndForward(const DataAnalysisConfig& config, const QMap<QString, QVector<double>>& data)
{
    const QString title = QString::fromLatin1(kTitle);
    if (!m_localAnalysisService) {
        keAdaptMessage(true, title, QStringLiteral("分析服务未初始化，无法执行算法"));
        return;
    }
    if (!m_keAdaptWindow) {
        keAdaptMessage(true, title, QStringLiteral("深度分析窗口未就绪"));
        return;
    }
    if (!holdsAnyValue(data)) {
        keAdaptMessage(false, title,
                       QStringLiteral("当前无波形数据，请先加载数据后再应用 KeAdapt 算法"));
        logInfo(QStringLiteral("[MainWindow] KeAdapt apply skipped: no waveform data (config=%1)").arg(config.name));
        recordApplyOutcome(ApplyStatus::Failure);
        return;
    }

    const QVector<double> axis = referenceTimeAxis();
    QMap<QString, TSeries> inputs;
    QStringList unmatched;
    // The key is the plug-in's input and the value the channel that feeds it. A mapping whose
    // channel is absent is noted and skipped, so the run can go ahead with the remaining inputs.
    for (auto it = config.inputMappings.cbegin(); it != config.inputMappings.cend(); ++it) {
        const auto channel = data.constFind(it.value());
        if (channel != data.constEnd()) {
            inputs.insert(it.key(), KeAdaptBatchRun::inputSeries(*channel, axis));
            continue;
        }
        logInfo(QStringLiteral("[MainWindow] KeAdapt input '%1' mapped to '%2' not found in data, skipped")
                    .arg(it.key(), it.value()));
        unmatched << QStringLiteral("%1 → %2").arg(it.key(), it.value());
    }
    // Also reached when the configuration has no mappings at all; the log then says so in place of
    // a list of missing channels.
    if (inputs.isEmpty()) {
        m_lastApplyMatchWarning = QStringLiteral("⚠️ 全部 %1 个输入未匹配，无法计算").arg(unmatched.size());
        logWarning(QStringLiteral("[MainWindow] KeAdapt 全部输入未匹配，配置: %1，缺失: %2")
                       .arg(config.name,
                            unmatched.isEmpty() ? QStringLiteral("（无映射）") : unmatched.join(QStringLiteral(", "))));
        recordApplyOutcome(ApplyStatus::Failure);
        return;
    }
    // With three mappings and one channel missing, the warning names 1 input. With none missing it
    // is emptied, so a warning from an earlier apply does not linger.
    m_lastApplyMatchWarning =
        unmatched.isEmpty() ? QString() : QStringLiteral("⚠️ %1 个输入未匹配，已跳过").arg(unmatched.size());
    // holdsAnyValue accepts samples in any channel, also in one that no input maps to, so the
    // mapped inputs can still turn out to be empty here.
    if (KeAdaptBatchRun::usableLength(inputs) < 1) {
        keAdaptMessage(true, title, QStringLiteral("输入数据为空，无法计算"));
        recordApplyOutcome(ApplyStatus::Failure);
        return;
    }
    forwardKeAdaptTrend(config, KeAdaptBatchRun::run(m_localAnalysisService, config.algorithmId, inputs,
                                                     config.parameters));
}

// Expects m_keAdaptWindow to exist, which runKeAdaptAndForward has checked. A trend with no
// successful batch returns before the window is touched, so the results of an earlier apply stay
// in it.
void MainWindow::forwardKeAdaptTrend(const DataAnalysisConfig& config, const KeAdaptTrend& trend)
{
    if (trend.succeeded == 0) {
        keAdaptMessage(true, QStringLiteral("KeAdapt 计算失败"),
                       QStringLiteral("所有批次计算均失败（共 %1 批），请检查输入数据与参数配置").arg(trend.failed));
        logWarning(QStringLiteral("[MainWindow] KeAdapt all batches failed: config=%1, fails=%2")
                       .arg(config.name)
                       .arg(trend.failed));
        recordApplyOutcome(ApplyStatus::Failure);
        return;
    }
    m_keAdaptWindow->setResultSeries(trend.times, trend.fields);
    ensureKeAdaptDockVisible();
    // One failed batch is enough for a partial failure: 8 good and 2 failed batches are shown and
    // recorded as PartialFailure, 10 and 0 as Success.
    recordApplyOutcome(trend.failed == 0 ? ApplyStatus::Success : ApplyStatus::PartialFailure);
    logInfo(QStringLiteral("[MainWindow] KeAdapt applied: config=%1, batches=%2 (ok), fails=%3, fields=%4")
                .arg(config.name)
                .arg(trend.succeeded)
                .arg(trend.failed)
                .arg(trend.fields.size()));
}

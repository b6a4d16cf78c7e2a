// The waveform work state of the selected project: which data set the view
// showed, its ranges and the channels' line styles, stored at shutdown and
// before a workspace switch and given back when that data set is shown again.
#include "mainwindow/MainWindow.h"

#include "foundation/Logger.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/DetailWindow.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"

#include <QComboBox>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// The numbers are for the log only: arg(double) writes six significant digits by default, so an
// epoch time of 1700000000123 ms reads 1.7e+12, and two limits that print alike may still differ.
QString rangeText(double x1, double x2, double y1, double y2)
{
    return QStringLiteral("x=[%1, %2] y=[%3, %4]").arg(x1).arg(x2).arg(y1).arg(y2);
}

// WorkStateStyle is filled by position, so its members must stay in the order colour, line style,
// width. The keys pass unchanged, because the restore compares them with the variable names of the
// table.
QMap<QString, WorkStateStyle> toWorkState(const QMap<QString, WaveformWidget::TWaveformStyle>& styles)
{
    QMap<QString, WorkStateStyle> result;
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it)
        result.insert(it.key(), WorkStateStyle{it->color, it->lineStyle, it->width});
    return result;
}

// The inverse of toWorkState, with the same dependence on member order. It returns a separate map,
// whose colours the restore can replace without touching the loaded state.
QMap<QString, WaveformWidget::TWaveformStyle> toView(const QMap<QString, WorkStateStyle>& styles)
{
    QMap<QString, WaveformWidget::TWaveformStyle> result;
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it)
        result.insert(it.key(), WaveformWidget::TWaveformStyle{it->color, it->lineStyle, it->width});
    return result;
}

} // namespace

// Returns true also when there is nothing to save (no view, no selector, no project selected);
// false means that the state file could not be written. The state is filed under the project
// selected at this moment, so a caller must save before the selection moves on.
bool MainWindow::saveWaveformWorkState()
{
    if (!m_waveformWidget || !m_projectComboBox) return true;
    const QString key = m_projectComboBox->currentText();
    if (key.isEmpty()) return true;
    WorkStateManager* states = WorkStateManager::instance();
    ProjectWorkState state;
    state.dataId = m_waveformWidget->getCurrentMainDataId();
    const auto written = [states](bool ok) {
        if (!ok) logError(QStringLiteral("[MainWindow] 工作状态文件无法写入: %1").arg(states->getWorkStateFilePath()));
        return ok;
    };
    // With no main data set shown, the project's stored state is cleared, so a later restore finds
    // no id and stops early.
    if (state.dataId.isEmpty()) return written(states->clearProjectWorkState(key));
    const TKelPlotRange x = m_waveformWidget->getXAxisRange();
    const TKelPlotRange y = m_waveformWidget->getYAxisRange();
    // The two axes stand or fall together: a degenerate y range also drops a good x range.
    if (isValidWorkStateRange(x.lower, x.upper) && isValidWorkStateRange(y.lower, y.upper)) {
        state.mainXMin = x.lower;
        state.mainXMax = x.upper;
        state.mainYMin = y.lower;
        state.mainYMax = y.upper;
    } else {
        // Kept as zeros: the data set and the styles are still worth remembering.
        logWarning(QStringLiteral("[MainWindow] 主视图范围退化，清除后持久化: %1")
                       .arg(rangeText(x.lower, x.upper, y.lower, y.upper)));
    }
    if (m_detailWindow) {
        state.detailVisible = m_detailWindow->isVisible();
        // The range is read only from a visible window. For a hidden one just the flag is stored,
        // and the restore then leaves the detail window alone.
        if (state.detailVisible) {
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            m_detailWindow->getCurrentViewRange(x1, x2, y1, y2);
            if (isValidWorkStateRange(x1, x2) && isValidWorkStateRange(y1, y2)) {
                state.detailXMin = x1;
                state.detailXMax = x2;
                state.detailYMin = y1;
                state.detailYMax = y2;
            } else {
                logWarning(QStringLiteral("[MainWindow] Detail视图范围退化，清除后持久化: %1").arg(rangeText(x1, x2, y1, y2)));
            }
        }
    }
    state.waveformStyles = toWorkState(m_waveformWidget->waveformStyles());
    // The failure has already been logged by the lambda; the caller only gets the result.
    if (!written(states->saveProjectWorkState(key, state))) return false;
    logInfo(QStringLiteral("[MainWindow] Saved work state for project: %1, dataId: %2").arg(key, state.dataId));
    return true;
}

// Runs from a timer after the load, so the selected project and the shown data set are read afresh
// here and may differ from those at the time of the load.
void MainWindow::restoreWaveformWorkState()
{
    if (!m_waveformWidget || !m_projectComboBox) return;
    const QString key = m_projectComboBox->currentText();
    if (key.isEmpty()) return;
    const ProjectWorkState state = WorkStateManager::instance()->loadProjectWorkState(key);
    if (state.dataId.isEmpty()) return;
    // Ranges and styles belong to one data set; on another they would show the wrong section.
    if (state.dataId != m_waveformWidget->getCurrentMainDataId()) {
        logInfo(QStringLiteral("[MainWindow] Data ID mismatch, skipping work state restore. Current: %1, Saved: %2")
                    .arg(m_waveformWidget->getCurrentMainDataId(), state.dataId));
        return;
    }
    if (TKelPlotView* plot = m_waveformWidget->getPlotView()) {
        double first = 0.0;
        double last = 0.0;
        qint64 points = 0;
        // The call fills first and last before they are compared. A data set with a single instant
        // has no span, and its saved range then skips the time base check below.
        const bool hasSpan = m_waveformWidget->storedDataSpan(&first, &last, &points) && last > first;
        // A range saved against another time base (epoch against data-relative
        // milliseconds) lies far outside the data: it is not applied.
        const double margin = hasSpan ? 10.0 * (last - first) : 0.0;
        // For data from 0 to 1000 ms the margin is 10000: the saved maximum must lie below 11000
        // and the minimum above -10000. So x=[200, 400] is applied, while epoch limits near
        // 1.7e+12 are refused.
        if (!isValidWorkStateRange(state.mainXMin, state.mainXMax) ||
            !isValidWorkStateRange(state.mainYMin, state.mainYMax)) {
            logWarning(QStringLiteral("[MainWindow] 保存的主视图范围无效，跳过恢复: %1")
                           .arg(rangeText(state.mainXMin, state.mainXMax, state.mainYMin, state.mainYMax)));
        } else if (hasSpan && !(state.mainXMax < last + margin && state.mainXMin > first - margin)) {
            logWarning(QStringLiteral("[MainWindow] 保存的主视图范围与数据时间范围不匹配（疑似 epoch 混基准），跳过恢复: "
                                      "x=[%1, %2] 数据=[%3, %4]")
                           .arg(state.mainXMin)
                           .arg(state.mainXMax)
                           .arg(first)
                           .arg(last));
        } else {
            // Both axes are set before the replot, so the curve is drawn with the matching pair.
            plot->setXRange(TKelPlotRange{state.mainXMin, state.mainXMax});
            plot->setYRange(TKelPlotRange{state.mainYMin, state.mainYMax}, 0);
            plot->replot();
            logInfo(QStringLiteral("[MainWindow] Restored waveform range for project: %1").arg(key));
        }
    }
    // Reached also when the main range was refused: detail window and styles are restored
    // independently of it.
    if (state.detailVisible && m_detailWindow) restoreDetailWindow(key, state);
    if (!state.waveformStyles.isEmpty()) {
        // The line styles come back; a variable of the table keeps the
        // table's colour, so that a curve and its row never differ.
        QMap<QString, WaveformWidget::TWaveformStyle> styles = toView(state.waveformStyles);
        // Without a table the list is empty, so the loop below never touches the null pointer and
        // the saved colours stay.
        const QStringList listed = m_multiVarWindow ? m_multiVarWindow->getAllVariableNames() : QStringList();
        // Only the colour is replaced: a curve saved red and dashed whose row is now blue comes
        // back blue and dashed.
        for (auto it = styles.begin(); it != styles.end(); ++it)
            if (listed.contains(it.key())) it->color = m_multiVarWindow->getVariableColor(it.key());
        m_waveformWidget->restoreWaveformStyles(styles);
        logInfo(QStringLiteral("[MainWindow] Restored waveform styles for project: %1, count: %2")
                    .arg(key)
                    .arg(state.waveformStyles.size()));
    }
}

// Each main load starts its own timer, and an earlier one is not cancelled. That is harmless when
// the data set has changed, since the restore compares ids itself.
void MainWindow::onDataLoadedRestoreWorkState(const QString&, bool isMainWaveform)
{
    if (!isMainWaveform) return;
    // A saved range then overrides the full span the view fitted itself to.
    QTimer::singleShot(WORK_STATE_RESTORE_DELAY_MS, this, &MainWindow::restoreWaveformWorkState);
}

// The detail window is shown again; its range only when it holds no segment
// of its own yet and the saved range is usable.
void MainWindow::restoreDetailWindow(const QString& key, const ProjectWorkState& state)
{
    // The caller has checked the pointer. The window is shown first, so it stays open even when
    // its range is skipped below.
    if (m_detailWindow->isHidden()) setDetailWindowShown(true);
    if (!m_detailWindow->getTimeData().isEmpty()) {
        logInfo(QStringLiteral("[MainWindow] Detail窗口已加载片段数据，跳过旧范围恢复: %1").arg(key));
        return;
    }
    // Checked again on loading, because the save stores the visible flag even when it had to leave
    // out a degenerate range.
    if (!isValidWorkStateRange(state.detailXMin, state.detailXMax) ||
        !isValidWorkStateRange(state.detailYMin, state.detailYMax)) {
        logWarning(QStringLiteral("[MainWindow] 保存的Detail视图范围无效，跳过范围恢复: %1")
                       .arg(rangeText(state.detailXMin, state.detailXMax, state.detailYMin, state.detailYMax)));
        return;
    }
    m_detailWindow->setDetailViewRange(state.detailXMin, state.detailXMax, state.detailYMin, state.detailYMax);
    logInfo(QStringLiteral("[MainWindow] Restored detail window state for project: %1").arg(key));
}

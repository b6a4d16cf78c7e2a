// The gain scan dialog's run: building the scanner's configuration from the
// window, starting and stopping, the map and progress while it runs, and the
// recommendations at its end.
#include "algorithms/GainScanDialog.h"

#include "algorithms/ContourPlotWidget.h"
#include "algorithms/DialogPrompter.h"
#include "foundation/Logger.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// Carries one scan from the window's settings to a gain pair handed to the rest of the program.
// onStartScan copies the settings into a configuration, validates it, prepares the map and starts
// the scanner. While the scan runs, the scanner's signals update single map points and the
// progress; at the end onScanFinished redraws the map from the whole result and fills the table.
// That result is kept in m_lastResult, whose topPoints match the table rows by index, and
// onApplyOptimal relies on this to emit the chosen gains.
constexpr int kFixedDecimals = 4;
constexpr int kValueDigits = 6;

} // namespace

// Only 1 selects the maximum error label; any other value falls back to the map's default label.
QString GainScanDialog::objectiveLabel(int objective)
{
    return objective == 1 ? tr("最大误差 (目标值)") : ContourPlotWidget::defaultObjectiveLabel();
}

TGainScanConfig GainScanDialog::buildConfigFromUI() const
{
    TGainScanConfig c;
    c.k1Min = m_range[K1Min]->value();
    c.k1Max = m_range[K1Max]->value();
    c.k1Step = m_range[K1Step]->value();
    c.k2Min = m_range[K2Min]->value();
    c.k2Max = m_range[K2Max]->value();
    c.k2Step = m_range[K2Step]->value();
    c.objective = m_objective->currentData().toInt();
    c.topN = TOP_N;
    c.sampleTime = m_sampleTime->value();
    c.Rs = m_rs->value();
    c.Ld = m_ld->value();
    c.Lq = m_lq->value();
    c.psiF = m_psiF->value();
    c.polePairs = m_polePairs->value();
    // Entry n receives the data of channel box n, so this order must match the captions in
    // setupChannelGroup; the last box supplies referenceAngle. A name without data in
    // m_channelData gives an empty vector, just as an empty box does.
    QVector<double>* inputs[CHANNEL_BOX_COUNT] = {&c.ud, &c.uq, &c.id, &c.iq, &c.omegaM, &c.referenceAngle};
    for (int box = 0; box < CHANNEL_BOX_COUNT; ++box) {
        const QString name = m_channels[box]->currentText();
        *inputs[box] = name.isEmpty() ? QVector<double>() : m_channelData.value(name);
    }
    return c;
}

void GainScanDialog::onStartScan()
{
    if (m_channelData.isEmpty()) {
        DialogPrompter::warning(this, tr("错误"), tr("无通道数据，请先在主窗口加载波形数据"));
        return;
    }
    const TGainScanConfig config = buildConfigFromUI();
    QString message;
    // Comes before the grids are generated and before anything in the window changes, so a refused
    // configuration leaves the previous map and table in place.
    if (!config.validate(message)) {
        DialogPrompter::warning(this, tr("配置无效"), message);
        return;
    }
    const QVector<double> k1 = GainScanner::generateGrid(config.k1Min, config.k1Max, config.k1Step);
    const QVector<double> k2 = GainScanner::generateGrid(config.k2Min, config.k2Max, config.k2Step);
    m_contour->setObjectiveLabel(objectiveLabel(config.objective));
    // The map needs its axes before start(), because pointCompleted then reports points by index
    // only.
    m_contour->setAxisInfo(k1, k2, QStringLiteral("K1"), QStringLiteral("K2"));
    // An earlier result without recommendations leaves one cell spanning the whole row; the span
    // is removed along with the rows.
    m_topTable->clearSpans();
    m_topTable->setRowCount(0);
    m_progress->setValue(0);
    m_status->setText(tr("扫描中..."));
    m_scanner->setConfig(config);
    m_scanner->start();
    setControlsEnabled(true);
    Logger::logInfo(QStringLiteral("[GainScan] 开始扫描: K1[%1,%2]步%3, K2[%4,%5]步%6, 总点数%7")
                        .arg(config.k1Min)
                        .arg(config.k1Max)
                        .arg(config.k1Step)
                        .arg(config.k2Min)
                        .arg(config.k2Max)
                        .arg(config.k2Step)
                        .arg(k1.size() * k2.size()));
}

void GainScanDialog::onCancelScan()
{
    // A scan may have ended just before the click. Without this check the status would stay at
    // "stopping", as no finish would follow to replace it. The controls are not unlocked here;
    // that happens in onScanFinished.
    if (!m_scanner->isRunning()) return;
    m_scanner->cancel();
    m_status->setText(tr("正在停止..."));
}

void GainScanDialog::onProgressChanged(int done, int total, int remainingSeconds)
{
    // Rounds down, so 199 of 200 shows 99 and the bar reaches 100 only when done equals total. The
    // check keeps a total of 0 from being divided by.
    if (total > 0) m_progress->setValue(int(double(done) / total * 100.0));
    QString text = tr("完成: %1/%2").arg(done).arg(total);
    // A negative value means there is no estimate and the text leaves it out; 0 is still shown as
    // "0s".
    if (remainingSeconds >= 0) text += tr("  ETA: %1s").arg(remainingSeconds);
    m_status->setText(text);
}

void GainScanDialog::onPointCompleted(int i, int j, double value, bool diverged)
{
    m_contour->updatePoint(i, j, value, diverged);
}

// Also handles a cancelled scan: cancelled changes only the wording, and whatever recommendations
// the result holds are marked, listed and can be applied.
void GainScanDialog::onScanFinished(const TGainScanResult& result)
{
    m_lastResult = result;
    m_contour->setData(result.metricGrid, result.divergedGrid);
    QList<TContourPoint> marks;
    // The label uses rank + 1, the same number as the table's first column, so a mark can be
    // matched to its row. Only the first is red.
    for (int rank = 0; rank < result.topPoints.size(); ++rank) {
        const TGainScanResult::TOptimalPoint& point = result.topPoints[rank];
        marks.append({point.k1, point.k2, QStringLiteral("Top %1").arg(rank + 1),
                      rank == 0 ? QColor(Qt::red) : QColor(Qt::yellow)});
    }
    m_contour->markPoints(marks);
    populateTopNTable(result.topPoints);

    // Without the first test an empty result would count as fully diverged, since 0 equals 0. A
    // scan cancelled after 30 of 100 points, all diverged, does not count either, because 30 is
    // not 100.
    const bool allDiverged = result.totalPoints > 0 && result.divergedPoints == result.totalPoints;
    QString status = (result.cancelled ? tr("已取消") : tr("已完成"))
                     + tr("  发散点: %1/%2").arg(result.divergedPoints).arg(result.totalPoints);
    if (allDiverged) status += tr("  — 全部发散，请检查通道映射/电机参数/数据是否为真实 PMSM 工况");
    m_status->setText(status);
    setControlsEnabled(false);
    m_applyButton->setEnabled(!result.topPoints.isEmpty());

    // Calling first() on an empty list is not allowed, so a default point stands in and the log
    // line keeps its form.
    const TGainScanResult::TOptimalPoint best =
        result.topPoints.isEmpty() ? TGainScanResult::TOptimalPoint{} : result.topPoints.first();
    Logger::logInfo(QStringLiteral("[GainScan] 扫描结束: %1, 完成 %2/%3 点, 发散 %4 点, Top1: K1=%5 K2=%6 值=%7")
                        .arg(result.cancelled ? QStringLiteral("取消") : QStringLiteral("完成"))
                        .arg(result.completedPoints)
                        .arg(result.totalPoints)
                        .arg(result.divergedPoints)
                        .arg(best.k1)
                        .arg(best.k2)
                        .arg(best.metric));
    if (allDiverged)
        Logger::logInfo(QStringLiteral("[GainScan] 警告: 全部 %1 个扫描点均发散。可能原因: 1) 通道映射非物理数据"
                                       "(ud/uq/id/iq/omega_m/actual) 2) 电机参数(Rs/Ld/Lq/psi_f)不匹配 "
                                       "3) 数据非真实 PMSM 工况。请检查配置后重试。")
                            .arg(result.totalPoints));
}

void GainScanDialog::populateTopNTable(const QList<TGainScanResult::TOptimalPoint>& points)
{
    m_topTable->clearSpans();
    m_topTable->setRowCount(0);
    // The message takes a real row with one cell across all columns. That row can be selected, but
    // onApplyOptimal rejects it because topPoints is empty.
    if (points.isEmpty()) {
        m_topTable->setRowCount(1);
        auto* item = new QTableWidgetItem(tr("无可用推荐（所有扫描点均发散）"));
        item->setTextAlignment(Qt::AlignCenter);
        item->setForeground(QColor(Qt::gray));
        m_topTable->setItem(0, 0, item);
        m_topTable->setSpan(0, 0, 1, m_topTable->columnCount());
        return;
    }
    // The rows must exist before setItem, which ignores positions outside the table. Once set, the
    // items belong to the table.
    m_topTable->setRowCount(points.size());
    for (int row = 0; row < points.size(); ++row) {
        const TGainScanResult::TOptimalPoint& p = points[row];
        // Gains have four fixed decimals, like their input boxes; the metric has six significant
        // digits, so 0.000012345678 reads 1.23457e-05 instead of being rounded to zero.
        const QStringList texts = {QString::number(row + 1), QString::number(p.k1, 'f', kFixedDecimals),
                                   QString::number(p.k2, 'f', kFixedDecimals),
                                   QString::number(p.metric, 'g', kValueDigits), p.diverged ? tr("发散") : tr("正常")};
        for (int column = 0; column < texts.size(); ++column)
            m_topTable->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}

void GainScanDialog::onApplyOptimal()
{
    const int row = m_topTable->currentRow();
    // currentRow is -1 when nothing is selected. The upper bound catches the message row, where
    // row 0 meets an empty list.
    if (row < 0 || row >= m_lastResult.topPoints.size()) {
        DialogPrompter::information(this, tr("提示"), tr("请先在 Top 5 列表中选择一行"));
        return;
    }
    // Takes the gains from the stored result rather than the cell texts, so they are passed on
    // unrounded.
    const TGainScanResult::TOptimalPoint& point = m_lastResult.topPoints[row];
    emit applyGainsRequested(point.k1, point.k2);
    Logger::logInfo(
        QStringLiteral("[GainScan] 应用最优增益: K1=%1, K2=%2, 目标值=%3").arg(point.k1).arg(point.k2).arg(point.metric));
}

// Leaves m_lastResult, the map and the progress bar as they are, and unlocks the inputs so that
// another scan can be started.
void GainScanDialog::onScanError(const QString& message)
{
    DialogPrompter::warning(this, tr("扫描错误"), message);
    m_status->setText(tr("错误: ") + message);
    setControlsEnabled(false);
}

// Marks over the curves of the waveform view: threshold lines and exceedance
// highlights from the error-threshold panel, and annotations (time marks
// with a text) kept in the view's list and in the shown data set.
#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QInputDialog>
#include <QMessageBox>

#include <cmath>

// ---- thresholds -------------------------------------------------------------------

void WaveformWidget::setThresholdLines(const QString& channel, double upperThreshold, double lowerThreshold)
{
    if (!m_plot) return;
    // The insert at the end replaces the channel's map entry, so earlier lines must go first or
    // they would stay on the plot with no pointer left to remove them by. Two NO_THRESHOLD values
    // therefore just clear the channel's lines.
    clearThresholdLinesForChannel(channel);
    QList<TKelPlotItem*> lines;
    for (const double threshold : {upperThreshold, lowerThreshold}) {
        // Every finite value is a threshold, 0 included; NO_THRESHOLD asks for none.
        if (!std::isfinite(threshold)) continue;
        TKelPlotItem* line = m_plot->addItem(EKelItemType::Line);
        if (!line) continue;
        line->setOrientation(EKelItemOrientation::Horizontal);
        line->setPen(Qt::red, 1.5, Qt::DashLine);
        // The threshold is a plot coordinate, so the line keeps its value when the Y axis is
        // zoomed or dragged.
        line->setPosition(0.0, EKelCoordType::Plot, threshold, EKelCoordType::Plot);
        line->setVisible(true);
        lines.append(line);
    }
    // A channel without lines gets no entry, because clearThresholdVisuals takes the presence of
    // the key to mean that something is drawn.
    if (!lines.isEmpty()) m_thresholdItems.insert(channel, lines);
    replot();
}

// Draws each run of consecutive indices as a curve of its own, so that no red line bridges the
// normal samples between two runs. The indices are positions in times and values. For channel "a",
// indices 3, 4, 5, 9 give highlight_a_0 over samples 3 to 5 and highlight_a_1 holding sample 9
// alone. Highlights drawn earlier for the channel are replaced.
void WaveformWidget::highlightExceedances(const QString& channel, const QVector<double>& times,
                                          const QVector<double>& values, const QList<int>& exceedIndices)
{
    if (!m_plot) return;
    clearHighlightGraphsForChannel(channel);
    QList<TKelPlotCurve*> curves;
    // The arrays may differ in length; only positions present in both can be drawn.
    const int available = std::min(times.size(), values.size());
    int run = 0;
    for (int j = 0; j < exceedIndices.size();) {
        // A run continues while each next index is the previous one plus 1.
        int e = j;
        while (e + 1 < exceedIndices.size() && exceedIndices[e + 1] == exceedIndices[e] + 1) ++e;
        QVector<double> xs, ys;
        for (int k = j; k <= e; ++k) {
            const int i = exceedIndices[k];
            // Indices rise by 1 within a run, so once one lies past the end the rest do too. With
            // 10 samples, the run 8, 9, 10, 11 keeps 8 and 9.
            if (i < 0 || i >= available) break;
            xs.append(times[i]);
            ys.append(values[i]);
        }
        // The counter goes up even when the name turns out to be taken, so the next run tries a
        // fresh name.
        const QString name = QStringLiteral("highlight_%1_%2").arg(channel).arg(run++);
        // The plot holds one curve per name: one left over under this name is
        // not ours to take over.
        if (!m_plot->curve(name)) {
            if (TKelPlotCurve* curve = m_plot->addCurve(name, 0)) {
                curve->setPen(QPen(QBrush(Qt::red), 2.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                curve->setLineStyle(EKelLineStyle::Line);
                curve->setShownInLegend(false); // a mark on the channel, not a channel
                curve->setData(xs, ys);
                curves.append(curve);
            }
        }
        // e is at least j, so the loop moves on by one index or more each time.
        j = e + 1;
    }
    if (!curves.isEmpty()) m_highlightCurves.insert(channel, curves);
    replot();
}

// Does not test m_plot: setThresholdLines and clearThresholdVisuals return early without a plot.
void WaveformWidget::clearThresholdLinesForChannel(const QString& channel)
{
    // removeItem announces each item, and the view forgets it there.
    const QList<TKelPlotItem*> items = m_thresholdItems.take(channel);
    for (TKelPlotItem* item : items) m_plot->removeItem(item);
}

void WaveformWidget::clearHighlightGraphsForChannel(const QString& channel)
{
    // take() empties the entry before the curves go. onPlotCurveRemoved edits m_highlightCurves
    // during each removal, and this loop must not walk a list that is being changed.
    const QList<TKelPlotCurve*> curves = m_highlightCurves.take(channel);
    for (TKelPlotCurve* curve : curves) m_plot->removeCurve(curve->name());
}

QStringList WaveformWidget::highlightCurveNames(const QString& channel) const
{
    QStringList names;
    // value() yields an empty list for an unknown channel and adds no entry.
    for (const TKelPlotCurve* curve : m_highlightCurves.value(channel)) names << curve->name();
    return names;
}

void WaveformWidget::clearThresholdVisuals(const QString& channel)
{
    if (!m_plot) return;
    // Must be read before the two clears, which take the entries out; it spares a repaint when the
    // channel had no marks.
    const bool had = m_thresholdItems.contains(channel) || m_highlightCurves.contains(channel);
    clearThresholdLinesForChannel(channel);
    clearHighlightGraphsForChannel(channel);
    if (had) replot();
}

// ---- annotations ---------------------------------------------------------------------

void WaveformWidget::onAddAnnotationRequested(double timeMs)
{
    // Refused before a text is asked for, and only when a loaded data set with an id comes from an
    // MDF4 file. Without main data the mark can still be added.
    if (m_mainData && !m_currentMainDataId.isEmpty() && XcpData::isMdf4Format(m_mainData->filePath())) {
        QMessageBox::warning(dialogParent(), QStringLiteral("提示"),
                             QStringLiteral("MDF格式数据不支持标注点功能。\n\n请将数据另存为XCPDATA格式后再添加标注点。\n\n"
                                            "操作方法：在资源浏览器中右键点击该数据，选择\"另存为XCPDATA格式\"。"),
                             QMessageBox::Ok);
        Logger::logWarning(
            QStringLiteral("[WaveformWidget] MDF格式数据不支持标注点功能: %1").arg(m_mainData->filePath()));
        return;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent(), QStringLiteral("添加标注"),
                                               QStringLiteral("在时间点 %1 ms 添加标注:").arg(timeMs, 0, 'f', 2),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || text.isEmpty()) return;
    const QColor color(Qt::red);
    if (AnalysisConfig* config = m_mainDataAnalysisConfig.data()) {
        // Taken before the change, so that a failed save can be rolled back.
        const AnalysisConfig::Snapshot before = config->snapshot();
        const QString id = config->addAnnotationPoint(timeMs, text, color);
        // config is a raw pointer, so it is compared with the current binding before it is used
        // again: restore() runs only if the same object is still bound after the save.
        if (!persistAnalysisConfig() && config == m_mainDataAnalysisConfig.data()) {
            // The file does not hold the mark: neither do the data set and the view.
            config->restore(before);
            Logger::logWarning(QStringLiteral("[WaveformWidget] Annotation not added: %1").arg(text));
            return;
        }
        // The list gets the id that the configuration gave out, because
        // onDeleteAnnotationRequested removes the mark from both by one id.
        m_annotation->addAnnotationWithId(id, timeMs, text, color);
        Logger::logInfo(QStringLiteral("[WaveformWidget] Added annotation: %1 at time %2 (id=%3)")
                            .arg(text)
                            .arg(timeMs, 0, 'g')
                            .arg(id));
    } else {
        m_annotation->addAnnotation(timeMs, text, color);
        Logger::logInfo(
            QStringLiteral("[WaveformWidget] Added annotation: %1 at time %2 (no config)").arg(text).arg(timeMs, 0, 'g'));
    }
}

void WaveformWidget::onDeleteAnnotationRequested(const QString& id)
{
    // A copy, since the description is still needed for the log after the mark is removed.
    const Annotation annotation = m_annotation->getAnnotation(id);
    if (annotation.id.isEmpty() || annotation.time < 0) return;
    const auto answer = QMessageBox::question(
        dialogParent(), QStringLiteral("删除标注"),
        QStringLiteral("确定要删除标注 \"%1\" 吗?").arg(annotation.description), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Same order as when adding: configuration, file, and only then the list. Without a
    // configuration only the list changes.
    if (AnalysisConfig* config = m_mainDataAnalysisConfig.data()) {
        const AnalysisConfig::Snapshot before = config->snapshot();
        config->removeAnnotationPoint(id);
        if (!persistAnalysisConfig() && config == m_mainDataAnalysisConfig.data()) {
            // The file still holds the mark: so do the data set and the view.
            config->restore(before);
            Logger::logWarning(QStringLiteral("[WaveformWidget] Annotation kept: %1").arg(annotation.description));
            return;
        }
        Logger::logInfo(QStringLiteral("[WaveformWidget] Annotation removed from analysis config"));
    }
    m_annotation->removeAnnotation(id);
    Logger::logInfo(QStringLiteral("[WaveformWidget] Removed annotation: %1").arg(annotation.description));
}

void WaveformWidget::updateAnnotationDisplay()
{
    if (!m_plot) return;
    // Every mark is rebuilt from the list. Without this clear, inserting under the same id would
    // overwrite the pointer and leave the old item on the plot.
    clearAnnotationDisplay();
    for (const Annotation& annotation : m_annotation->getAllAnnotations()) {
        TKelPlotItem* line = m_plot->addItem(EKelItemType::Line);
        TKelPlotItem* label = m_plot->addItem(EKelItemType::Text);
        // Line and label are checked apart, so one is still shown if the plot fails to create the
        // other.
        if (line) {
            line->setOrientation(EKelItemOrientation::Vertical);
            line->setPen(annotation.color, 2.0, Qt::DashLine);
            line->setPosition(annotation.time, EKelCoordType::Plot, 0.0, EKelCoordType::Plot);
            line->setVisible(true);
            m_annotationLineItems.insert(annotation.id, line);
        }
        if (label) {
            label->setText(annotation.description);
            label->setPen(annotation.color, 1.0, Qt::SolidLine);
            // The label follows its time along X but sits at a fixed 5 % of the Y axis, so it
            // stays in view whatever the Y range is.
            label->setPosition(annotation.time, EKelCoordType::Plot, 0.05, EKelCoordType::AxisRatio);
            label->setVisible(true);
            m_annotationTextItems.insert(annotation.id, label);
        }
    }
    replot();
}

void WaveformWidget::clearAnnotationDisplay()
{
    if (!m_plot) return;
    // Both maps are copied and emptied first, because onPlotItemRemoved erases from them while
    // items are being removed.
    const QList<TKelPlotItem*> items = m_annotationLineItems.values() + m_annotationTextItems.values();
    m_annotationLineItems.clear();
    m_annotationTextItems.clear();
    for (TKelPlotItem* item : items) m_plot->removeItem(item);
    replot();
}

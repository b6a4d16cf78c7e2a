// The waveform view's context menu, its reaction to a clicked curve, the
// per-channel line styles, the style records handed to saving, and the
// screenshot of the plot.
#include "waveform/WaveformWidget.h"

#include "data/DataAnnotation.h"
#include "datadialogs/ScreenshotDialog.h"
#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"

#include <QActionGroup>
#include <QBuffer>
#include <QMenu>

#include <algorithm>

// The menu is built afresh for each request, run until the user chooses, and the returned action
// is compared with the ones kept in locals. Each entry that acts therefore needs both its action
// here and its branch below.
void WaveformWidget::onContextMenuRequested(const QPoint& pos)
{
    if (!m_plot) return;
    QWidget* target = m_plot->eventTargetWidget();
    // Both coordinates are taken before the menu opens. Live ticks can move the ranges while it is
    // shown, and the detail and annotation entries must still mean the point that was clicked.
    const double x = m_plot->pixelToX(pos.x());
    const double y = m_plot->pixelToY(pos.y(), 0);
    TKelPlotCurve* underPointer = m_plot->curveAt(pos);
    // Only main curves carry a line style of the view.
    const QString curveName = underPointer && m_curves.value(underPointer->name()) == underPointer
                                  ? underPointer->name()
                                  : QString();

    QMenu menu(this);
    QAction* detail = menu.addAction(QStringLiteral("查看细节"));
    QAction* annotate = menu.addAction(QStringLiteral("添加标注"));
    QAction* save = menu.addAction(QStringLiteral("保存数据"));
    QAction* clear = menu.addAction(QStringLiteral("清空数据"));
    QAction* smart = menu.addAction(QStringLiteral("智能范围优化（裁剪极值）"));
    smart->setCheckable(true);
    smart->setChecked(m_smartYRange);
    menu.addSeparator();
    QAction* resetView = menu.addAction(QStringLiteral("重置视图"));
    QMenu* styleMenu = menu.addMenu(QStringLiteral("线型设置"));
    // With no main curve under the pointer the submenu stays disabled, so the style branch below
    // is not reached with an empty name.
    styleMenu->setEnabled(!curveName.isEmpty());
    // The group does two jobs: it keeps a single style ticked, and it lets the dispatch recognise
    // a style action without comparing each one.
    auto* styleGroup = new QActionGroup(styleMenu);
    styleGroup->setExclusive(true);
    const Qt::PenStyle current = curveName.isEmpty() ? Qt::SolidLine : getWaveformStyle(curveName).lineStyle;
    const std::pair<const char*, Qt::PenStyle> styles[] = {
        {"实线", Qt::SolidLine}, {"虚线", Qt::DashLine}, {"点划", Qt::DashDotLine}, {"点", Qt::DotLine}};
    for (const auto& entry : styles) {
        QAction* action = styleMenu->addAction(QString::fromUtf8(entry.first));
        action->setCheckable(true);
        action->setChecked(entry.second == current);
        action->setData(int(entry.second));
        styleGroup->addAction(action);
    }
    menu.addSeparator();
    QAction* screenshot = menu.addAction(QStringLiteral("导出截图..."));
    menu.addSeparator();
    QAction* zoomRect = menu.addAction(QStringLiteral("框选放大模式"));
    zoomRect->setCheckable(true);
    zoomRect->setChecked(m_interactionMode == ZoomRectangle);
    QAction* back = menu.addAction(QStringLiteral("返回上一视图"));
    back->setEnabled(!m_xRangeHistory.isEmpty());
    QAction* resetHistory = menu.addAction(QStringLiteral("重置视图历史"));
    // The id is looked up once, so the entry deletes the annotation that was near the click. When
    // none is near, the action is null, and a null choice has already returned before the
    // comparison with it.
    const QString nearAnnotation = m_annotation->findAnnotationNearTime(x, ANNOTATION_PICK_MS);
    QAction* deleteAnnotation =
        nearAnnotation.isEmpty() ? nullptr : menu.addAction(QStringLiteral("删除标注"));

    // The position is relative to the plot's event target, so that widget must map it to the
    // screen. Dismissing the menu gives null.
    QAction* chosen = menu.exec(target->mapToGlobal(pos));
    if (!chosen) return;
    if (chosen == detail) {
        emit viewDetailRequested(x, y, DETAIL_SAMPLE_COUNT);
    } else if (chosen == annotate) {
        onAddAnnotationRequested(x);
    } else if (chosen == save) {
        emit saveDataRequested();
    } else if (chosen == clear) {
        onClearDataRequested();
    } else if (chosen == smart) {
        // Qt has toggled a checkable action by the time it is returned, so this reads the new
        // state, not the one set above.
        m_smartYRange = smart->isChecked();
        Logger::logInfo(QStringLiteral("[WaveformWidget] Smart range optimization %1")
                            .arg(m_smartYRange ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        // The flag must be set before the fit, which picks the percentile or the full y range by
        // it. Dropping the zoom mark lets the live ticks fit the axes again.
        m_userHasZoomed = false;
        setWaveformRange();
        replot();
    } else if (chosen == resetView) {
        m_userHasZoomed = false;
        setWaveformRange();
        replot();
    } else if (chosen->actionGroup() == styleGroup) {
        // The pen style travels as an integer in the action's data, put there when the submenu was
        // filled.
        setWaveformStyle(curveName, Qt::PenStyle(chosen->data().toInt()));
    } else if (chosen == screenshot) {
        ScreenshotDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted) return;
        saveScreenshot(dialog.getOptions());
    } else if (chosen == zoomRect) {
        setInteractionMode(zoomRect->isChecked() ? ZoomRectangle : Normal);
    } else if (chosen == back) {
        returnToPreviousView();
    } else if (chosen == resetHistory) {
        resetToFullView();
    } else if (chosen == deleteAnnotation) {
        onDeleteAnnotationRequested(nearAnnotation);
    }
}

void WaveformWidget::onClearDataRequested()
{
    // The check comes first because clearing cannot be undone here; a false answer leaves every
    // sample in place.
    if (checkAndHandleUnsavedDaqData()) {
        clearAllWaveformData();
        Logger::logInfo(QStringLiteral("[WaveformWidget] Cleared all waveform data (configuration preserved)"));
    } else {
        Logger::logInfo(QStringLiteral("[WaveformWidget] Clear data cancelled by user (unsaved data check)"));
    }
}

void WaveformWidget::onSelectionChanged(const QString& curveName, bool selected)
{
    if (!selected || !m_plot) return;
    // The view keeps no curve selection: a click reports the channel's extremes.
    if (TKelPlotCurve* curve = m_plot->curve(curveName)) curve->setSelected(false);
    const Channel* channel = findChannel(curveName);
    if (!channel || channel->samples.isEmpty()) return;
    const ChannelSamples& s = channel->samples;
    // The times are scanned in full, so the reported span does not rely on the samples being in
    // time order.
    double minTime = s.time(0), maxTime = s.time(0);
    for (int i = 1; i < s.size(); ++i) {
        minTime = std::min(minTime, s.time(i));
        maxTime = std::max(maxTime, s.time(i));
    }
    double minValue = 0.0, maxValue = 0.0;
    // Without a value extent no signal goes out; otherwise listeners would get the initial 0 to 0
    // as if it had been measured.
    if (!s.valueExtent(0, s.size(), minValue, maxValue)) return;
    emit coordinateChanged(minTime, maxTime, minValue, maxValue);
    replot();
}

// ---- line styles ---------------------------------------------------------------------

void WaveformWidget::setWaveformStyle(const QString& name, Qt::PenStyle style)
{
    // The stored style is read, changed and put back so that its other fields survive. A name
    // without an entry starts from the defaults.
    TWaveformStyle stored = m_waveformStyles.value(name, TWaveformStyle());
    stored.lineStyle = style;
    m_waveformStyles.insert(name, stored);
    applyWaveformStyle(name);
    replot();
}

// The given map replaces the stored one as a whole and is not merged: an entry missing from it is
// gone afterwards.
void WaveformWidget::restoreWaveformStyles(const QMap<QString, TWaveformStyle>& styles)
{
    m_waveformStyles = styles;
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) applyWaveformStyle(it.key());
    replot();
}

// Colour and visibility are read from the curves as they are now, not from the stored line styles.
// A channel without a curve gets no record.
QMap<QString, TPlotChannelStyle> WaveformWidget::getChannelStyles() const
{
    QMap<QString, TPlotChannelStyle> styles;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        if (!it.value()) continue;
        TPlotChannelStyle style;
        style.color = it.value()->pen().color();
        style.visible = it.value()->isVisible();
        style.yAxis = 0;
        styles.insert(it.key(), style);
    }
    return styles;
}

// Inverting keeps one symbol per display name. If symbols a and b both show as X, the one visited
// later replaces the other.
QMap<QString, QString> WaveformWidget::getDisplayNameToSymbolNameMap() const
{
    QMap<QString, QString> map;
    for (auto it = m_symbolToDisplayName.constBegin(); it != m_symbolToDisplayName.constEnd(); ++it)
        map.insert(it.value(), it.key());
    return map;
}

// ---- screenshot ------------------------------------------------------------------------

userfile::Result WaveformWidget::exportScreenshot(const TScreenshotOptions& options)
{
    if (!m_plot || options.filePath.isEmpty())
        return userfile::Result::refused(options.filePath, QStringLiteral("没有图像或文件路径"));
    // The scale is a choice, not a multiplier: 1 gives a factor of 2.0, 2 gives 4.0, and 0 or any
    // other value gives 1.0.
    const double factor = options.scale == 1 ? 2.0 : options.scale == 2 ? 4.0 : 1.0;
    // Choice 0 paints white and 2 fully transparent; any other value keeps the view's own
    // background.
    if (options.background == 0) m_plot->setBackground(Qt::white);
    else if (options.background == 2) m_plot->setBackground(QColor(0, 0, 0, 0));
    m_plot->replot();
    const QImage image = m_plot->toImage(m_plot->width(), m_plot->height(), factor);
    // The view's background returns before the image is checked, so a failed export does not leave
    // the plot white or transparent.
    m_plot->setBackground(PLOT_BACKGROUND);
    m_plot->replot();
    // The PNG is encoded in memory first. If that fails, the function returns before the target
    // file is written.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG", -1))
        return userfile::Result::failed(options.filePath, QStringLiteral("无法生成图像"));
    return userfile::write(options.filePath, png, options.leave);
}

bool WaveformWidget::saveScreenshot(const TScreenshotOptions& options)
{
    const userfile::Result written = exportScreenshot(options);
    if (written.ok()) {
        Logger::logInfo(QStringLiteral("[WaveformWidget] Screenshot export written: %1").arg(options.filePath));
        emit statusMessageChanged(done::say(done::Claim::ScreenshotSaved, done::Heard::Confirmed, {written.path}));
        return true;
    }
    Logger::logWarning(QStringLiteral("[WaveformWidget] Screenshot export %1: %2").arg(written.reason(), options.filePath));
    emit statusMessageChanged(done::say(done::Claim::ScreenshotSaved, done::Heard::Refused, {written.path, written.reason()}));
    // In auto mode no failure notice is raised; the log, the status message and the false result
    // still carry the failure.
    if (!m_autoMode) filesaving::tellFailure(dialogParent(), QStringLiteral("截图"), written);
    return false;
}

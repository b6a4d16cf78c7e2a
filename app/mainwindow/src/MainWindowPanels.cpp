// The analysis panels beside the waveform view: the ruler-parameter,
// statistics and error-threshold docks, the quick locate bar above the view
// and the detail window below it; their connections to the view and the
// variable table, the detail view command ("查看细节") with its closing, the
// View menu's detail entry, and the quick locate bar fed with each loaded
// data set and with every change of the view's x range.
#include "mainwindow/MainWindow.h"

#include "analysis/LocalAnalysisService.h"
#include "foundation/Logger.h"
#include "panels/CoordinateWindow.h"
#include "panels/DetailSamples.h"
#include "panels/DetailWindow.h"
#include "panels/ErrorThresholdPanel.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/QuickLocateWidget.h"
#include "panels/StatisticsPanel.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QDockWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

constexpr int kQuickLocateHeight = 40;
constexpr int kWaveformPaneSize = 450;
constexpr int kDetailPaneSize = 150;
constexpr int kWaveformPaneAloneSize = 600;
constexpr double kWaveformShare = 0.75;

} // namespace

void MainWindow::setupAnalysisPanels()
{
    m_coordinateWindow = new CoordinateWindow(this);
    createDock(DockId::Coordinate, m_coordinateWindow);

    m_quickLocate = new QuickLocateWidget(m_waveformContainer);
    m_quickLocate->setFixedHeight(kQuickLocateHeight);
    if (auto* layout = qobject_cast<QVBoxLayout*>(m_waveformContainer->layout()))
        layout->insertWidget(0, m_quickLocate, 0);
    connect(m_quickLocate, &QuickLocateWidget::viewRangeChanged, this, &MainWindow::onQuickLocateRangeChanged);

    m_detailWindow = new DetailWindow(m_waveformSplitter);
    m_detailWindow->hide();
    m_waveformSplitter->addWidget(m_detailWindow);
    m_waveformWidget->setDetailViewSource([this]() -> IDetailView* { return m_detailWindow; });

    // The statistics go through the in-process service, never the router:
    // a ruler move must not wait for another process.
    m_statisticsPanel = new StatisticsPanel(m_waveformWidget, this);
    m_statisticsPanel->setAnalysisService(m_localAnalysisService);
    createDock(DockId::Statistics, m_statisticsPanel);
    m_errorThresholdPanel = new ErrorThresholdPanel(m_waveformWidget, this);
    createDock(DockId::ErrorThreshold, m_errorThresholdPanel);
}

void MainWindow::connectAnalysisPanels()
{
    WaveformWidget* view = m_waveformWidget;
    // The ruler-parameter panel follows the view.
    connect(view, &WaveformWidget::coordinateChanged, m_coordinateWindow, &CoordinateWindow::updateCoordinates);
    connect(view, &WaveformWidget::rulerCalculationsChanged, m_coordinateWindow,
            &CoordinateWindow::updateRulerCalculations);
    connect(view, &WaveformWidget::waveformVariablesUpdated, m_coordinateWindow, &CoordinateWindow::setVariables);
    // The statistics between the rulers.
    connect(view, &WaveformWidget::rulerCalculationsChanged, this, &MainWindow::updateStatisticsRulerRange);
    // The statistics and threshold panels list the view's channels.
    connect(view, &WaveformWidget::waveformVariablesUpdated, m_statisticsPanel, &StatisticsPanel::refreshChannelList);
    connect(view, &WaveformWidget::waveformVariablesUpdated, m_errorThresholdPanel,
            &ErrorThresholdPanel::refreshChannelList);
    // The variable chosen in the panel and in the table, both ways.
    connect(m_coordinateWindow, &CoordinateWindow::variableSelectionChanged, m_multiVarWindow,
            &MultiVarParamWindow::variableSelected);
    connect(m_multiVarWindow, &MultiVarParamWindow::variableSelected, m_coordinateWindow,
            &CoordinateWindow::setCurrentVariable);
    // The detail view: opened from the view, closed and saved from itself.
    connect(view, &WaveformWidget::viewDetailRequested, this, &MainWindow::onViewDetailRequested);
    connect(m_detailWindow, &DetailWindow::closeRequested, this, &MainWindow::onDetailWindowCloseRequested);
    connect(m_detailWindow, &DetailWindow::saveDataRequested, view,
            &WaveformWidget::onDetailSaveAnnotationSegmentRequested);
    // A main load empties and hides the detail window: its menu entry and
    // its share of the splitter follow.
    connect(view, &WaveformWidget::dataLoaded, this, [this](const QString&, bool isMainWaveform) {
        if (!isMainWaveform || !m_detailWindow->isHidden()) return;
        m_waveformSplitter->setStretchFactor(1, 0);
        if (m_detailEntry) m_detailEntry->setChecked(false);
    });
    // The quick locate bar follows the view's x range; a loaded data set
    // gives it its totals, and it lets them go with the record: a live run
    // or emptied samples leave no pages of it.
    connect(view, &WaveformWidget::xAxisRangeChanged, this, &MainWindow::onWaveformXAxisRangeChanged);
    connect(view, &WaveformWidget::dataLoaded, this, &MainWindow::feedQuickLocate);
    connect(view, &WaveformWidget::liveRunStarted, m_quickLocate, &QuickLocateWidget::clear);
    connect(view, &WaveformWidget::samplesCleared, m_quickLocate, &QuickLocateWidget::clear);
}

void MainWindow::updateStatisticsRulerRange(const QString&, double x1, double x2)
{
    if (m_statisticsPanel) m_statisticsPanel->updateRulerRange(x1, x2);
}

// The panels that read the waveform view go before it.
void MainWindow::deleteAnalysisPanels()
{
    if (m_coordinateWindow) {
        logInfo(QStringLiteral("[MainWindow] Deleting CoordinateWindow"));
        delete m_coordinateWindow;
        m_coordinateWindow = nullptr;
    }
    const std::pair<DockId, const char*> docks[] = {{DockId::Statistics, "StatisticsDock"},
                                                    {DockId::ErrorThreshold, "ErrorThresholdDock"}};
    for (const auto& [id, name] : docks) {
        QDockWidget*& d = m_docks[static_cast<size_t>(id)];
        if (!d) continue;
        logInfo(QStringLiteral("[MainWindow] Deleting %1").arg(QLatin1String(name)));
        delete d;
        d = nullptr;
    }
    m_statisticsPanel = nullptr;
    m_errorThresholdPanel = nullptr;
}

// "详情窗口(&D)": shows or hides the detail window with the split it gets.
void MainWindow::connectDetailEntry(QAction* entry)
{
    m_detailEntry = entry;
    connect(entry, &QAction::triggered, this, &MainWindow::setDetailWindowShown);
}

void MainWindow::setDetailWindowShown(bool shown)
{
    if (!m_detailWindow) return;
    m_detailWindow->setVisible(shown);
    m_waveformSplitter->setStretchFactor(1, shown ? 1 : 0);
    // After the change of visibility: a hidden pane keeps no size.
    m_waveformSplitter->setSizes(shown ? QList<int>{kWaveformPaneSize, kDetailPaneSize}
                                       : QList<int>{kWaveformPaneAloneSize, 0});
    if (m_detailEntry) m_detailEntry->setChecked(shown);
    if (shown) fitAgainIfGrown();
}

void MainWindow::onViewDetailRequested(double centerTime, double centerValue, int sampleCount)
{
    if (!m_detailWindow || !m_waveformWidget) return;
    // Room for the hidden window: 3 : 1 of the waveform area's height,
    // given once the window is shown (a splitter keeps no size for a hidden pane).
    QList<int> room;
    if (m_detailWindow->isHidden()) {
        m_waveformSplitter->setStretchFactor(1, 1);
        const QList<int> sizes = m_waveformSplitter->sizes();
        if (sizes.size() == 2 && sizes.at(1) == 0) {
            const int total = sizes.at(0) + sizes.at(1);
            room = total <= 0 ? QList<int>{kWaveformPaneSize, kDetailPaneSize}
                              : QList<int>{int(total * kWaveformShare), int(total * (1.0 - kWaveformShare))};
        }
    }
    fillDetailWindow(m_detailWindow, *m_waveformWidget, centerTime, centerValue, sampleCount);
    m_detailWindow->show();
    if (!room.isEmpty()) m_waveformSplitter->setSizes(room);
    if (m_detailEntry) m_detailEntry->setChecked(true);
    fitAgainIfGrown();
}

void MainWindow::onDetailWindowCloseRequested()
{
    if (!m_detailWindow) return;
    m_detailWindow->hide();
    m_waveformSplitter->setStretchFactor(1, 0);
    if (m_detailEntry) m_detailEntry->setChecked(false);
}

void MainWindow::onQuickLocateRangeChanged(qint64 startTime, qint64 endTime)
{
    logInfo(QStringLiteral("快速定位范围变化: %1 - %2 ms").arg(startTime).arg(endTime));
    if (m_waveformWidget) m_waveformWidget->setXAxisRange(startTime, endTime);
}

void MainWindow::onWaveformXAxisRangeChanged(double startTimeMs, double endTimeMs)
{
    if (m_quickLocate) m_quickLocate->setViewRange(qint64(startTimeMs), qint64(endTimeMs));
}

// The whole record of a loaded main data set: its time span and samples.
void MainWindow::feedQuickLocate(const QString&, bool isMainWaveform)
{
    if (!isMainWaveform || !m_quickLocate || !m_waveformWidget) return;
    // The span is read from the view's samples: copies of 60 million times
    // only to find a first and last one cost seconds.
    double first = 0.0, last = 0.0;
    qint64 points = 0;
    if (!m_waveformWidget->storedDataSpan(&first, &last, &points)) {
        logWarning(QStringLiteral("数据加载: 时间数据为空，无法设置快速定位条"));
        return;
    }
    const qint64 start = qint64(first), end = qint64(last);
    logInfo(QStringLiteral("数据加载: 总时间范围 %1 - %2 ms, 持续时间 %3 ms, 总数据点 %4")
                .arg(start)
                .arg(end)
                .arg(end - start)
                .arg(points));
    m_quickLocate->setTotalTimeRange(start, end);
    m_quickLocate->setTotalDataPoints(points);
    m_waveformWidget->setXAxisRange(start, end);
    m_quickLocate->setViewRange(start, end);
}

// The offline analysis workbench: its docks around the waveform view, the
// open, display, close and export commands over the analysis service.
#include "workbench/AnalysisWorkbench.h"

#include "analysiscontract/IAnalysisService.h"
#include "data/CsvExporter.h"
#include "data/XcpData.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "panels/AnalysisContext.h"
#include "panels/CoordinateWindow.h"
#include "panels/DetailSamples.h"
#include "panels/DetailWindow.h"
#include "panels/QuickLocateWidget.h"
#include "panels/StatisticsPanel.h"
#include "waveform/WaveformWidget.h"
#include "windowfit/WindowFit.h"
#include "workbench/DataBrowserPanel.h"
#include "workbench/WorkbenchPrompter.h"

#include "DatasetLabel.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <limits>

const QRgb AnalysisWorkbench::kDefaultColorPalette[PALETTE_SIZE] = {0xFF1F77B4, 0xFFFF7F0E, 0xFF2CA02C, 0xFFD62728,
                                                                    0xFF9467BD, 0xFF8C564B, 0xFFE377C2, 0xFF7F7F7F};

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 900;
constexpr int kBrowserMinWidth = 220;
constexpr int kQuickLocateMaxHeight = 120;
constexpr int kCoordinateMinWidth = 280;

const char kOpenFilter[] = "数据文件 (*.mf4 *.csv *.xcpdata);;MDF4 (*.mf4);;CSV (*.csv);;XCP 数据 (*.xcpdata);;所有文件 (*.*)";

QDockWidget* makeDock(QMainWindow* window, const char* title, const char* objectName, Qt::DockWidgetAreas areas,
                      QWidget* content)
{
    auto* dock = new QDockWidget(QString::fromUtf8(title), window);
    dock->setObjectName(QLatin1String(objectName));
    dock->setAllowedAreas(areas);
    dock->setWidget(content);
    return dock;
}

// The time span the drawn channels cover: from the earliest first to the
// latest last time stamp of all of them (channels need not start or end
// together); {0, 0} without samples.
struct TimeSpan {
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    qint64 points = 0;
    void add(const QVector<double>& times)
    {
        start = std::min(start, times.first());
        end = std::max(end, times.last());
        points += times.size();
    }
    bool empty() const { return points == 0; }
};

// Where the view's time 0 lies, in the data set's own milliseconds. A
// recording of this system names its base time (ms since the epoch) and
// stamps its samples on that clock: it is shown from its first sample on, as
// the main window shows it, so that the axis, the rulers and the quick
// locator read times relative to the recording. Times a data set already
// counts from its own start are shown as they are.
double timeOrigin(const TDatasetInfo& info, double firstSample)
{
    const double base = info.metadata.value(QStringLiteral("baseTime")).toDouble();
    return base > 0 && firstSample >= base ? firstSample : 0.0;
}

// The time of day the view's x = 0 stands for (the readout's absolute time):
// the first sample's when the times are wall-clock times, the base time (an
// MDF4 file's start time) when they count from it; 0, none, when the data
// set tells no time of day (a CSV file counting from its own start).
double wallClockOrigin(const TDatasetInfo& info, double firstSample)
{
    double base = info.metadata.value(QStringLiteral("baseTime")).toDouble();
    if (!(base > 0) && info.format == QLatin1String("mf4") && info.startTime.isValid())
        base = double(info.startTime.toMSecsSinceEpoch());
    if (!(base > 0)) return 0.0;
    return firstSample >= base ? firstSample : base;
}

// The channels a reader listed but could not read, as "name：reason" lines.
QStringList skippedChannels(const TDatasetInfo& info)
{
    QStringList lines;
    for (const QVariant& entry : info.metadata.value(QLatin1String(TDatasetInfo::SKIPPED_CHANNELS_KEY)).toList()) {
        const QVariantMap channel = entry.toMap();
        lines << QStringLiteral("%1：%2").arg(channel.value(QStringLiteral("name")).toString(),
                                             channel.value(QStringLiteral("reason")).toString());
    }
    return lines;
}

} // namespace

AnalysisWorkbench::AnalysisWorkbench(IAnalysisService* service, QWidget* parent)
    : QMainWindow(parent), m_service(service), m_prompter(std::make_unique<WorkbenchPrompter>())
{
    if (!m_service) logWarning(QStringLiteral("AnalysisWorkbench: service is null, workbench will be non-functional"));
    setWindowTitle(QStringLiteral("数据分析工作台"));
    resize(kWidth, kHeight);
    WindowFit::fitWhenShown(this); // larger than a 1366 x 768 screen
    m_context = new AnalysisContext(this);
    m_context->setWorkMode(AnalysisContext::WorkMode::Analysis);
    m_context->setConfigSource(AnalysisContext::ConfigSource::DataFileEmbedded);
    setupUI();
    setupDocks();
    setupConnections();
}

// The data sets this window opened go with it; the widgets go with Qt.
AnalysisWorkbench::~AnalysisWorkbench()
{
    if (!m_service) return;
    for (auto it = m_openedFiles.constBegin(); it != m_openedFiles.constEnd(); ++it)
        m_service->closeData(TDataHandle{it.key()});
}

void AnalysisWorkbench::setPrompter(std::unique_ptr<WorkbenchPrompter> prompter)
{
    m_prompter = prompter ? std::move(prompter) : std::make_unique<WorkbenchPrompter>();
}

QColor AnalysisWorkbench::channelColor(int index)
{
    return QColor::fromRgb(kDefaultColorPalette[std::max(0, index) % PALETTE_SIZE]);
}

QString AnalysisWorkbench::statusText() const { return m_statusLabel->text(); }

void AnalysisWorkbench::setStatus(const QString& text) { m_statusLabel->setText(text); }

void AnalysisWorkbench::setupUI()
{
    QToolBar* bar = addToolBar(QStringLiteral("分析"));
    bar->setObjectName(QStringLiteral("AnalysisToolBar"));
    bar->setMovable(false);
    m_openAction = bar->addAction(QStringLiteral("打开数据文件..."));
    m_openAction->setShortcut(QKeySequence::Open);
    bar->addSeparator();
    m_exportAction = bar->addAction(QStringLiteral("导出..."));
    m_exportAction->setShortcut(QKeySequence::Save);

    m_statusLabel = new QLabel(QStringLiteral("未加载数据"), this);
    statusBar()->addWidget(m_statusLabel, 1);
}

void AnalysisWorkbench::setupDocks()
{
    m_waveform = new WaveformWidget(false, this);
    m_waveform->setAnalysisContext(m_context);
    m_waveform->setShowingHistoryData(true);
    setCentralWidget(m_waveform);

    m_coordinateWindow = new CoordinateWindow(this);
    m_coordinateWindow->setAnalysisContext(m_context);
    m_quickLocate = new QuickLocateWidget(this);
    m_detailWindow = new DetailWindow(this);
    m_statisticsPanel = new StatisticsPanel(m_waveform, this);
    m_browser = new DataBrowserPanel(m_service, this);

    QDockWidget* browser = makeDock(this, "数据浏览器", "DataBrowserDock",
                                    Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, m_browser);
    browser->setMinimumWidth(kBrowserMinWidth);
    addDockWidget(Qt::LeftDockWidgetArea, browser);

    QDockWidget* locate =
        makeDock(this, "快速定位", "QuickLocateDock", Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea, m_quickLocate);
    locate->setMaximumHeight(kQuickLocateMaxHeight);
    addDockWidget(Qt::BottomDockWidgetArea, locate);

    QDockWidget* coordinate = makeDock(this, "分析尺参数", "CoordinateDock",
                                       Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, m_coordinateWindow);
    coordinate->setMinimumWidth(kCoordinateMinWidth);
    addDockWidget(Qt::RightDockWidgetArea, coordinate);

    QDockWidget* statistics =
        makeDock(this, "统计面板", "StatisticsDock",
                 Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea, m_statisticsPanel);
    splitDockWidget(coordinate, statistics, Qt::Vertical);

    QDockWidget* detail =
        makeDock(this, "详情视图", "DetailDock", Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea, m_detailWindow);
    tabifyDockWidget(locate, detail);
    locate->raise();
}

void AnalysisWorkbench::setupConnections()
{
    connect(m_openAction, &QAction::triggered, this, &AnalysisWorkbench::onOpenDataFile);
    connect(m_exportAction, &QAction::triggered, this, &AnalysisWorkbench::onExport);

    connect(m_waveform, &WaveformWidget::xAxisRangeChanged, this, &AnalysisWorkbench::onWaveformViewRangeChanged);
    connect(m_browser, &DataBrowserPanel::openFileRequested, this, &AnalysisWorkbench::onOpenDataFile);
    connect(m_browser, &DataBrowserPanel::currentDatasetChanged, this, &AnalysisWorkbench::displayDataset);
    connect(m_browser, &DataBrowserPanel::closeRequested, this, &AnalysisWorkbench::closeDataset);
    connect(this, &AnalysisWorkbench::datasetLoaded, m_browser, &DataBrowserPanel::addDataset);
    connect(this, &AnalysisWorkbench::datasetClosed, m_browser, &DataBrowserPanel::removeDataset);

    // The panels follow the view as they do in the main window: the rulers
    // feed the ruler panel and the statistics, the channel lists follow the
    // drawn channels, the quick locator pages the view, and the view's
    // "查看细节" fills the detail view.
    connect(m_waveform, &WaveformWidget::coordinateChanged, m_coordinateWindow, &CoordinateWindow::updateCoordinates);
    connect(m_waveform, &WaveformWidget::rulerCalculationsChanged, m_coordinateWindow,
            &CoordinateWindow::updateRulerCalculations);
    connect(m_waveform, &WaveformWidget::waveformVariablesUpdated, m_coordinateWindow, &CoordinateWindow::setVariables);
    connect(m_waveform, &WaveformWidget::rulerCalculationsChanged, m_statisticsPanel,
            [this](const QString&, double x1, double x2) { m_statisticsPanel->updateRulerRange(x1, x2); });
    connect(m_waveform, &WaveformWidget::waveformVariablesUpdated, m_statisticsPanel,
            &StatisticsPanel::refreshChannelList);
    connect(m_quickLocate, &QuickLocateWidget::viewRangeChanged, m_waveform,
            [this](qint64 start, qint64 end) { m_waveform->setXAxisRange(start, end); });
    m_waveform->setDetailViewSource([this]() -> IDetailView* { return m_detailWindow; });
    connect(m_waveform, &WaveformWidget::viewDetailRequested, this, &AnalysisWorkbench::onViewDetailRequested);
    connect(m_detailWindow, &DetailWindow::closeRequested, this, [this] {
        if (auto* dock = findChild<QDockWidget*>(QStringLiteral("DetailDock"))) dock->hide();
    });
}

void AnalysisWorkbench::onViewDetailRequested(double centerTime, double centerValue, int sampleCount)
{
    fillDetailWindow(m_detailWindow, *m_waveform, centerTime, centerValue, sampleCount);
    if (auto* dock = findChild<QDockWidget*>(QStringLiteral("DetailDock"))) {
        dock->show();
        dock->raise();
    }
}

void AnalysisWorkbench::onOpenDataFile()
{
    if (!m_service) {
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Warning, QStringLiteral("错误"),
                            QStringLiteral("服务未初始化"));
        return;
    }
    const QString path =
        m_prompter->openFileName(this, QStringLiteral("打开数据文件"), fileDialogFolder(), QString::fromUtf8(kOpenFilter));
    if (path.isEmpty()) return;
    const TDataHandle handle = m_service->loadData(path, TLoadOptions());
    if (handle.id.isEmpty()) {
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Warning, QStringLiteral("加载失败"),
                            QStringLiteral("无法加载文件：\n%1").arg(path));
        return;
    }
    m_openedFiles.insert(handle.id, path);
    if (!displayDataset(handle)) {
        // Nothing of it can be shown or listed: keeping it loaded would only
        // hold its memory with no way for the user to close it.
        m_service->closeData(handle);
        m_openedFiles.remove(handle.id);
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Warning, QStringLiteral("显示失败"),
                            QStringLiteral("数据加载成功但显示失败：\n%1").arg(path));
        return;
    }
    emit datasetLoaded(handle, path);
    const TDatasetInfo info = m_service->getDatasetInfo(handle);
    setStatus(QStringLiteral("当前数据：%1 | 格式：%2").arg(QFileInfo(path).fileName(), info.format));
    // What the file holds but the view cannot show is named, with its reason.
    const QStringList skipped = skippedChannels(info);
    if (!skipped.isEmpty())
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Warning, QStringLiteral("部分通道无法显示"),
                            QStringLiteral("%1 中以下 %2 个通道无法显示：\n%3")
                                .arg(QFileInfo(path).fileName())
                                .arg(skipped.size())
                                .arg(skipped.join(QLatin1Char('\n'))));
}

bool AnalysisWorkbench::displayDataset(const TDataHandle& handle)
{
    if (!m_service || handle.id.isEmpty()) {
        logWarning(QStringLiteral("AnalysisWorkbench::displayDataset: invalid handle or service"));
        return false;
    }
    const QVector<TChannelInfo> channels = m_service->getChannelList(handle);
    if (channels.isEmpty()) {
        logWarning(QStringLiteral("AnalysisWorkbench::displayDataset: no channels"));
        return false;
    }
    clearDisplay();
    for (const TChannelInfo& channel : channels) {
        ContextVariable variable;
        variable.name = channel.name;
        variable.type = channel.dataType;
        variable.unit = channel.unit;
        variable.isVisible = true;
        variable.source = ContextVariable::DataFile;
        m_context->addVariable(variable);
    }
    QVector<TSeries> series;
    series.reserve(channels.size());
    TimeSpan span;
    for (const TChannelInfo& channel : channels) {
        series.append(m_service->getChannelData(handle, channel.name, workbench::wholeChannel()));
        if (!series.last().timeStampsMs.isEmpty() && !series.last().values.isEmpty()) span.add(series.last().timeStampsMs);
    }
    const TDatasetInfo info = m_service->getDatasetInfo(handle);
    const double origin = span.empty() ? 0.0 : timeOrigin(info, span.start);
    m_waveform->setBaseTimeMs(span.empty() ? 0.0 : wallClockOrigin(info, span.start));
    if (!span.empty()) {
        span.start -= origin;
        span.end -= origin;
    }
    for (int i = 0; i < channels.size(); ++i) {
        const QString& name = channels.at(i).name;
        const TSeries& channel = series.at(i);
        if (channel.timeStampsMs.isEmpty() || channel.values.isEmpty()) {
            logWarning(QStringLiteral("AnalysisWorkbench::displayDataset: empty data for channel %1").arg(name));
            continue;
        }
        // Colours follow the position in the channel list, skipped channels included.
        m_waveform->addWaveform(name, name, channelColor(i));
        m_waveform->setWaveformData(name, shiftedTimes(channel.timeStampsMs, origin), channel.values);
    }
    const double start = span.empty() ? 0.0 : span.start;
    const double end = span.empty() ? 0.0 : span.end;
    m_waveform->setWaveformRange();
    m_quickLocate->setTotalTimeRange(qint64(start), qint64(end));
    m_quickLocate->setTotalDataPoints(span.points);
    m_quickLocate->setViewRange(qint64(start), qint64(end));

    m_currentHandle = handle;
    m_browser->setCurrentDataset(handle);
    const QString path = m_openedFiles.value(handle.id, info.source);
    QString status = QStringLiteral("当前数据：%1 | 格式：%2 | 通道：%3 | 时长：%4 ms")
                         .arg(QFileInfo(path).fileName(), info.format)
                         .arg(channels.size())
                         .arg(end - start, 0, 'f', 1);
    const int skipped = skippedChannels(info).size();
    if (skipped > 0) status += QStringLiteral(" | 无法显示：%1 个通道").arg(skipped);
    setStatus(status);
    logInfo(QStringLiteral("AnalysisWorkbench: displayed dataset %1, channels=%2, timeRange=[%3, %4] ms")
                .arg(handle.id)
                .arg(channels.size())
                .arg(start, 0, 'f', 1)
                .arg(end, 0, 'f', 1));
    return true;
}

void AnalysisWorkbench::clearDisplay()
{
    if (!m_waveform || !m_context) return;
    m_waveform->clearAllWaveforms();
    m_context->clearVariables();
    // The detail view showed samples of the data set that was drawn.
    if (m_detailWindow) m_detailWindow->clearDetailData();
}

void AnalysisWorkbench::closeDataset(const TDataHandle& handle)
{
    if (!m_service || handle.id.isEmpty()) return;
    if (handle.id == m_currentHandle.id) {
        clearDisplay();
        m_currentHandle = TDataHandle();
        setStatus(QStringLiteral("未加载数据"));
    }
    m_service->closeData(handle);
    m_openedFiles.remove(handle.id);
    emit datasetClosed(handle);
}

void AnalysisWorkbench::onExport()
{
    if (m_currentHandle.id.isEmpty() || !m_service) {
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Information, QStringLiteral("导出"),
                            QStringLiteral("请先加载数据"));
        return;
    }
    const QString path = m_prompter->saveFileName(this, QStringLiteral("导出数据"), fileDialogFolder(),
                                                  QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty()) return;
    // Every channel of the shown data set on the first one's times, in ms;
    // the file chooser asked before a file there is replaced.
    QVector<double> times;
    QVector<TCsvChannel> columns;
    for (const TChannelInfo& channel : m_service->getChannelList(m_currentHandle)) {
        const TSeries series = m_service->getChannelData(m_currentHandle, channel.name, workbench::wholeChannel());
        if (columns.isEmpty()) times = series.timeStampsMs;
        columns.append(TCsvChannel{channel.name, series.unit, series.values, {}});
    }
    TCsvExportOptions options;
    options.downsampleStep = 1;
    options.includeTime = true;
    options.timeUnit = QStringLiteral("ms");
    const userfile::Result written = CsvExporter::toFile(path, times, columns, options, userfile::Leave::confirmed());
    if (written.ok())
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Information, QStringLiteral("导出"),
                            done::say(done::Claim::FileExported, done::Heard::Confirmed) + QStringLiteral("：\n%1").arg(path));
    else
        m_prompter->showBox(this, WorkbenchPrompter::BoxKind::Warning, QStringLiteral("导出"),
                            done::say(done::Claim::FileExported, done::Heard::Refused)
                                + QStringLiteral("：%1\n%2").arg(written.reason(), path));
}

void AnalysisWorkbench::onWaveformViewRangeChanged(double lower, double upper)
{
    if (m_quickLocate) m_quickLocate->setViewRange(qint64(lower), qint64(upper));
}

void AnalysisWorkbench::closeEvent(QCloseEvent* event)
{
    logInfo(QStringLiteral("AnalysisWorkbench: closed"));
    event->accept();
}

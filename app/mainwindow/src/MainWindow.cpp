// The frame: construction order, docks, central splitters, layout reset,
// automatic-mode limit and the ordered tear-down.
#include "mainwindow/MainWindow.h"

#include "explorer/ExplorerDialogs.h"

#include "MainWindowResources.h"
#include "OpaquePanel.h"
#include "a2l/A2LDataConverter.h"
#include "algorithms/DialogPrompter.h"
#include "analysisengines/ComparisonDataMerger.h"
#include "explorer/ResourceExplorer.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "output/OutputWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "project/ProjectManager.h"
#include "theme/ThemeManager.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "windowfit/ScrollingPanel.h"
#include "windowfit/WindowFit.h"
#include "xcp/ModeManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString projectFileDialogFolder() { return ProjectManager::instance()->fileDialogFolder(); }

// The dialog libraries below the window cannot see the project: they ask
// this window's project manager where their file dialogs start.
void shareFileDialogFolder()
{
    DialogPrompter::setStartFolder(projectFileDialogFolder);
    FirmwarePrompter::setStartFolder(projectFileDialogFolder);
}

struct DockSpec {
    MainWindow::DockId id;
    const char* title;
    const char* objectName;
    bool titleStyled; // bold title and smaller content font
    bool shownWhenCreated;
    // The panel scrolls in its dock when the dock gets less room than the
    // panel's minimum size: a panel that large would otherwise hold the dock
    // column, and the window, above the screen's size.
    bool scrolls;
};

// In creation order; every dock but the explorer's lives in the right column.
const DockSpec kDockSpecs[MainWindow::DOCK_COUNT] = {
    {MainWindow::DockId::ResourceExplorer, "资源管理器", "resourceExplorerDock", false, true, false},
    {MainWindow::DockId::MultiVarParam, "多变量图形分析", "multiVarParamDock", true, false, false},
    {MainWindow::DockId::Coordinate, "分析尺参数", "coordinateDock", true, false, false},
    {MainWindow::DockId::KeAdaptDeepAnalysis, "KeAdapt 深度分析", "keAdaptDeepAnalysisDock", true, false, true},
    {MainWindow::DockId::Watch, "监视窗口", "watchDock", true, true, false},
    {MainWindow::DockId::Recorder, "Recorder 控制", "recorderDock", true, false, true},
    {MainWindow::DockId::PoweronRecorder, "Power-on Recorder", "poweronRecorderDock", false, false, true},
    {MainWindow::DockId::Statistics, "通道统计", "statisticsDock", false, false, true},
    {MainWindow::DockId::ErrorThreshold, "误差阈值", "errorThresholdDock", false, false, true},
    {MainWindow::DockId::AnalysisOverview, "数据分析概览", "analysisOverviewDock", true, false, true},
    {MainWindow::DockId::ComparisonScheme, "对比方案管理", "comparisonSchemeDock", true, false, false},
};

const DockSpec& specOf(MainWindow::DockId id) { return kDockSpecs[static_cast<int>(id)]; }

const char kDockStyleSheet[] = "QDockWidget::title { font-weight: bold; }QDockWidget QWidget { font-size: 90%; }";

using Dock = MainWindow::DockId;

// The right column after a reset: three tab groups, anchor first.
const Dock kRightDockOrder[] = {Dock::Watch,         Dock::Recorder,       Dock::PoweronRecorder,
                                Dock::MultiVarParam, Dock::Coordinate,     Dock::KeAdaptDeepAnalysis,
                                Dock::Statistics,    Dock::ErrorThreshold, Dock::AnalysisOverview,
                                Dock::ComparisonScheme};
const std::pair<Dock, Dock> kTabifiedOnto[] = {
    {Dock::Watch, Dock::Recorder},          {Dock::Watch, Dock::PoweronRecorder},
    {Dock::MultiVarParam, Dock::Coordinate}, {Dock::MultiVarParam, Dock::KeAdaptDeepAnalysis},
    {Dock::Statistics, Dock::ErrorThreshold}, {Dock::Statistics, Dock::AnalysisOverview},
    {Dock::Statistics, Dock::ComparisonScheme},
};
const Dock kGroupAnchors[] = {Dock::Watch, Dock::MultiVarParam, Dock::Statistics};
const Dock kHiddenAfterReset[] = {Dock::KeAdaptDeepAnalysis, Dock::Statistics,       Dock::ErrorThreshold,
                                  Dock::AnalysisOverview,    Dock::Recorder,         Dock::PoweronRecorder};

constexpr int kLeftDockWidth = 300;
constexpr int kRightColumnWidth = 240;
constexpr int kRightGroupHeight = 200;
constexpr int kInitialRightWidth = 200;
constexpr int kExplorerInitialSize = 500;

// Deletes a component the window holds, with its log line, and forgets it.
template <typename T>
void deleteComponent(T*& component, const char* name)
{
    if (!component) return;
    logInfo(QStringLiteral("[MainWindow] Deleting %1").arg(QLatin1String(name)));
    delete component;
    component = nullptr;
}

bool scopeModeActive() { return ModeManager::instance()->getModeState().mode == WaveformMode::Scope; }

} // namespace

QString MainWindow::dockTitle(DockId id) { return QString::fromUtf8(specOf(id).title); }
QString MainWindow::dockObjectName(DockId id) { return QString::fromLatin1(specOf(id).objectName); }

MainWindow::MainWindow(bool autoMode, const QString& workspacePath, QWidget* parent)
    : QMainWindow(parent), m_autoMode(autoMode), m_workspacePath(workspacePath)
{
    initMainWindowResources();
    // Live samples of variables with an A2L conversion are republished as physical values.
    A2LDataConverter::instance()->initialize();
    loadLogSettings();
    setupUI();
    setupMenuBar();
    setupToolBar();
    setupStatusBar();
    updateRecentWorkspacesMenu();
    updateRecentProjectsMenu();
    createConnections();
    connectAlgorithmCommands();
    connectReportCommands();
    connectWorkbenchCommands();
    connectKeAdaptCommands();
    shareFileDialogFolder();

    const QByteArray geometry = ConfigManager::instance()->loadMainWindowGeometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    else
        resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    // A geometry saved on a larger screen, or one the window manager grew,
    // must not put the status bar below this screen's edge.
    WindowFit::fitToScreen(this);
    WindowFit::fitWhenShown(this);
    setWindowTitle(QStringLiteral("KeltaStudio"));

    if (m_autoMode) {
        logInfo(QStringLiteral("自动模式已启动，由 UITestHandler 驱动 UI 测试"));
        startAutoModeLimit();
    }
}

MainWindow::~MainWindow()
{
    logInfo(QStringLiteral("[MainWindow] MainWindow destructor started"));
    releaseDerivedVariablesAndQuasiOnline();
    // Before any view goes: nothing converts for a window that is closing.
    A2LDataConverter::instance()->shutdown();
    deleteComponent(m_resourceExplorer, "ResourceExplorer");
    deleteComponent(m_watchWindow, "WatchWindow");
    deleteComponent(m_multiVarWindow, "MultiVarParamWindow");
    deleteAnalysisPanels();
    // The waveform view goes after every panel that refers to it.
    deleteComponent(m_waveformWidget, "WaveformWidget");
    deleteComponent(m_outputWindow, "OutputWindow");
    deleteComponent(m_modeSwitchWidget, "ModeSwitchWidget");
    // The analysis windows close their data sets in the service on the way out.
    deleteAnalysisWindows();
    deleteAnalysisServices();
    logInfo(QStringLiteral("[MainWindow] MainWindow destructor completed"));
}

void MainWindow::loadLogSettings()
{
    ConfigManager* config = ConfigManager::instance();
    Logger* logger = Logger::instance();
    logger->setConsoleLogLevel(static_cast<LogLevel>(config->loadConsoleLogLevel()));
    logger->setFileLogLevel(static_cast<LogLevel>(config->loadFileLogLevel()));
    logInfo(QStringLiteral("[MainWindow] Log settings loaded"));
}

void MainWindow::applyApplicationStyleSheet()
{
    qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
}

void MainWindow::applyWatchColors()
{
    if (!m_watchWindow) return;
    const ThemeManager* theme = ThemeManager::instance();
    m_watchWindow->setStatusColors(QColor(theme->getColor(QStringLiteral("error"))),
                                   QColor(theme->getColor(QStringLiteral("text_primary"))));
}

void MainWindow::fitAgainIfGrown()
{
    if (!isVisible() || isMaximized() || isFullScreen()) return;
    const QSize before = size();
    // After the layout request the change posted, which is when the window grows.
    QTimer::singleShot(0, this, [this, before] {
        if (size().height() > before.height() || size().width() > before.width()) WindowFit::fitToScreen(this);
    });
}

QDockWidget* MainWindow::createDock(DockId id, QWidget* content)
{
    const DockSpec& spec = specOf(id);
    auto* dock = new QDockWidget(QString::fromUtf8(spec.title), this);
    dock->setObjectName(QString::fromLatin1(spec.objectName));
    dock->setAllowedAreas(id == DockId::ResourceExplorer ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    if (spec.titleStyled) dock->setStyleSheet(QLatin1String(kDockStyleSheet));
    dock->setWidget(spec.scrolls ? WindowFit::scrollingHolder(content, dock) : content);
    makePanelOpaque(content);
    // The title's buttons reach a little into the panel below them: they stay on top of it.
    for (QAbstractButton* button : dock->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        button->raise();
    addDockWidget(id == DockId::ResourceExplorer ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, dock);
    dock->setVisible(spec.shownWhenCreated);
    // A dock that appears later may raise the window's minimum size, which
    // grows the window past the screen's edge: it is fitted again then. A
    // window that did not grow is left at the size it has.
    connect(dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible) fitAgainIfGrown();
    });
    m_docks[static_cast<size_t>(id)] = dock;
    return dock;
}

void MainWindow::setupUI()
{
    if (XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper()) session->init();

    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    setDockNestingEnabled(true);

    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        applyApplicationStyleSheet();
        applyWatchColors();
    });
    applyApplicationStyleSheet();

    m_resourceExplorer = new ResourceExplorer(this);
    createAnalysisServices();
    createDerivedVariablesAndQuasiOnline();

    auto* explorerContainer = new QWidget(this);
    auto* explorerLayout = new QVBoxLayout(explorerContainer);
    explorerLayout->setSpacing(0);
    explorerLayout->setContentsMargins(0, 0, 0, 0);
    m_explorerSplitter = new QSplitter(Qt::Vertical, explorerContainer);
    m_explorerSplitter->setHandleWidth(4);
    m_explorerSplitter->addWidget(m_resourceExplorer);
    m_explorerSplitter->setStretchFactor(0, 1);
    m_explorerSplitter->setSizes({kExplorerInitialSize});
    explorerLayout->addWidget(m_explorerSplitter);
    createDock(DockId::ResourceExplorer, explorerContainer);

    m_modeSwitchWidget = new ModeSwitchWidget(this);
    // The switch shows the mode the waveform view is in.
    m_modeSwitchWidget->setWaveformMode(ModeManager::instance()->getModeState().mode);

    m_watchWindow = new WatchWindow(this);
    m_watchWindow->setGlobalVariableManager(m_resourceExplorer->globalVariableManager());
    applyWatchColors();
    createDock(DockId::Watch, m_watchWindow);

    // The waveform area: the quick-locate bar above the waveform view, the
    // detail view below them.
    m_waveformSplitter = new QSplitter(Qt::Vertical, this);
    m_waveformSplitter->setObjectName(QStringLiteral("waveformSplitter"));
    m_waveformSplitter->setHandleWidth(5);
    m_waveformContainer = new QWidget(m_waveformSplitter);
    auto* waveformLayout = new QVBoxLayout(m_waveformContainer);
    waveformLayout->setSpacing(2);
    waveformLayout->setContentsMargins(0, 0, 0, 0);
    m_waveformWidget = new WaveformWidget(m_autoMode, m_waveformContainer);
    m_waveformWidget->setWatchWindow(m_watchWindow);
    connect(m_waveformWidget, &WaveformWidget::statusMessageChanged, this, &MainWindow::onWaveformStatusMessageChanged);
    waveformLayout->addWidget(m_waveformWidget, 1);
    // The plot repaints every few ticks: the view beneath it stops that at its
    // own edge, so the splitters and the window under it are left alone.
    makePanelOpaque(m_waveformWidget);
    // The plot paints the whole of itself: nothing beneath it is painted.
    keepOpaqueFlag(m_waveformWidget->getPlotView());
    m_waveformSplitter->addWidget(m_waveformContainer);
    setupVariableTable();
    setupKeAdaptDock();
    setupAnalysisPanels();
    setupComparisonDocks();

    resetRightDockLayout();
    setupRecorderWindow();
    setupPoweronRecorder();

    m_waveformSplitter->setStretchFactor(0, 3);
    m_waveformSplitter->setStretchFactor(1, 1);
    m_waveformSplitter->setSizes({450, 150});

    m_outputWindow = new OutputWindow(this);
    auto* centralSplitter = new QSplitter(Qt::Vertical, this);
    centralSplitter->setHandleWidth(5);
    centralSplitter->addWidget(m_waveformSplitter);
    centralSplitter->addWidget(m_outputWindow);
    centralSplitter->setStretchFactor(0, 3);
    centralSplitter->setStretchFactor(1, 1);
    centralSplitter->setSizes({600, 200});
    setCentralWidget(centralSplitter);

    if (QDockWidget* left = dock(DockId::ResourceExplorer))
        resizeDocks({left}, {kLeftDockWidth}, Qt::Horizontal);
    QList<QDockWidget*> rightColumn;
    for (Dock id : {Dock::Watch, Dock::Coordinate})
        if (QDockWidget* d = dock(id)) rightColumn << d;
    resizeDocks(rightColumn, QList<int>{kInitialRightWidth, kInitialRightWidth}.mid(0, rightColumn.size()),
                Qt::Horizontal);
    m_outputWindow->setMinimumHeight(50);
    m_outputWindow->setMaximumHeight(16777215);

    initializeModeWindows();
}

void MainWindow::initializeModeWindows()
{
    switch (ModeManager::instance()->getModeState().mode) {
    case WaveformMode::Scope:
        for (Dock id : {Dock::MultiVarParam, Dock::Coordinate})
            if (QDockWidget* d = dock(id)) d->show();
        break;
    case WaveformMode::Recorder:
        if (QDockWidget* d = dock(Dock::Recorder)) d->show();
        break;
    }
}

void MainWindow::resetRightDockLayout()
{
    QList<QDockWidget*> rightDocks;
    for (Dock id : kRightDockOrder)
        if (QDockWidget* d = dock(id)) rightDocks << d;
    for (QDockWidget* d : rightDocks) {
        d->setFloating(false);
        removeDockWidget(d);
    }
    for (QDockWidget* d : rightDocks) addDockWidget(Qt::RightDockWidgetArea, d);

    // The anchors are stacked first: a split moves a dock out of its tab
    // group (and a split of a tabbed dock adds a tab instead).
    if (dock(Dock::Watch) && dock(Dock::MultiVarParam))
        splitDockWidget(dock(Dock::Watch), dock(Dock::MultiVarParam), Qt::Vertical);
    if (dock(Dock::MultiVarParam) && dock(Dock::Statistics))
        splitDockWidget(dock(Dock::MultiVarParam), dock(Dock::Statistics), Qt::Vertical);
    for (const auto& pair : kTabifiedOnto)
        if (dock(pair.first) && dock(pair.second)) tabifyDockWidget(dock(pair.first), dock(pair.second));

    QList<QDockWidget*> anchors;
    QList<int> widths;
    QList<int> heights;
    for (Dock id : kGroupAnchors) {
        if (QDockWidget* d = dock(id)) {
            anchors << d;
            widths << kRightColumnWidth;
            heights << kRightGroupHeight;
        }
    }
    if (QDockWidget* left = dock(Dock::ResourceExplorer)) resizeDocks({left}, {kLeftDockWidth}, Qt::Horizontal);
    resizeDocks(anchors, widths, Qt::Horizontal);
    resizeDocks(anchors, heights, Qt::Vertical);

    for (Dock id : kHiddenAfterReset)
        if (QDockWidget* d = dock(id)) d->hide();
    // What the mode shows stays in view: the watch list, the variable table
    // and the ruler parameters in either mode (a recording is measured with
    // them too), and in Recorder mode its control on top of the watch list.
    if (QDockWidget* watch = dock(Dock::Watch)) {
        watch->show();
        watch->raise();
    }
    if (QDockWidget* recorder = scopeModeActive() ? nullptr : dock(Dock::Recorder)) {
        recorder->show();
        recorder->raise();
    }
    if (QDockWidget* multiVar = dock(Dock::MultiVarParam)) {
        multiVar->show();
        multiVar->raise();
    }
    if (QDockWidget* coordinate = dock(Dock::Coordinate)) coordinate->show();
}

void MainWindow::onResetLayout()
{
    resetRightDockLayout();
    // The reset also brings a window that grew past the screen back onto it,
    // once the docks it hid have given back their room.
    if (!isMaximized() && !isFullScreen()) {
        if (layout()) layout()->activate();
        WindowFit::fitToScreen(this);
    }
    // The View menu's marks of the docks laid out again; the explorer's and
    // the KeAdapt dock's keep theirs.
    for (Dock id : {Dock::Watch, Dock::Coordinate, Dock::MultiVarParam, Dock::Statistics, Dock::ErrorThreshold,
                    Dock::AnalysisOverview, Dock::ComparisonScheme, Dock::Recorder, Dock::PoweronRecorder}) {
        if (QAction* action = m_viewDockActions[static_cast<size_t>(id)])
            action->setChecked(dock(id) && dock(id)->toggleViewAction()->isChecked());
    }
}

void MainWindow::startAutoModeLimit()
{
    m_autoModeLimitTimer = new QTimer(this);
    m_autoModeLimitTimer->setObjectName(QStringLiteral("autoModeLimitTimer"));
    m_autoModeLimitTimer->setSingleShot(true);
    m_autoModeExitTimer = new QTimer(this);
    m_autoModeExitTimer->setObjectName(QStringLiteral("autoModeExitTimer"));
    m_autoModeExitTimer->setSingleShot(true);
    m_autoModeExitTimer->setInterval(AUTO_MODE_EXIT_DELAY_MS);
    connect(m_autoModeLimitTimer, &QTimer::timeout, this, [this] {
        logInfo(QStringLiteral("自动模式超时，程序将在3秒后自动退出"));
        m_autoModeExitTimer->start();
    });
    connect(m_autoModeExitTimer, &QTimer::timeout, qApp, &QCoreApplication::quit);
    m_autoModeLimitTimer->start(autoModeLimitMs());
}

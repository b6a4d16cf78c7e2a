// The tool bar with the project selector and the mode switch, and the status
// bar with its four permanent labels and the clock.
#include "mainwindow/MainWindow.h"

#include "OpaquePanel.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "pending/PendingControls.h"
#include "waveform/WaveformWidget.h"
#include "windowfit/SteadyLabel.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace {

constexpr int kClockIntervalMs = 1000;

struct ToolAction {
    const char* text;
    const char* icon;       // resource path, or empty for a standard icon
    const char* objectName; // empty when the action has none
    const char* toolTip;
};

QAction* addToolAction(QToolBar* toolBar, QMainWindow* window, const ToolAction& spec, const QIcon& standardIcon = {})
{
    const QIcon icon = spec.icon[0] ? QIcon(QString::fromLatin1(spec.icon)) : standardIcon;
    auto* action = new QAction(icon, QString::fromUtf8(spec.text), window);
    if (spec.objectName[0]) action->setObjectName(QString::fromLatin1(spec.objectName));
    action->setToolTip(QString::fromUtf8(spec.toolTip));
    toolBar->addAction(action);
    return action;
}

const ToolAction kNewProject = {"新建工程", ":/res/new-prj.png", "actionNewProject", "新建工程"};
const ToolAction kOpenElf = {"打开ELF", ":/res/open-elf.png", "actionOpenElf", "打开ELF文件"};
const ToolAction kOpenProject = {"打开工程", ":/res/open-prj.png", "actionOpenProject", "打开工程"};
const ToolAction kSaveProject = {"保存工程", ":/res/save-prj.png", "actionSaveProject", "保存工程"};
const ToolAction kConnect = {"连接设备", ":/res/connect.png", "actionConnectDevice", "连接设备"};
const ToolAction kDisconnect = {"断开连接", ":/res/disconnect.png", "actionDisconnectDevice", "断开连接"};
const ToolAction kRestartDaq = {"重启DAQ", ":/res/restart-daq.png", "actionRestartDaq", "重启DAQ"};
const ToolAction kStartDaq = {"开始DAQ", ":/res/start-daq.png", "actionStartDaq", "开始DAQ"};
const ToolAction kStopDaq = {"停止DAQ", ":/res/stop-daq.png", "actionStopDaq", "停止DAQ"};
const ToolAction kQuickLoad = {"程序加载", "", "", "程序加载"};
const ToolAction kClearData = {"清除数据", "", "", "清除数据"};
const ToolAction kFormula = {"公式", ":/res/formula.png", "actionFormula", "公式引擎配置"};
const ToolAction kAlgorithm = {"算法", ":/res/algorithm.png", "actionAlgorithm", "算法应用"};

} // namespace

void MainWindow::setupToolBar()
{
    auto* toolBar = new QToolBar(QStringLiteral("主工具栏"), this);
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->setIconSize(QSize(24, 24));
    toolBar->setMinimumHeight(36);
    addToolBar(Qt::TopToolBarArea, toolBar);

    m_actionNewProject = addToolAction(toolBar, this, kNewProject);
    m_actionOpenElf = addToolAction(toolBar, this, kOpenElf);
    m_actionOpenProject = addToolAction(toolBar, this, kOpenProject);
    m_actionSaveProject = addToolAction(toolBar, this, kSaveProject);
    toolBar->addSeparator();
    m_actionConnect = addToolAction(toolBar, this, kConnect);
    m_actionDisconnect = addToolAction(toolBar, this, kDisconnect);
    toolBar->addSeparator();

    toolBar->addWidget(new QLabel(QStringLiteral("工程:"), toolBar));
    m_projectComboBox = new QComboBox(toolBar);
    m_projectComboBox->setObjectName(QStringLiteral("projectComboBox"));
    m_projectComboBox->setMinimumWidth(150);
    toolBar->addWidget(m_projectComboBox);
    toolBar->addSeparator();

    m_actionRestartDaq = addToolAction(toolBar, this, kRestartDaq);
    m_actionStartDaq = addToolAction(toolBar, this, kStartDaq);
    m_actionStopDaq = addToolAction(toolBar, this, kStopDaq);
    toolBar->addSeparator();
    QAction* quickLoad = addToolAction(toolBar, this, kQuickLoad, style()->standardIcon(QStyle::SP_ArrowDown));
    QAction* clearData = addToolAction(toolBar, this, kClearData, style()->standardIcon(QStyle::SP_TrashIcon));
    toolBar->addSeparator();
    QAction* formula = addToolAction(toolBar, this, kFormula);
    QAction* algorithm = addToolAction(toolBar, this, kAlgorithm);
    // Shown disabled until the features behind them connect them.
    for (QAction* waiting : {formula, algorithm}) PendingControls::apply(waiting, PendingPlace::ToolBar);
    toolBar->addSeparator();
    toolBar->addWidget(m_modeSwitchWidget);
    connectToolBarEntry(toolBar);

    connect(m_actionNewProject, &QAction::triggered, this, &MainWindow::onCreateProject);
    connect(m_actionOpenElf, &QAction::triggered, this, &MainWindow::onOpenElfFile);
    connect(m_actionOpenProject, &QAction::triggered, this, &MainWindow::onOpenProject);
    connect(m_actionSaveProject, &QAction::triggered, this, &MainWindow::onSaveProject);
    connect(m_actionConnect, &QAction::triggered, this, &MainWindow::onConnectDevice);
    connect(m_actionDisconnect, &QAction::triggered, this, &MainWindow::onDisconnectDevice);
    connect(m_actionRestartDaq, &QAction::triggered, this, &MainWindow::onRestartDaq);
    connect(m_actionStartDaq, &QAction::triggered, this, &MainWindow::onStartDaq);
    connect(m_actionStopDaq, &QAction::triggered, this, &MainWindow::onStopDaq);
    connect(quickLoad, &QAction::triggered, this, &MainWindow::onQuickLoad);
    // The same as the waveform view's own "清空数据": asks about unsaved data first.
    connect(clearData, &QAction::triggered, m_waveformWidget, &WaveformWidget::onClearDataRequested);
    connect(m_projectComboBox, &QComboBox::currentTextChanged, this, &MainWindow::onProjectSelectionChanged);
}

void MainWindow::setupStatusBar()
{
    // The waveform's status line changes every few ticks: the bar paints its
    // own background, so the window beneath it is left alone.
    makePanelOpaque(statusBar());
    statusBar()->showMessage(QStringLiteral("就绪"));

    // A permanent label of the status bar, owned by the window.
    auto statusLabel = [this](const char* objectName, const QString& toolTip) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(objectName));
        label->setToolTip(toolTip);
        return label;
    };
    m_xcpStatusLabel = statusLabel("xcpStatusLabel", QStringLiteral("XCP连接状态"));
    setLabelStatus(m_xcpStatusLabel, QStringLiteral(" XCP未连接 "), "disconnected");
    m_daqStatusLabel = statusLabel("daqStatusLabel", QStringLiteral("数据采集状态"));
    setLabelStatus(m_daqStatusLabel, QStringLiteral(" DAQ停止 "), "stopped");
    m_projectStatusLabel = statusLabel("projectStatusLabel", QStringLiteral("当前选中工程"));
    setLabelStatus(m_projectStatusLabel, QStringLiteral(" 无工程 "), "project");
    m_clockLabel = statusLabel("clockLabel", QStringLiteral("当前时间"));

    for (QLabel* label : {m_xcpStatusLabel, m_daqStatusLabel, m_projectStatusLabel})
        statusBar()->addPermanentWidget(label);
    // The clock's new time each second asks no layout pass of the window.
    statusBar()->addPermanentWidget(WindowFit::steadyLabel(m_clockLabel));

    m_clockTimer = new QTimer(this);
    m_clockTimer->setObjectName(QStringLiteral("clockTimer"));
    m_clockTimer->setInterval(kClockIntervalMs);
    connect(m_clockTimer, &QTimer::timeout, this, &MainWindow::updateClock);
    updateClock();
    m_clockTimer->start();

    connect(this, &MainWindow::daqStatusChanged, this, &MainWindow::onDaqStatusChanged);
    connect(m_projectComboBox, &QComboBox::currentTextChanged, this, &MainWindow::onProjectLabelChanged);
}

void MainWindow::setLabelStatus(QLabel* label, const QString& text, const char* status)
{
    label->setText(text);
    label->setProperty("status", QString::fromLatin1(status));
    // The theme's sheet selects on the property; re-polish so it applies now.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

void MainWindow::updateConnectionStatus(bool connected, const QString& deviceName, const QString& port)
{
    const bool named = !deviceName.isEmpty() && !port.isEmpty();
    QString text;
    if (connected)
        text = named ? QStringLiteral(" %1 (%2) 已连接 ").arg(deviceName, port) : QStringLiteral(" XCP已连接 ");
    else
        text = named ? QStringLiteral(" %1 (%2) 未连接 ").arg(deviceName, port) : QStringLiteral(" XCP未连接 ");
    setLabelStatus(m_xcpStatusLabel, text, connected ? "connected" : "disconnected");
}

void MainWindow::onDaqStatusChanged(bool running)
{
    if (running)
        setLabelStatus(m_daqStatusLabel, QStringLiteral(" DAQ运行中 "), "running");
    else
        setLabelStatus(m_daqStatusLabel, QStringLiteral(" DAQ停止 "), "stopped");
}

void MainWindow::onProjectLabelChanged(const QString& selected)
{
    // The selector's text once the selection has been handled: a cancelled
    // switch has put the current project back by then.
    const QString projectName = m_projectComboBox ? m_projectComboBox->currentText() : selected;
    setLabelStatus(m_projectStatusLabel,
                   projectName.isEmpty() ? QStringLiteral(" 无工程 ") : QStringLiteral(" 工程: %1 ").arg(projectName),
                   "project");
}

void MainWindow::updateClock()
{
    m_clockLabel->setText(QDateTime::currentDateTime().toString(QStringLiteral(" HH:mm:ss ")));
}

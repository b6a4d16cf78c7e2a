// The menu bar: seven menus, the zoom and screenshot actions of the Waveform
// menu, the View menu's panel entries kept in step with their docks, and the
// theme submenu. Entries whose command does not exist yet are shown
// disabled; app/pending is the one list of what each waits for.
#include "mainwindow/MainWindow.h"

#include "datadialogs/ScreenshotDialog.h"
#include "foundation/Logger.h"
#include "output/OutputWindow.h"
#include "pending/PendingControls.h"
#include "theme/ThemeManager.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>

namespace {

// The two factors are reciprocal, 0.8 × 1.25 = 1, so zooming in and then out gives back the range
// up to rounding.
constexpr double kZoomInFactor = 0.8;
constexpr double kZoomOutFactor = 1.25;
// Name of the dynamic property in which addDockEntry keeps, on the dock itself, whether that dock
// is in front.
const char* const IN_FRONT_PROPERTY = "keltaDockInFront";

// Searches depth first and returns the first exact match, mnemonic included. A submenu's own title
// is tested before its contents, so the result can be an action that opens a submenu. Null if
// nothing matches.
QAction* findEntry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
        if (action->menu())
            if (QAction* inner = findEntry(action->menu(), text)) return inner;
    }
    return nullptr;
}

// Entry by entry, submenus included; a submenu that is empty now (the
// recent lists are filled later) is not taken for one that does nothing.
void disablePendingEntries(QMenu* menu, PendingPlace place)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) disablePendingEntries(action->menu(), place);
        else PendingControls::apply(action, place);
    }
}

// The texts come as UTF-8 byte strings and are converted explicitly, since they hold Chinese
// characters. The menu owns the action returned; callers connect it or set it checkable
// themselves. An empty shortcut and a null tip are left unset.
QAction* addEntry(QMenu* menu, const char* text, const QKeySequence& shortcut = QKeySequence(),
                  const char* statusTip = nullptr)
{
    QAction* action = menu->addAction(QString::fromUtf8(text));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    if (statusTip) action->setStatusTip(QString::fromUtf8(statusTip));
    return action;
}

} // namespace

// The order of the calls is the order of the menus in the bar. The pending entries are handled
// last, because disablePendingEntries can reach only entries that already exist.
void MainWindow::setupMenuBar()
{
    QMenuBar* bar = menuBar();
    setupFileMenu(bar);
    setupAcquisitionMenu(bar);
    setupWaveformMenu(bar);
    setupAnalysisMenu(bar);
    setupViewMenu(bar);
    setupToolsMenu(bar);
    setupHelpMenu(bar);
    // Entries whose command is not built yet are shown disabled; app/pending
    // names what each waits for.
    const std::pair<const char*, PendingPlace> places[] = {{"文件(&F)", PendingPlace::FileMenu},
                                                           {"视图(&V)", PendingPlace::ViewMenu}};
    // Each menu is recognised by its full title, so the strings in places must stay equal to those
    // passed to addMenu in setupFileMenu and setupViewMenu. Menus not listed there are left as
    // they were built.
    for (QAction* menuAction : bar->actions())
        for (const auto& [title, place] : places)
            if (menuAction->menu() && menuAction->text() == QString::fromUtf8(title))
                disablePendingEntries(menuAction->menu(), place);
}

// The View menu's "主工具栏" shows and hides the tool bar, and its mark
// follows the tool bar however it is shown or hidden.
void MainWindow::connectToolBarEntry(QToolBar* toolBar)
{
    // Needs the View menu to be built and the tool bar to have its title, because the title is
    // what finds the entry. findEntry descends into submenus, which matters here as the tool bar
    // entries sit one level down.
    for (QAction* menuAction : menuBar()->actions()) {
        if (!menuAction->menu() || menuAction->text() != QStringLiteral("视图(&V)")) continue;
        QAction* entry = findEntry(menuAction->menu(), toolBar->windowTitle());
        if (!entry) return;
        // isHidden() tells an explicit hide from a window that is not on screen yet. isVisible()
        // would be false for every tool bar until the main window is shown, and the mark would
        // start wrong.
        entry->setChecked(!toolBar->isHidden());
        // triggered fires on the user's choice but not on setChecked, so the connection in the
        // other direction below cannot loop back into the tool bar.
        connect(entry, &QAction::triggered, toolBar, &QWidget::setVisible);
        connect(toolBar, &QToolBar::visibilityChanged, entry, &QAction::setChecked);
    }
}

void MainWindow::setupFileMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("文件(&F)"));
    connect(addEntry(menu, "新建工作区(&N)"), &QAction::triggered, this, &MainWindow::onNewWorkspace);
    connect(addEntry(menu, "打开工作区(&O)"), &QAction::triggered, this, &MainWindow::onOpenWorkspace);
    // Left empty here and kept in a member, so it can be filled later; the same holds for the
    // recent projects below.
    m_recentWorkspacesMenu = menu->addMenu(QStringLiteral("最近打开的工作区(&R)"));
    connect(addEntry(menu, "打开工程(&P)"), &QAction::triggered, this, &MainWindow::onOpenProject);
    m_recentProjectsMenu = menu->addMenu(QStringLiteral("最近打开的工程(&T)"));
    menu->addSeparator();
    connect(addEntry(menu, "新建工程(&C)"), &QAction::triggered, this, &MainWindow::onCreateProject);
    connect(addEntry(menu, "打开ELF文件(&E)"), &QAction::triggered, this, &MainWindow::onOpenElfFile);
    connect(addEntry(menu, "打开A2L文件(&2)"), &QAction::triggered, this, &MainWindow::onOpenA2LFile);
    connect(addEntry(menu, "关闭工程(&L)"), &QAction::triggered, this, &MainWindow::onCloseProject);
    menu->addSeparator();
    connect(addEntry(menu, "保存工作区(&S)"), &QAction::triggered, this, &MainWindow::onSaveWorkspace);
    connect(addEntry(menu, "工作区另存为(&A)"), &QAction::triggered, this, &MainWindow::onSaveWorkspaceAs);
    connect(addEntry(menu, "保存工程(&V)"), &QAction::triggered, this, &MainWindow::onSaveProject);
    connect(addEntry(menu, "工程另存为(&G)"), &QAction::triggered, this, &MainWindow::onSaveProjectAs);
    menu->addSeparator();
    // Neither this entry nor the import gets a command here. Like every entry of this menu that
    // opens no submenu, they go through PendingControls::apply once the bar is complete.
    addEntry(menu, "导出数据(&X)");
    addEntry(menu, "导入数据(&I)");
    menu->addSeparator();
    QMenu* a2l = menu->addMenu(QStringLiteral("A2L工具箱(&K)"));
    connect(addEntry(a2l, "A2L查看器(&V)...", QKeySequence(), "打开A2L文件查看器"), &QAction::triggered, this,
            &MainWindow::onShowA2LViewer);
    connect(addEntry(a2l, "导出A2L变量列表(&E)...", QKeySequence(), "导出A2L变量到CSV文件"), &QAction::triggered, this,
            &MainWindow::onExportA2LVariables);
    menu->addSeparator();
    // close() sends a close event and does not end the program directly, so the window's close
    // handling can still refuse.
    connect(addEntry(menu, "退出(&Q)"), &QAction::triggered, this, &QWidget::close);
}

// These slots are shared with the program load: onEnterBootloader stops DAQ through onStopDaq, and
// scheduleDaqRestart restarts it through onRestartDaq. A change to them affects both ways in.
void MainWindow::setupAcquisitionMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("采集(&D)"));
    connect(addEntry(menu, "开始采集(&S)"), &QAction::triggered, this, &MainWindow::onStartDaq);
    connect(addEntry(menu, "停止采集(&T)"), &QAction::triggered, this, &MainWindow::onStopDaq);
    connect(addEntry(menu, "重启采集(&R)"), &QAction::triggered, this, &MainWindow::onRestartDaq);
}

// Scales the x axis and y axis 0 about the middle of their present range; other y axes keep
// theirs. Does nothing without a view or a plot.
void MainWindow::zoomWaveform(double factor)
{
    TKelPlotView* plot = m_waveformWidget ? m_waveformWidget->getPlotView() : nullptr;
    if (!plot) return;
    auto scaled = [factor](const TKelPlotRange& range) {
        // The middle stays fixed and each half is scaled. For the range 0 to 10 and a factor of
        // 0.8 the centre is 5, and the new range runs from 5 - 4 = 1 to 5 + 4 = 9.
        const double centre = (range.lower + range.upper) * 0.5;
        return TKelPlotRange{centre + (range.lower - centre) * factor, centre + (range.upper - centre) * factor};
    };
    plot->setXRange(scaled(plot->xRange()));
    plot->setYRange(scaled(plot->yRange(0)), 0);
    plot->replot();
}

// The dialog supplies the target file and the options; if it is cancelled, nothing is written or
// logged.
void MainWindow::exportWaveformScreenshot()
{
    if (!m_waveformWidget) return;
    ScreenshotDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // A screenshot that was not written is said so at once, not only logged.
    const TScreenshotOptions options = dialog.getOptions();
    if (m_waveformWidget->saveScreenshot(options))
        logInfo(QStringLiteral("[MainWindow] Screenshot export written: %1").arg(options.filePath));
    else
        logWarning(QStringLiteral("[MainWindow] Screenshot export not written: %1").arg(options.filePath));
}

void MainWindow::setupWaveformMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("波形(&W)"));
    connect(addEntry(menu, "放大(&I)"), &QAction::triggered, this, [this] { zoomWaveform(kZoomInFactor); });
    connect(addEntry(menu, "缩小(&O)"), &QAction::triggered, this, [this] { zoomWaveform(kZoomOutFactor); });
    // Shared by the fit and the reset entry, which therefore do exactly the same. It captures only
    // the window, so the copies held by the two connections are independent of this function's
    // end.
    auto fit = [this] {
        if (!m_waveformWidget) return;
        m_waveformWidget->setWaveformRange();
        m_waveformWidget->replot();
    };
    connect(addEntry(menu, "适应窗口(&F)"), &QAction::triggered, this, fit);
    connect(addEntry(menu, "重置缩放(&R)"), &QAction::triggered, this, fit);
    menu->addSeparator();
    QAction* screenshot = addEntry(menu, "导出截图(&S)", QKeySequence(Qt::Key_F2));
    // An application-wide shortcut, so F2 also works while another window of the program, such as
    // a floating dock, has the focus.
    screenshot->setShortcutContext(Qt::ApplicationShortcut);
    connect(screenshot, &QAction::triggered, this, &MainWindow::exportWaveformScreenshot);
    menu->addSeparator();
    QAction* zoomBox = addEntry(menu, "框选放大模式(&Z)");
    zoomBox->setCheckable(true);
    // The new mark arrives as the argument, so unticking the entry goes back to the normal mode.
    // The view is tested when the entry is chosen, as in the other handlers of this menu, and the
    // menu can be built without it.
    connect(zoomBox, &QAction::triggered, this, [this](bool checked) {
        if (m_waveformWidget)
            m_waveformWidget->setInteractionMode(checked ? WaveformWidget::ZoomRectangle : WaveformWidget::Normal);
    });
    connect(addEntry(menu, "返回上一视图(&B)"), &QAction::triggered, this, [this] {
        if (m_waveformWidget) m_waveformWidget->returnToPreviousView();
    });
    connect(addEntry(menu, "重置视图历史(&H)"), &QAction::triggered, this, [this] {
        if (m_waveformWidget) m_waveformWidget->resetToFullView();
    });
}

// Entries here get text, shortcut and tip but no command. Code that wires one later finds it by
// its exact text, as connectKeAdaptCommands does for the KeAdapt entry, so renaming an entry here
// without its counterpart silently leaves it without effect.
void MainWindow::setupAnalysisMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("分析(&A)"));
    addEntry(menu, "算法应用(&A)...", QKeySequence(QStringLiteral("Ctrl+Alt+A")),
             "打开算法应用对话框，配置算法参数与输入映射并应用");
    addEntry(menu, "KeAdapt 深度分析(&E)...", QKeySequence(QStringLiteral("Ctrl+Alt+E")),
             "打开 KeAdapt 深度分析窗口，展示算法输出的字段值与趋势");
    QAction* workbench = addEntry(menu, "打开分析工作台(&W)", QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    workbench->setToolTip(QStringLiteral("打开独立的数据分析工作台，支持加载外部 mf4/csv/xcpdata 文件进行离线分析"));
    addEntry(menu, "并列对比窗口(&C)...", QKeySequence(QStringLiteral("Ctrl+Shift+C")),
             "打开并列对比窗口，将当前对比源以多波形图并列显示");
    addEntry(menu, "列表对比窗口(&L)...", QKeySequence(QStringLiteral("Ctrl+Shift+L")), "打开列表对比窗口，以表格形式展示数据");
    menu->addSeparator();
    addEntry(menu, "生成对比报告(&R)...", QKeySequence(QStringLiteral("Ctrl+Shift+R")),
             "生成 HTML/Markdown 对比报告，支持 3 种预设模板");
    menu->addSeparator();
    // Choosing it flips its mark at once; no handler is attached here that would start or stop
    // anything.
    QAction* quasiOnline = addEntry(menu, "准在线算法运行(&Q)", QKeySequence(QStringLiteral("Ctrl+Shift+Q")),
                                    "启动后订阅 DAQ 数据流，累积到阈值自动复算算法并推送结果到波形窗口");
    quasiOnline->setCheckable(true);
}

// A dock's entry is ticked while the dock is open, also when it lies behind
// another dock's tab. Choosing it brings an open dock that is behind a tab to
// the front, shows a closed one in front, and closes the dock in front.
void MainWindow::addDockEntry(QMenu* menu, const char* text, DockId id)
{
    QAction* action = addEntry(menu, text);
    action->setCheckable(true);
    QDockWidget* d = dock(id);
    // Stored under the dock's enum value, and before the null test, so the table has the action
    // even for a dock that does not exist.
    m_viewDockActions[static_cast<size_t>(id)] = action;
    // Without a dock the entry stays in the menu but is connected to nothing. The docks therefore
    // have to be created before the View menu is built.
    if (!d) return;
    // This action belongs to the dock and stays checked while the dock is open behind a tab, which
    // the visibility signal cannot tell from closed. Open or closed is read from here, front or
    // behind from the property.
    QAction* open = d->toggleViewAction(); // checked while the dock is not closed
    action->setChecked(open->isChecked());
    // Whether the dock is in front: a dock behind another's tab stays a
    // visible widget, but is told so by its visibility signal.
    d->setProperty(IN_FRONT_PROPERTY, d->isVisible());
    // The dock is both sender and context, so the record is kept for as long as the dock lives,
    // without a table in the window.
    connect(d, &QDockWidget::visibilityChanged, d,
            [d](bool inFront) { d->setProperty(IN_FRONT_PROPERTY, inFront); });
    // Handles triggered, not toggled, so only the user's choice moves a dock. The three cases are
    // open but behind, open in front, and closed. An open dock in front has the mark set and the
    // property true, so it is hidden; the same dock behind a tab has the property false and is
    // raised.
    connect(action, &QAction::triggered, this, [d, open, action] {
        if (open->isChecked() && !d->property(IN_FRONT_PROPERTY).toBool()) {
            d->raise(); // behind a tab
        } else if (open->isChecked()) {
            d->hide();
        } else {
            d->show();
            d->raise();
            // A dock shown into a tab group gets its tab once the layout has
            // taken it: it is brought forward then too.
            QTimer::singleShot(0, d, &QDockWidget::raise);
        }
        // Qt has already flipped the mark when triggered arrives. For a dock that was only raised
        // this would leave an open dock unticked, so the mark is set again from the dock's real
        // state.
        action->setChecked(open->isChecked());
    });
    // Covers docks opened or closed by other means, such as their own close button or a layout
    // change. setChecked does not emit triggered, so the handler above is not run by it.
    connect(open, &QAction::toggled, action, &QAction::setChecked);
}

void MainWindow::setupViewMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("视图(&V)"));
    addDockEntry(menu, "资源管理器(&E)", DockId::ResourceExplorer);
    addDockEntry(menu, "监视窗口(&W)", DockId::Watch);
    addDockEntry(menu, "分析尺参数(&C)", DockId::Coordinate);
    addDockEntry(menu, "多变量图形分析(&M)", DockId::MultiVarParam);
    addDockEntry(menu, "KeAdapt 深度分析(&U)", DockId::KeAdaptDeepAnalysis);
    addDockEntry(menu, "通道统计(&S)", DockId::Statistics);
    addDockEntry(menu, "误差阈值(&T)", DockId::ErrorThreshold);
    addDockEntry(menu, "数据分析概览(&A)", DockId::AnalysisOverview);
    addDockEntry(menu, "对比方案管理(&B)", DockId::ComparisonScheme);
    QAction* output = addEntry(menu, "输出窗口(&O)");
    output->setCheckable(true);
    output->setChecked(true);
    // The output window is no dock but a pane beside the waveform in a splitter, so it is shown
    // and hidden directly. Both pointers are used untested and must be set before the entry can be
    // chosen.
    connect(output, &QAction::triggered, this, [this](bool checked) {
        m_outputWindow->setVisible(checked);
        // The first pane gets stretch factor 3 while the output window is open and 1 while it is
        // hidden.
        m_waveformSplitter->setStretchFactor(0, checked ? 3 : 1);
    });
    QAction* detail = addEntry(menu, "详情窗口(&D)");
    detail->setCheckable(true);
    // The mark and the command of this entry are left to connectDetailEntry; here it is only made
    // checkable.
    connectDetailEntry(detail);
    addDockEntry(menu, "Recorder 控制(&R)", DockId::Recorder);
    addDockEntry(menu, "Power-on Recorder(&P)", DockId::PoweronRecorder);
    menu->addSeparator();
    QAction* messages = addEntry(menu, "消息解析窗口(&G)", QKeySequence(), "消息解析功能即将推出");
    messages->setCheckable(true);
    // Disabled from the start, whatever PendingControls says about the rest of this menu, and
    // without a command.
    messages->setEnabled(false);
    menu->addSeparator();
    QMenu* toolBars = menu->addMenu(QStringLiteral("工具栏(&L)"));
    // These texts double as lookup keys: connectToolBarEntry compares them with a tool bar's
    // window title. The ticks set here are a starting value, which it replaces by the tool bar's
    // actual state.
    for (const char* name : {"主工具栏", "采集工具栏", "波形工具栏"}) {
        QAction* entry = addEntry(toolBars, name);
        entry->setCheckable(true);
        entry->setChecked(true);
    }
    menu->addSeparator();
    QMenu* themes = menu->addMenu(QStringLiteral("主题(&H)"));
    // The submenu owns the group. Being exclusive, it unticks the previous theme when another is
    // ticked, so exactly one entry carries the mark after a choice.
    auto* group = new QActionGroup(themes);
    group->setExclusive(true);
    const std::pair<const char*, ThemeType> themeEntries[] = {
        {"浅色主题(&L)", ThemeType::Light}, {"深色主题(&D)", ThemeType::Dark}, {"护眼主题(&E)", ThemeType::EyeCare}};
    for (const auto& [text, type] : themeEntries) {
        QAction* entry = addEntry(themes, text);
        entry->setCheckable(true);
        entry->setChecked(ThemeManager::instance()->currentTheme() == type);
        group->addAction(entry);
        // A plain copy, because C++17 does not let a lambda capture the structured binding type.
        // It also gives each entry's handlers their own theme value, independent of the loop.
        const ThemeType chosen = type;
        // The entry only asks the manager for the theme. The manager's themeChanged signal then
        // updates the marks, and as setChecked emits no triggered, that does not set the theme
        // again.
        connect(entry, &QAction::triggered, this, [chosen] { ThemeManager::instance()->setTheme(chosen); });
        // The settings dialog switches themes too: the mark follows the theme in force.
        connect(ThemeManager::instance(), &ThemeManager::themeChanged, entry,
                [entry, chosen](ThemeType theme) { entry->setChecked(theme == chosen); });
    }
    menu->addSeparator();
    connect(addEntry(menu, "重置布局(&Y)"), &QAction::triggered, this, &MainWindow::onResetLayout);
}

// Device, settings and firmware commands. The two firmware entries lead through onQuickLoad and
// onFirmwareDownload to the ProgramLoadLink, which is created when the first of them is chosen.
void MainWindow::setupToolsMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("工具(&T)"));
    connect(addEntry(menu, "连接设备(&C)"), &QAction::triggered, this, &MainWindow::onConnectDevice);
    connect(addEntry(menu, "断开连接(&D)"), &QAction::triggered, this, &MainWindow::onDisconnectDevice);
    menu->addSeparator();
    connect(addEntry(menu, "管理设备(&M)"), &QAction::triggered, this, &MainWindow::onManageDevices);
    connect(addEntry(menu, "设置(&S)"), &QAction::triggered, this, &MainWindow::onSettings);
    menu->addSeparator();
    connect(addEntry(menu, "程序加载(&L)", QKeySequence(QStringLiteral("Ctrl+Shift+P"))), &QAction::triggered, this,
            &MainWindow::onQuickLoad);
    connect(addEntry(menu, "固件工具箱(&F)", QKeySequence(QStringLiteral("Ctrl+Shift+D"))), &QAction::triggered, this,
            &MainWindow::onFirmwareDownload);
    menu->addSeparator();
    // Only text and status tip are given here; no command is connected in this function.
    addEntry(menu, "观测器增益扫描(&G)...", QKeySequence(), "自动扫描 K1/K2 增益组合，找出最优参数");
}

void MainWindow::setupHelpMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("帮助(&H)"));
    // HelpContents is Qt's standard key for help, so the actual key follows the platform.
    connect(addEntry(menu, "用户指南(&U)", QKeySequence::HelpContents), &QAction::triggered, this,
            &MainWindow::onHelpUserGuide);
    QMenu* quickStart = menu->addMenu(QStringLiteral("快速入门(&Q)"));
    // onHelpQuickStart and onHelpUserGuide both call HelpDialog::showHelp with the same argument,
    // so the two entries open the same help.
    connect(addEntry(quickStart, "快速入门概览"), &QAction::triggered, this, &MainWindow::onHelpQuickStart);
    quickStart->addSeparator();
    // Opens a Markdown file located relative to the program's folder; if it is missing, the
    // handler shows the expected path instead.
    connect(addEntry(quickStart, "Demo演示指南(&D)"), &QAction::triggered, this, &MainWindow::onHelpDemoGuide);
    menu->addSeparator();
    connect(addEntry(menu, "在线支持(&S)"), &QAction::triggered, this, &MainWindow::onHelpOnlineSupport);
    menu->addSeparator();
    connect(addEntry(menu, "关于(&A)"), &QAction::triggered, this, &MainWindow::onHelpAbout);
}

// The menu bar: every entry of the seven menus as a table (shortcut,
// check state, enabled), no mnemonic twice in one menu, the effects of the
// entries that act here, the View menu's dock entries in step with the docks
// both ways, and F2 writing a screenshot that python3 reads as a valid PNG.
#include "MainWindowCommandSupport.h"
#include "Readability.h"
#include "TextFits.h"
#include "data/XcpData.h"
#include "datadialogs/ScreenshotDialog.h"
#include "output/OutputWindow.h"
#include "panels/DetailWindow.h"
#include "panels/QuickLocateWidget.h"
#include "plot/TKelPlotView.h"
#include "project/Project.h"
#include "recorder/PoweronRecorderWindow.h"
#include "watch/WatchWindow.h"
#include "foundation/Logger.h"
#include "theme/ThemeManager.h"
#include "waveform/WaveformWidget.h"
#include "windowfit/WindowFit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTextEdit>
#include <QTreeWidget>

using commandtest::CommandTest;

namespace {

// One entry as "text|shortcut|c(heckable)+(checked)|on/off"; separators as "-".
QStringList entriesOf(QMenu* menu, const QString& prefix = QString())
{
    QStringList rows;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            rows << prefix + "-";
            continue;
        }
        QString check = action->isCheckable() ? (action->isChecked() ? "c+" : "c") : "";
        rows << QStringLiteral("%1%2|%3|%4|%5")
                    .arg(prefix, action->text(), action->shortcut().toString(), check,
                         action->isEnabled() ? "on" : "off");
        if (action->menu()) rows << entriesOf(action->menu(), prefix + "  ");
    }
    return rows;
}

QAction* entry(QMenuBar* bar, const QString& menu, const QString& text)
{
    for (QAction* top : bar->actions()) {
        if (top->text() != menu) continue;
        std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
            for (QAction* a : m->actions()) {
                if (a->text() == text) return a;
                if (a->menu())
                    if (QAction* inner = find(a->menu())) return inner;
            }
            return nullptr;
        };
        return find(top->menu());
    }
    return nullptr;
}

const char* const kFileMenu[] = {
    "新建工作区(&N)|||on", "打开工作区(&O)|||on", "最近打开的工作区(&R)|||on", "打开工程(&P)|||on",
    "最近打开的工程(&T)|||on", "-", "新建工程(&C)|||on", "打开ELF文件(&E)|||on", "打开A2L文件(&2)|||on",
    "关闭工程(&L)|||off", "-", "保存工作区(&S)|||on", "工作区另存为(&A)|||on", "保存工程(&V)|||on",
    "工程另存为(&G)|||off", "-", "导出数据(&X)|||on", "导入数据(&I)|||off", "-", "A2L工具箱(&K)|||on",
    "  A2L查看器(&V)...|||on", "  导出A2L变量列表(&E)...|||on", "-", "退出(&Q)|||on",
};

TEST_F(CommandTest, MenuBarEntriesAsATable)
{
    open();
    QMenuBar* bar = window->menuBar();
    QStringList titles;
    for (QAction* top : bar->actions()) titles << top->text();
    EXPECT_EQ(titles, (QStringList{"文件(&F)", "采集(&D)", "波形(&W)", "分析(&A)", "视图(&V)", "工具(&T)", "帮助(&H)"}));

    const QMap<QString, QStringList> expected = {
        {"采集(&D)", {"开始采集(&S)|||on", "停止采集(&T)|||on", "重启采集(&R)|||on"}},
        {"波形(&W)",
         {"放大(&I)|||on", "缩小(&O)|||on", "适应窗口(&F)|||on", "重置缩放(&R)|||on", "-", "导出截图(&S)|F2||on", "-",
          "框选放大模式(&Z)||c|on", "返回上一视图(&B)|||on", "重置视图历史(&H)|||on"}},
        {"分析(&A)",
         {"算法应用(&A)...|Ctrl+Alt+A||on", "KeAdapt 深度分析(&E)...|Ctrl+Alt+E||on",
          "打开分析工作台(&W)|Ctrl+Shift+W||on", "并列对比窗口(&C)...|Ctrl+Shift+C||on",
          "列表对比窗口(&L)...|Ctrl+Shift+L||on", "-", "生成对比报告(&R)...|Ctrl+Shift+R||on", "-",
          "准在线算法运行(&Q)|Ctrl+Shift+Q|c|on"}},
        {"视图(&V)",
         {"资源管理器(&E)||c+|on", "监视窗口(&W)||c+|on", "分析尺参数(&C)||c+|on", "多变量图形分析(&M)||c+|on",
          "KeAdapt 深度分析(&U)||c|on", "通道统计(&S)||c|on", "误差阈值(&T)||c|on", "数据分析概览(&A)||c|on",
          "对比方案管理(&B)||c|on", "输出窗口(&O)||c+|on", "详情窗口(&D)||c|on", "Recorder 控制(&R)||c|on",
          "Power-on Recorder(&P)||c|on", "-", "消息解析窗口(&G)||c|off", "-", "工具栏(&L)|||on",
          "  主工具栏||c+|on", "  采集工具栏||c+|off", "  波形工具栏||c+|off", "-", "主题(&H)|||on",
          "  浅色主题(&L)||c+|on", "  深色主题(&D)||c|on", "  护眼主题(&E)||c|on", "-", "重置布局(&Y)|||on"}},
        {"工具(&T)",
         {"连接设备(&C)|||on", "断开连接(&D)|||on", "-", "管理设备(&M)|||on", "设置(&S)|||on", "-",
          "程序加载(&L)|Ctrl+Shift+P||on", "固件工具箱(&F)|Ctrl+Shift+D||on", "-", "观测器增益扫描(&G)...|||on"}},
        {"帮助(&H)",
         {"用户指南(&U)|F1||on", "快速入门(&Q)|||on", "  快速入门概览|||on", "  -", "  Demo演示指南(&D)|||on", "-",
          "在线支持(&S)|||on", "-", "关于(&A)|||on"}},
    };
    for (QAction* top : bar->actions()) {
        SCOPED_TRACE(top->text().toStdString());
        QStringList rows = entriesOf(top->menu());
        if (top->text() == "文件(&F)") {
            QStringList file;
            for (const char* row : kFileMenu) file << QString::fromUtf8(row);
            // The recent lists' own entries are not part of the table.
            rows.erase(std::remove_if(rows.begin(), rows.end(), [](const QString& r) { return r.startsWith("  ") && !r.contains("A2L"); }),
                       rows.end());
            EXPECT_EQ(rows, file);
        } else {
            EXPECT_EQ(rows, expected.value(top->text()));
        }
    }
    // F2 reaches the screenshot from every window of the program.
    EXPECT_EQ(entry(bar, "波形(&W)", "导出截图(&S)")->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(entry(bar, "分析(&A)", "打开分析工作台(&W)")->toolTip(),
              "打开独立的数据分析工作台，支持加载外部 mf4/csv/xcpdata 文件进行离线分析");
    EXPECT_EQ(entry(bar, "视图(&V)", "消息解析窗口(&G)")->statusTip(), "消息解析功能即将推出");
}

// The letter after a single "&" of an entry's text (upper case); none for "&&" or no "&".
QChar mnemonicOf(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return QChar();
}

// Entries of one menu (or of the bar) that share a mnemonic, as "A: 采集(&A), 分析(&A)".
QStringList sharedMnemonics(const QList<QAction*>& actions)
{
    QMap<QChar, QStringList> byLetter;
    for (QAction* action : actions)
        if (!action->isSeparator() && !mnemonicOf(action->text()).isNull())
            byLetter[mnemonicOf(action->text())] << action->text();
    QStringList shared;
    for (auto it = byLetter.cbegin(); it != byLetter.cend(); ++it)
        if (it.value().size() > 1) shared << QStringLiteral("%1: %2").arg(it.key()).arg(it.value().join(", "));
    return shared;
}

// Alt and a letter opens one menu and presses one entry: within the bar and
// within every menu and submenu no two entries share their letter.
TEST_F(CommandTest, NoTwoEntriesOfOneMenuShareAMnemonic)
{
    open();
    QMenuBar* bar = window->menuBar();
    QStringList shared = sharedMnemonics(bar->actions());
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (const QString& clash : sharedMnemonics(menu->actions())) shared << menu->title() + " " + clash;
        for (QAction* action : menu->actions())
            if (action->menu()) walk(action->menu());
    };
    int menus = 0;
    for (QAction* top : bar->actions()) {
        ASSERT_NE(top->menu(), nullptr);
        walk(top->menu());
        ++menus;
    }
    EXPECT_EQ(menus, 7);
    EXPECT_TRUE(shared.isEmpty()) << shared.join("\n").toStdString();
}

TEST_F(CommandTest, MenuEntriesActOnTheWindow)
{
    open();
    QMenuBar* bar = window->menuBar();
    WaveformWidget* view = window->waveformWidget();
    TKelPlotView* plot = view->getPlotView();
    ASSERT_NE(plot, nullptr);
    auto run = [&](const char* menu, const char* text) {
        QAction* action = entry(bar, QString::fromUtf8(menu), QString::fromUtf8(text));
        ASSERT_NE(action, nullptr) << text;
        action->trigger();
    };
    // Zoom about the centre: in by 0.8, out by 1.25.
    plot->setXRange({0, 1000});
    plot->setYRange({-10, 10}, 0);
    run("波形(&W)", "放大(&I)");
    EXPECT_DOUBLE_EQ(plot->xRange().lower, 100);
    EXPECT_DOUBLE_EQ(plot->xRange().upper, 900);
    EXPECT_DOUBLE_EQ(plot->yRange(0).lower, -8);
    EXPECT_DOUBLE_EQ(plot->yRange(0).upper, 8);
    run("波形(&W)", "缩小(&O)");
    EXPECT_DOUBLE_EQ(plot->xRange().lower, 0);
    EXPECT_DOUBLE_EQ(plot->xRange().upper, 1000);
    EXPECT_DOUBLE_EQ(plot->yRange(0).upper, 10);
    run("波形(&W)", "框选放大模式(&Z)");
    EXPECT_EQ(view->interactionMode(), WaveformWidget::ZoomRectangle);
    run("波形(&W)", "框选放大模式(&Z)");
    EXPECT_EQ(view->interactionMode(), WaveformWidget::Normal);
    run("波形(&W)", "重置视图历史(&H)");
    EXPECT_EQ(view->zoomHistoryDepth(), 0);

    // Theme entries set the theme; the marks stay exclusive.
    run("视图(&V)", "深色主题(&D)");
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);
    EXPECT_FALSE(entry(bar, "视图(&V)", "浅色主题(&L)")->isChecked());
    run("视图(&V)", "浅色主题(&L)");
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Light);

    // "保存工作区" saves it.
    log.clear();
    run("文件(&F)", "保存工作区(&S)");
    EXPECT_TRUE(log.contains("工作区保存成功"));

    // The output window hides and shows from its entry.
    run("视图(&V)", "输出窗口(&O)");
    EXPECT_FALSE(window->outputWindow()->isVisible());
    run("视图(&V)", "输出窗口(&O)");
    EXPECT_TRUE(window->outputWindow()->isVisible());
}

TEST_F(CommandTest, ViewEntriesAndDocksInStepBothWays)
{
    open();
    QMenuBar* bar = window->menuBar();
    struct Case {
        MainWindow::DockId dock;
        const char* text;
    };
    const Case cases[] = {{MainWindow::DockId::ResourceExplorer, "资源管理器(&E)"},
                          {MainWindow::DockId::Watch, "监视窗口(&W)"},
                          {MainWindow::DockId::MultiVarParam, "多变量图形分析(&M)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QDockWidget* dock = window->dock(c.dock);
        QAction* action = entry(bar, "视图(&V)", QString::fromUtf8(c.text));
        ASSERT_NE(dock, nullptr);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(dock->isVisible());
        action->trigger(); // the entry hides the dock
        EXPECT_FALSE(dock->isVisible());
        EXPECT_FALSE(action->isChecked());
        action->trigger();
        EXPECT_TRUE(dock->isVisible());
        dock->close(); // the dock's own close button unchecks the entry
        EXPECT_FALSE(action->isChecked());
        dock->show();
        EXPECT_TRUE(action->isChecked());
    }
    // The layout reset shows the table again and marks it.
    window->dock(MainWindow::DockId::MultiVarParam)->close();
    entry(bar, "视图(&V)", "重置布局(&Y)")->trigger();
    EXPECT_TRUE(window->dock(MainWindow::DockId::MultiVarParam)->isVisible());
    EXPECT_TRUE(entry(bar, "视图(&V)", "多变量图形分析(&M)")->isChecked());
}

TEST_F(CommandTest, F2WritesAPngThatPython3Reads)
{
    open();
    const QString file = temp.root() + "/shot.png";
    driver.onDialog<ScreenshotDialog>([file](ScreenshotDialog* dialog) {
        dialog->pathEdit()->setText(file);
        dialog->accept();
    });
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F2);
    ASSERT_TRUE(driver.idle());
    ASSERT_TRUE(QFileInfo::exists(file));
    // The signature, every chunk's CRC, the IHDR size and the image data
    // inflated to the size the header promises.
    const char* script = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat, width, height, depth, colour = 8, b'', 0, 0, 0, 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) & 0xffffffff == crc, kind
    if kind == b'IHDR': width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + length
    if kind == b'IEND': break
channels = {2: 3, 6: 4, 0: 1, 4: 2}[colour]
raw = zlib.decompress(idat)
assert len(raw) == height * (1 + width * channels * depth // 8), 'size'
print(width, height)
)";
    QProcess python;
    python.start("python3", {"-c", script, file});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList size = QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(' ');
    ASSERT_EQ(size.size(), 2);
    EXPECT_GT(size[0].toInt(), 100);
    EXPECT_GT(size[1].toInt(), 100);
    EXPECT_TRUE(log.contains("[MainWindow] Screenshot export written: " + file));

    // A screenshot that cannot be written is said so.
    driver.onDialog<ScreenshotDialog>([this](ScreenshotDialog* dialog) {
        dialog->pathEdit()->setText(temp.root() + "/shot.png/inside-a-file.png");
        dialog->accept();
    });
    driver.answerBox(QMessageBox::Ok);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F2);
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|截图未保存：")) << driver.shown.last().toStdString();
}

// At 1366 × 768, under the program's style sheet, the texts of the window's
// docks are whole: no button, label or column title narrower than its text,
// no field squeezed below its height over its neighbours.
TEST_F(CommandTest, DockTextsAreWholeOnASmallScreen)
{
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    open();
    window->resize(1366, 768);
    QMenuBar* bar = window->menuBar();
    const struct {
        MainWindow::DockId dock;
        const char* entry;
    } docks[] = {{MainWindow::DockId::Recorder, "Recorder 控制(&R)"},
                 {MainWindow::DockId::PoweronRecorder, "Power-on Recorder(&P)"},
                 {MainWindow::DockId::Watch, nullptr},
                 {MainWindow::DockId::ResourceExplorer, nullptr}};
    for (const auto& d : docks) {
        QDockWidget* dock = window->dock(d.dock);
        ASSERT_NE(dock, nullptr);
        if (d.entry && !dock->isVisible()) entry(bar, "视图(&V)", QString::fromUtf8(d.entry))->trigger();
        dock->raise(); // in front of the docks it shares a tab bar with
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_TRUE(dock->isVisible()) << dock->windowTitle().toStdString();
        EXPECT_EQ(testsupport::cutTexts(dock->widget()), QStringList()) << dock->windowTitle().toStdString();
        EXPECT_EQ(testsupport::squeezedWidgets(dock->widget()), QStringList()) << dock->windowTitle().toStdString();
    }
    // The quick-locate bar above the waveform gets the room its controls need.
    QuickLocateWidget* locate = window->quickLocateWidget();
    ASSERT_NE(locate, nullptr);
    EXPECT_GE(locate->width(), locate->layout()->minimumSize().width());
    EXPECT_EQ(testsupport::cutTexts(locate), QStringList());
}

// A data set shown in the view brings the analysis docks into the right
// column; on a 1366 × 768 screen the watch list keeps four of its nine rows
// in view (it kept none wholly).
TEST_F(CommandTest, TheWatchListKeepsItsRowsWhenTheAnalysisDocksAppear)
{
    auto* data = new XcpData(temp.project(), temp.project()->dataManager());
    data->setId(QStringLiteral("run-1"));
    data->setName(QStringLiteral("run"));
    XcpChannelData channel;
    channel.name = QStringLiteral("iq");
    for (int i = 0; i < 50; ++i) channel.points.append({1000.0 + i, double(i % 7), {}});
    data->addChannelData(channel.name, channel);
    QDir().mkpath(temp.dataDir());
    data->setFilePath(temp.dataDir() + QStringLiteral("/run-1.xcpdata"));
    ASSERT_TRUE(data->save());
    temp.project()->dataManager()->addData(data);
    temp.project()->addDataNode(QStringLiteral("run-1"), QStringLiteral("run"), QStringLiteral("run-1.xcpdata"));
    open();
    window->resize(1366, 768);
    QTreeWidget* rows = window->watchWindow()->variableTree();
    for (int i = 0; i < 9; ++i)
        window->watchWindow()->addVariable(QStringLiteral("g_watch%1").arg(i),
                                           QStringLiteral("0x%1").arg(0x20000010 + 4 * i, 0, 16), QStringLiteral("float"));
    ASSERT_EQ(rows->topLevelItemCount(), 9);
    QDockWidget* overview = window->dock(MainWindow::DockId::AnalysisOverview);
    ASSERT_FALSE(overview->isVisible());
    commandtest::openDataNode(window.get(), temp.project(), QStringLiteral("run-1"));
    ASSERT_TRUE(overview->isVisible());
    // Rows wholly in view, counted once the docks are laid out.
    const auto rowsShown = [rows] {
        int shown = 0;
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            const QRect rect = rows->visualItemRect(rows->topLevelItem(i));
            if (rect.isValid() && rect.top() >= 0 && rect.bottom() <= rows->viewport()->height()) ++shown;
        }
        return shown;
    };
    EXPECT_TRUE(testsupport::waitFor([&] { return rowsShown() >= 4; }))
        << rowsShown() << " rows in a watch list " << rows->viewport()->height() << " px high";
}

// The overview, the scheme manager and the detail window opened from the
// View menu on the small test screen (800 × 600): the window stays within the
// screen with its status bar in view (the docks' contents give way instead of
// growing it), the watch list keeps rows in view and the detail plot is
// tall enough to read.
TEST_F(CommandTest, TheWindowStaysOnTheScreenWhenTheAnalysisDocksOpen)
{
    open();
    const QRect area = WindowFit::availableArea(window.get());
    ASSERT_TRUE(area.isValid());
    QTreeWidget* rows = window->watchWindow()->variableTree();
    for (int i = 0; i < 9; ++i)
        window->watchWindow()->addVariable(QStringLiteral("g_watch%1").arg(i),
                                           QStringLiteral("0x%1").arg(0x20000010 + 4 * i, 0, 16), QStringLiteral("float"));
    QMenuBar* bar = window->menuBar();
    const struct {
        const char* entry;
        QWidget* shown;
    } opened[] = {{"数据分析概览(&A)", window->dock(MainWindow::DockId::AnalysisOverview)},
                  {"对比方案管理(&B)", window->dock(MainWindow::DockId::ComparisonScheme)},
                  {"详情窗口(&D)", window->detailWindow()}};
    for (const auto& o : opened) {
        QAction* action = entry(bar, "视图(&V)", QString::fromUtf8(o.entry));
        ASSERT_NE(action, nullptr) << o.entry;
        ASSERT_NE(o.shown, nullptr) << o.entry;
        if (!action->isChecked()) action->trigger();
        EXPECT_TRUE(o.shown->isVisible()) << o.entry;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto vertical = [&] {
        const QRect frame = window->frameGeometry();
        return QString("window %1 px high at %2, needs %3; screen %4 px high at %5")
            .arg(frame.height()).arg(frame.top()).arg(window->minimumSizeHint().height())
            .arg(area.height()).arg(area.top()).toStdString();
    };
    EXPECT_LE(window->minimumSizeHint().height(), area.height()) << vertical();
    EXPECT_TRUE(testsupport::waitFor([&] {
        const QRect frame = window->frameGeometry();
        const QRect status(window->statusBar()->mapToGlobal(QPoint(0, 0)), window->statusBar()->size());
        return frame.top() >= area.top() && frame.bottom() <= area.bottom() && status.bottom() <= area.bottom();
    })) << vertical();
    // Rows wholly in view.
    int shown = 0;
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        const QRect rect = rows->visualItemRect(rows->topLevelItem(i));
        if (rect.isValid() && rect.top() >= 0 && rect.bottom() <= rows->viewport()->height()) ++shown;
    }
    EXPECT_GE(shown, 2) << "watch list " << rows->viewport()->height() << " px high";
    EXPECT_GE(window->detailWindow()->plotView()->height(), DetailWindow::MIN_PLOT_HEIGHT);
}

// The docks opened from the View menu on the small test screen (800 × 600),
// first those that grew the window past a 1080-pixel screen, then every
// other: the window keeps within the screen's height with its status bar in
// view, a panel larger than its dock's room scrolling inside it; and
// "重置布局" brings a window larger than the screen back onto it.
TEST_F(CommandTest, TheWindowStaysOnTheScreenWhateverDocksOpenAndTheLayoutResetBringsItBack)
{
    open();
    const QRect area = WindowFit::availableArea(window.get());
    ASSERT_TRUE(area.isValid());
    const auto onScreen = [&] {
        const QRect frame = window->frameGeometry();
        const QRect status(window->statusBar()->mapToGlobal(QPoint(0, 0)), window->statusBar()->size());
        return frame.top() >= area.top() && frame.bottom() <= area.bottom() && status.bottom() <= area.bottom();
    };
    const auto vertical = [&] {
        const QRect frame = window->frameGeometry();
        return QString("window %1 px high at %2, needs %3; screen %4 px high at %5")
            .arg(frame.height()).arg(frame.top()).arg(window->minimumSizeHint().height())
            .arg(area.height()).arg(area.top()).toStdString();
    };
    QMenuBar* bar = window->menuBar();
    for (const char* text : {"Power-on Recorder(&P)", "通道统计(&S)", "误差阈值(&T)", "详情窗口(&D)", "KeAdapt 深度分析(&U)",
                             "Recorder 控制(&R)", "数据分析概览(&A)", "对比方案管理(&B)", "分析尺参数(&C)"}) {
        QAction* action = entry(bar, "视图(&V)", QString::fromUtf8(text));
        ASSERT_NE(action, nullptr) << text;
        if (!action->isChecked()) action->trigger();
        ASSERT_TRUE(action->isChecked()) << text;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(testsupport::waitFor(onScreen)) << text << ": " << vertical();
    }
    // The power-on panel keeps its own size and scrolls in its dock.
    PoweronRecorderWindow* poweron = window->poweronRecorderWindow();
    window->dock(MainWindow::DockId::PoweronRecorder)->raise();
    ASSERT_TRUE(testsupport::waitFor([&] { return poweron->isVisible(); }));
    EXPECT_GE(poweron->height(), poweron->minimumHeight());
    EXPECT_LT(window->dock(MainWindow::DockId::PoweronRecorder)->height(), poweron->minimumHeight());

    // A window larger than the screen (a window manager's or the user's doing).
    window->resize(1600, 1179);
    ASSERT_FALSE(onScreen());
    entry(bar, "视图(&V)", "重置布局(&Y)")->trigger();
    EXPECT_TRUE(onScreen()) << "after the reset: " << vertical();
}

// A layout saved with the tall docks open on a larger screen comes back on
// this one at start-up: the window starts within the screen's height.
TEST_F(CommandTest, ALayoutSavedOnALargerScreenStartsOnThisOne)
{
    open();
    for (const char* text : {"Power-on Recorder(&P)", "通道统计(&S)", "误差阈值(&T)", "详情窗口(&D)"})
        if (QAction* action = entry(window->menuBar(), "视图(&V)", QString::fromUtf8(text)); !action->isChecked())
            action->trigger();
    window->resize(1600, 1179);
    ASSERT_TRUE(window->close()); // keeps the layout for the next start
    log.clear();
    open();
    window->loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
    ASSERT_TRUE(window->dock(MainWindow::DockId::Statistics)->isVisible()) << "the saved layout is back";
    const QRect area = WindowFit::availableArea(window.get());
    EXPECT_TRUE(testsupport::waitFor([&] {
        const QRect frame = window->frameGeometry();
        return frame.top() >= area.top() && frame.bottom() <= area.bottom();
    })) << "window " << window->frameGeometry().height() << " px high, needs " << window->minimumSizeHint().height()
        << "; screen " << area.height();
}

// Switching to the dark theme from the View menu darkens the tree and the
// output pane at once, and their texts stay readable.
TEST_F(CommandTest, TheDarkThemeReachesTheTreeAndTheOutputAtOnce)
{
    open();
    QMenuBar* bar = window->menuBar();
    Logger::logInfo(QStringLiteral("a line in the output pane"));
    QWidget* tree = window->resourceExplorer()->treeView()->viewport();
    auto* output = window->findChild<QTextEdit*>(QStringLiteral("logView"));
    ASSERT_NE(output, nullptr);
    const auto shades = [&] {
        return QList<QColor>{testsupport::dominantColour(tree->grab().toImage()),
                             testsupport::dominantColour(output->viewport()->grab().toImage())};
    };
    for (const QColor& shade : shades()) EXPECT_GT(shade.lightnessF(), 0.6) << "light before";
    entry(bar, "视图(&V)", "深色主题(&D)")->trigger();
    const QList<QColor> dark = shades();
    const double treeText = testsupport::textContrast(tree->grab().toImage());
    const double outputText = testsupport::textContrast(output->viewport()->grab().toImage());
    entry(bar, "视图(&V)", "浅色主题(&L)")->trigger();
    for (const QColor& shade : dark) EXPECT_LT(shade.lightnessF(), 0.3) << qPrintable(shade.name());
    EXPECT_GE(treeText, 4.5);
    EXPECT_GE(outputText, 4.5);
}

// The panels under live values (the watch list, the waveform view and its
// plot, the status bar) count as opaque in every theme, so their repaints
// leave the splitters and the window beneath them alone; and each looks
// exactly as it does when the widgets beneath it paint its background.
TEST_F(CommandTest, LivePanelsStayOpaqueAndLookTheSameInEveryTheme)
{
    open();
    QMenuBar* bar = window->menuBar();
    QStatusBar* status = window->statusBar();
    QWidget* plot = window->waveformWidget()->getPlotView();
    const QList<QWidget*> panels = {window->watchWindow(), window->waveformWidget(), plot, status};
    const QStringList themes = {"深色主题(&D)", "护眼主题(&E)", "浅色主题(&L)"};
    // Each panel's area in the window, the status bar's up to its first
    // permanent label (the clock beside it ticks).
    const auto areas = [&] {
        QList<QImage> shots;
        for (QWidget* panel : panels) {
            QRect area(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
            if (panel == status) area.setWidth(window->findChild<QLabel*>("xcpStatusLabel")->x());
            shots << window->grab(area).toImage();
        }
        return shots;
    };
    QList<QList<QImage>> opaque;
    for (const QString& theme : themes) {
        entry(bar, "视图(&V)", theme)->trigger();
        for (QWidget* panel : panels)
            EXPECT_TRUE(panel->testAttribute(Qt::WA_OpaquePaintEvent)) << qPrintable(theme + " " + panel->metaObject()->className());
        opaque << areas();
    }
    // The same areas with the panels back to ordinary ones.
    for (QWidget* panel : panels) {
        for (const char* keeper : {"opaqueBackground", "opaqueFlagKeeper"})
            delete panel->findChild<QObject*>(keeper, Qt::FindDirectChildrenOnly);
        panel->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    for (int t = 0; t < themes.size(); ++t) {
        entry(bar, "视图(&V)", themes[t])->trigger();
        const QList<QImage> plain = areas();
        for (int p = 0; p < panels.size(); ++p) {
            ASSERT_FALSE(panels[p]->testAttribute(Qt::WA_OpaquePaintEvent));
            ASSERT_GT(plain[p].width(), 100);
            EXPECT_EQ(opaque[t][p], plain[p]) << qPrintable(themes[t] + " " + panels[p]->metaObject()->className());
        }
    }
}

} // namespace

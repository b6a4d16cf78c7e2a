/*
 * Builds real main windows and checks them from the outside: frame, docks, View menu, tool bar,
 * status labels, automatic mode, teardown and fonts. The dock tests are driven by one table,
 * kDockRows, which gives the expected state of a dock; window.dock() fetches the dock itself and
 * viewEntry() its menu entry. Settings, projects, theme and mode live in singletons that outlast a
 * window, so the fixture resets them around each of its tests, and a test that needs other values
 * sets them before it constructs the window. What the window does later from the event loop is
 * awaited with waitFor() before it is checked.
 */
#include "MainWindowTestSupport.h"
#include "explorer/ResourceExplorer.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "output/OutputWindow.h"
#include "pending/PendingControls.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "startup/WelcomeDialog.h"
#include "theme/FontSetup.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// The initializer of this constant runs before main(), so the environment is registered before any
// test starts. GoogleTest takes ownership of the object and deletes it; nothing here may do so.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

using shelltest::MainWindowTest;
using Dock = MainWindow::DockId;

// Reads the colour that is really painted, after all style rules, instead of the text of a rule.
// The result has the form "#EF4444" in upper case, and callers compare it as a string, so the case
// of the letters matters.
QString fillOf(QLabel* label)
{
    // The sampled point has to lie on the label's background: 8 pixels in from the left edge and
    // halfway down, so (8, 12) in an image 24 pixels high. A glyph or border at that point would
    // give the wrong colour.
    const QImage image = label->grab().toImage();
    return image.pixelColor(8, image.height() / 2).name().toUpper();
}

// Runs the same checks on two windows, one without a saved geometry and one with it, to show that
// the saved size changes the size alone and nothing else in the frame.
TEST_F(MainWindowTest, FrameAndCentralArea)
{
    struct Row {
        QByteArray savedGeometry;
        QSize expected;
    };
    // Filled from a plain widget that is never shown, because saveGeometry() gives an opaque block
    // that only Qt should write.
    QByteArray geometry;
    {
        QWidget sized;
        sized.resize(1000, 500);
        geometry = sized.saveGeometry();
    }
    // The test screen is small (800×600): the first size and a saved size are
    // fitted to it.
    for (const Row& row : {Row{QByteArray(), QSize(1600, 900)}, Row{geometry, QSize(1000, 500)}}) {
        // Has to come before the window is constructed, as the constructor reads the saved
        // geometry. The empty array of the first row stands for a first start.
        ConfigManager::instance()->saveMainWindowGeometry(row.savedGeometry);
        // The path names no real file; the window only has to hand it back unchanged through
        // commandLineWorkspacePath().
        MainWindow window(false, QStringLiteral("/no/such.workspace"));
        const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
        // boundedTo() takes the smaller value of each dimension on its own. With 800×600
        // available, 1600×900 becomes 800×600, while 1000×500 becomes 800×500 and keeps its
        // height.
        EXPECT_EQ(window.size(), row.expected.boundedTo(area));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("KeltaStudio"));
        EXPECT_FALSE(window.isAutoMode());
        EXPECT_EQ(window.commandLineWorkspacePath(), QStringLiteral("/no/such.workspace"));
        EXPECT_TRUE(window.isDockNestingEnabled());
        EXPECT_TRUE(window.dockOptions() & QMainWindow::AllowTabbedDocks);
        EXPECT_FALSE(window.dockOptions() & QMainWindow::AnimatedDocks);

        auto* central = qobject_cast<QSplitter*>(window.centralWidget());
        // An assertion that ends the test, since the lines below use the pointer. The same pattern
        // guards the other lookups in these tests.
        ASSERT_NE(central, nullptr);
        EXPECT_EQ(central->orientation(), Qt::Vertical);
        EXPECT_EQ(central->handleWidth(), 5);
        ASSERT_EQ(central->count(), 2);
        EXPECT_EQ(central->widget(0), window.waveformSplitter());
        EXPECT_EQ(central->widget(1), window.outputWindow());
        EXPECT_EQ(window.outputWindow()->minimumHeight(), 50);
        // This is Qt's QWIDGETSIZE_MAX, the value of a widget without a maximum, so the user can
        // drag the output window as high as the splitter allows.
        EXPECT_EQ(window.outputWindow()->maximumHeight(), 16777215);
        EXPECT_EQ(window.waveformSplitter()->orientation(), Qt::Vertical);
        EXPECT_EQ(window.waveformSplitter()->handleWidth(), 5);
        // The waveform view fills its container at the top of the waveform splitter.
        ASSERT_NE(window.waveformWidget(), nullptr);
        QWidget* container = window.waveformSplitter()->widget(0);
        EXPECT_EQ(window.waveformWidget()->parentWidget(), container);
        auto* containerLayout = qobject_cast<QVBoxLayout*>(container->layout());
        ASSERT_NE(containerLayout, nullptr);
        EXPECT_EQ(containerLayout->spacing(), 2);
        // indexOf() gives -1 for a widget that is not in the layout, and the stretch of that index
        // is not 1, so this also proves that the layout itself holds the view.
        EXPECT_EQ(containerLayout->stretch(containerLayout->indexOf(window.waveformWidget())), 1);
    }
}

// The expected state of one dock. Several tests read the same row, so a change to a dock's title,
// side or start visibility is made here once.
struct DockRow {
    Dock id;
    // UTF-8 bytes, so they are compared through QString::fromUtf8(); fromLatin1() would garble the
    // Chinese titles.
    const char* title;
    bool exists; // its content has been built
    // Used twice: as the place where the dock starts and as the only area it may be moved to.
    Qt::DockWidgetArea area;
    // Whether the dock carries a style sheet of its own; the content of the sheet is not compared.
    bool styled;
    // Visibility right after the window is first shown. The restart test inverts this state, and
    // the reset test has its own rule for what is shown.
    bool shown;
    const char* viewEntry; // its entry in the View menu
};

// What exists today; a dock whose content is not built yet leaves its place empty.
const DockRow kDockRows[] = {
    {Dock::ResourceExplorer, "资源管理器", true, Qt::LeftDockWidgetArea, false, true, "资源管理器(&E)"},
    {Dock::MultiVarParam, "多变量图形分析", true, Qt::RightDockWidgetArea, true, true, "多变量图形分析(&M)"},
    {Dock::Coordinate, "分析尺参数", true, Qt::RightDockWidgetArea, true, true, "分析尺参数(&C)"},
    {Dock::KeAdaptDeepAnalysis, "KeAdapt 深度分析", true, Qt::RightDockWidgetArea, true, false,
     "KeAdapt 深度分析(&U)"},
    {Dock::Watch, "监视窗口", true, Qt::RightDockWidgetArea, true, true, "监视窗口(&W)"},
    {Dock::Recorder, "Recorder 控制", true, Qt::RightDockWidgetArea, true, false, "Recorder 控制(&R)"},
    {Dock::PoweronRecorder, "Power-on Recorder", true, Qt::RightDockWidgetArea, false, false,
     "Power-on Recorder(&P)"},
    {Dock::Statistics, "通道统计", true, Qt::RightDockWidgetArea, false, false, "通道统计(&S)"},
    {Dock::ErrorThreshold, "误差阈值", true, Qt::RightDockWidgetArea, false, false, "误差阈值(&T)"},
    {Dock::AnalysisOverview, "数据分析概览", true, Qt::RightDockWidgetArea, true, false, "数据分析概览(&A)"},
    {Dock::ComparisonScheme, "对比方案管理", true, Qt::RightDockWidgetArea, true, false, "对比方案管理(&B)"},
};

// The View menu's entry of that text.
QAction* viewEntry(MainWindow& window, const QString& text)
{
    // The comparison uses the full text with its accelerator mark, such as "(&V)", so changing a
    // shortcut letter breaks the match. Only direct entries of the menu are searched, not those of
    // submenus.
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != QStringLiteral("视图(&V)") || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    // Callers assert on the result, so a renamed or missing entry ends their test with a failure
    // and not with a crash.
    return nullptr;
}

// Whether a dock's content has been built, by the table above.
bool dockExists(Dock id)
{
    for (const DockRow& row : kDockRows)
        if (row.id == id) return row.exists;
    // An id without a row counts as absent but also fails the test, so a dock forgotten in the
    // table is not skipped in silence.
    ADD_FAILURE() << "no row for dock " << int(id);
    return false;
}

TEST_F(MainWindowTest, DocksWithTitlesAreasVisibilityAndStableNames)
{
    MainWindow window(false, QString());
    window.show();
    // A child widget reports itself visible only when its window is shown, so the visibility
    // checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList names;
    for (const DockRow& row : kDockRows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(MainWindow::dockTitle(row.id), QString::fromUtf8(row.title));
        // Collected before the check for existence, so the names of docks not yet built take part
        // in the uniqueness test too. Qt finds docks by object name when it restores a saved
        // layout, so two docks must not share one.
        names << MainWindow::dockObjectName(row.id);
        QDockWidget* dock = window.dock(row.id);
        if (!row.exists) {
            EXPECT_EQ(dock, nullptr);
            continue;
        }
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(dock->windowTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(dock->objectName(), MainWindow::dockObjectName(row.id));
        // Qt keeps the main window as the parent while a dock is docked, so ownership stays with
        // the window.
        EXPECT_EQ(dock->parent(), &window);
        EXPECT_EQ(window.dockWidgetArea(dock), row.area);
        EXPECT_EQ(dock->allowedAreas(), row.area);
        // Compares the whole set of flags, so an extra feature, such as a vertical title bar,
        // fails as well as a lacking one.
        EXPECT_EQ(dock->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                        QDockWidget::DockWidgetFloatable);
        EXPECT_EQ(dock->styleSheet().isEmpty(), !row.styled);
        EXPECT_EQ(dock->isVisible(), row.shown);
        EXPECT_FALSE(dock->isFloating());
    }
    // A set drops duplicates, so equal sizes mean that no name repeats: eleven rows must leave
    // eleven different names.
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size()) << "object names are unique";
    EXPECT_EQ(window.dock(Dock::Watch)->widget(), window.watchWindow());
    // The explorer sits in its own splitter inside the left dock.
    auto* explorerSplitter = qobject_cast<QSplitter*>(window.resourceExplorer()->parentWidget());
    ASSERT_NE(explorerSplitter, nullptr);
    EXPECT_EQ(explorerSplitter->orientation(), Qt::Vertical);
    EXPECT_EQ(explorerSplitter->handleWidth(), 4);
    // Asks for an ancestor and not for the direct parent, because the splitter, and possibly more,
    // lies between the dock and the explorer.
    EXPECT_TRUE(window.dock(Dock::ResourceExplorer)->widget()->isAncestorOf(window.resourceExplorer()));

    // The three right tab groups, as far as their docks exist.
    const std::pair<Dock, Dock> tabbed[] = {
        {Dock::Watch, Dock::Recorder},           {Dock::Watch, Dock::PoweronRecorder},
        {Dock::MultiVarParam, Dock::Coordinate}, {Dock::MultiVarParam, Dock::KeAdaptDeepAnalysis},
        {Dock::Statistics, Dock::ErrorThreshold}, {Dock::Statistics, Dock::AnalysisOverview},
        {Dock::Statistics, Dock::ComparisonScheme}};
    // Each pair joins the first dock of a group to another member. The seven pairs thus cover
    // groups of three, three and four docks, which is every dock but the explorer.
    for (const auto& pair : tabbed) {
        // Docks the table does not list as built are checked to be absent above.
        if (!dockExists(pair.first) || !dockExists(pair.second)) continue;
        ASSERT_TRUE(window.dock(pair.first) && window.dock(pair.second));
        // Docks hidden at start form their group only once shown (a group of
        // hidden docks has no tab bar to ask).
        window.dock(pair.first)->show();
        window.dock(pair.second)->show();
        EXPECT_TRUE(window.tabifiedDockWidgets(window.dock(pair.first)).contains(window.dock(pair.second)))
            << MainWindow::dockTitle(pair.second).toStdString();
    }
}

// "重置布局(&Y)" of the View menu in each mode chosen with the tool bar's
// switch: every right dock docked again; the watch list, the table and the
// ruler parameters shown in either mode, in Recorder mode its control too,
// on top of its group; and the View entries marked as their docks are.
TEST_F(MainWindowTest, ResetLayoutDocksAndShowsTheRightColumnInEachMode)
{
    // Recorder comes first, so the second round also shows that nothing of that mode carries over
    // into a new window in Scope mode.
    for (WaveformMode mode : {WaveformMode::Recorder, WaveformMode::Scope}) {
        SCOPED_TRACE(int(mode));
        // The mode belongs to the singleton and outlives the window of the previous round. Without
        // this line the second window would be built in Recorder mode.
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
        MainWindow window(false, QString());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (mode == WaveformMode::Recorder)
            QTest::mouseClick(window.modeSwitchWidget()->recorderButton(), Qt::LeftButton);
        // Checks that the click went all the way from the button through the window to the mode
        // manager. Otherwise the rest would test the wrong mode without saying so.
        ASSERT_EQ(ModeManager::instance()->getModeState().mode, mode);
        // Every right dock out of place first: floating and shown, the watch list hidden.
        for (const DockRow& row : kDockRows) {
            QDockWidget* dock = window.dock(row.id);
            if (!dock || row.id == Dock::ResourceExplorer) continue;
            dock->setFloating(true);
            dock->show();
        }
        // With this, the reset has work to do in both directions: it must show the watch list
        // again and hide docks such as Statistics, which the loop has just shown.
        window.dock(Dock::Watch)->hide();
        QAction* reset = viewEntry(window, QStringLiteral("重置布局(&Y)"));
        ASSERT_NE(reset, nullptr);
        reset->trigger();
        for (const DockRow& row : kDockRows) {
            // The reset is tested for the right column only; the explorer is in the left one and
            // was not moved.
            if (row.id == Dock::ResourceExplorer) continue;
            SCOPED_TRACE(row.title);
            QDockWidget* dock = window.dock(row.id);
            if (!row.exists) {
                EXPECT_EQ(dock, nullptr) << "a dock that landed: mark its row as built so that it is checked";
                continue;
            }
            ASSERT_NE(dock, nullptr);
            EXPECT_FALSE(dock->isFloating());
            EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
            // The expected result does not come from the row's "shown" value, because the recorder
            // control depends on the mode: shown after a reset in Recorder mode, hidden in Scope
            // mode.
            const bool shown = row.id == Dock::Watch || row.id == Dock::MultiVarParam || row.id == Dock::Coordinate ||
                               (row.id == Dock::Recorder && mode == WaveformMode::Recorder);
            // isHidden() reads the dock's own state and does not depend on its ancestors. Whether
            // the right docks are really on screen is asked after the loop.
            EXPECT_EQ(!dock->isHidden(), shown);
            QAction* entry = viewEntry(window, QString::fromUtf8(row.viewEntry));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->isChecked(), shown);
        }
        // In front of their tab groups, as the user sees them.
        const Dock front = mode == WaveformMode::Recorder ? Dock::Recorder : Dock::Watch;
        // Waits because the tab group may settle only after further events; a direct check could
        // come too early.
        ASSERT_TRUE(testsupport::waitFor([&] { return window.dock(front)->isVisible(); }));
        EXPECT_TRUE(window.dock(Dock::MultiVarParam)->isVisible());
    }
}

// Each built dock, closed, is shown again from its View entry and hidden by
// it; the entry's mark follows the dock (a dock behind another tab of its
// group counts as not visible until it is raised).
TEST_F(MainWindowTest, EveryDockIsShownAndHiddenFromTheViewMenu)
{
    MainWindow window(false, QString());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const DockRow& row : kDockRows) {
        if (!row.exists) continue;
        SCOPED_TRACE(row.title);
        QDockWidget* dock = window.dock(row.id);
        QAction* entry = viewEntry(window, QString::fromUtf8(row.viewEntry));
        ASSERT_TRUE(dock && entry);
        // Gives each dock the same starting point, hidden, whatever its start visibility. From
        // here the first trigger must show it and the second must hide it.
        dock->close();
        EXPECT_FALSE(entry->isChecked());
        entry->trigger();
        EXPECT_TRUE(dock->isVisible());
        dock->raise();
        EXPECT_TRUE(entry->isChecked());
        entry->trigger();
        EXPECT_FALSE(dock->isVisible());
        EXPECT_FALSE(entry->isChecked());
        // Leaves the dock open, so that later docks of its group are tested with other tabs beside
        // them.
        dock->show();
    }
}

// The layout of every dock (shown or hidden, floating with its size) comes
// back in a new window through the restore chain.
TEST_F(MainWindowTest, LayoutIsSavedAndRestoredAfterARestartOfTheWindow)
{
    // These three live outside the block below because they carry the expected values past the end
    // of the first window.
    QRect floatingGeometry;
    QSize size;
    QMap<Dock, bool> shown;
    {
        // The block destroys this window before the second is built, as a restart would. The
        // settings store is then the only way for the layout to reach the second window.
        MainWindow first(true, QString());
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.resize(1200, 800);
        // Every other built dock the opposite of how it starts.
        for (const DockRow& row : kDockRows) {
            // The watch list is left out because it is made to float below.
            if (!row.exists || row.id == Dock::Watch) continue;
            QDockWidget* dock = first.dock(row.id);
            // Inverting the defaults keeps a restore that does nothing from passing: the Recorder
            // dock starts hidden, so it must come back shown.
            dock->setVisible(!dock->isVisible());
        }
        QDockWidget* watch = first.dock(Dock::Watch);
        watch->setFloating(true);
        watch->setGeometry(60, 70, 320, 240);
        // Read back instead of assumed, as the dock or the window system may adjust the rectangle
        // that was asked for.
        floatingGeometry = watch->geometry();
        // Recorded once all changes are made, so the map holds the state that is saved even if
        // showing one dock has affected another.
        for (const DockRow& row : kDockRows)
            if (row.exists) shown.insert(row.id, first.dock(row.id)->isVisible());
        size = first.size(); // the docks shown may need more than was asked for
        // A second change that a new window does not have by default; the wait for the restore
        // below relies on it.
        first.findChild<QToolBar*>(QStringLiteral("mainToolBar"))->hide();
        // Has to run while the window and its docks still exist, so before the block ends.
        first.saveWorkState();
    }

    MainWindow second(true, QString());
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    QDockWidget* watch = second.dock(Dock::Watch);
    auto* toolBar = second.findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    // The saved geometry is taken at construction, fitted to the screen as far
    // as the docks shown let the window shrink; the dock layout comes with the
    // restore chain.
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize least = second.minimumSizeHint();
    // The screen caps the width, but the minimum wins over the screen. With 1200 saved and 800
    // available, a minimum of 640 gives 800 and a minimum of 900 gives 900.
    EXPECT_EQ(second.width(), std::max(std::min(size.width(), area.width()), least.width()));
    EXPECT_LE(second.height(), std::max(area.height(), least.height()));
    // Shows that the new window still has its default layout, so the change seen later must come
    // from the restore.
    EXPECT_FALSE(watch->isFloating());
    EXPECT_TRUE(toolBar->isVisible());
    second.loadWorkStateAsync();
    EXPECT_FALSE(watch->isFloating()) << "the restore runs from the event loop, not inside the call";
    ASSERT_TRUE(testsupport::waitFor([&] { return watch->isFloating() && !toolBar->isVisible(); }));
    // Only the size is compared; the position of a floating window is left to the window system.
    EXPECT_EQ(watch->geometry().size(), floatingGeometry.size());
    for (const DockRow& row : kDockRows) {
        if (!row.exists) continue;
        SCOPED_TRACE(row.title);
        // value() gives false for a missing key, but every built dock was entered above, so false
        // here means that it was saved as hidden.
        EXPECT_EQ(second.dock(row.id)->isVisible(), shown.value(row.id));
    }
}

TEST_F(MainWindowTest, ThemeChoiceIsAppliedToTheApplicationAndTheStatusLabels)
{
    MainWindow window(false, QString());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(qApp->styleSheet(), ThemeManager::instance()->getStyleSheet());
    // The colour of the light theme is written out here, so the test has one fixed value that does
    // not come from the theme manager itself.
    EXPECT_EQ(fillOf(window.xcpStatusLabel()), QStringLiteral("#EF4444"));

    for (ThemeType theme : {ThemeType::Dark, ThemeType::EyeCare}) {
        // Nothing tells the window about the change, and no events are awaited: the labels have to
        // be restyled by the time setTheme() returns.
        ThemeManager::instance()->setTheme(theme);
        EXPECT_EQ(qApp->styleSheet(), ThemeManager::instance()->getStyleSheet());
        // The two labels are in their starting states, not connected and stopped, which is why
        // they take the "error" and "warning" colours.
        EXPECT_EQ(fillOf(window.xcpStatusLabel()), ThemeManager::instance()->getColor(QStringLiteral("error")));
        EXPECT_EQ(fillOf(window.daqStatusLabel()), ThemeManager::instance()->getColor(QStringLiteral("warning")));
    }
    // The theme number is read back with the loader for cursor positions, under a key of its own.
    // The value 2 belongs to EyeCare, the last theme set by the loop.
    EXPECT_EQ(ConfigManager::instance()->loadEditorCursorPosition(QStringLiteral("CurrentTheme")), 2);
}

TEST_F(MainWindowTest, StatusLabelsFollowTheirHandlers)
{
    MainWindow window(false, QString());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* xcp = window.xcpStatusLabel();
    QLabel* daq = window.daqStatusLabel();
    auto* project = window.findChild<QLabel*>(QStringLiteral("projectStatusLabel"));
    auto* clock = window.findChild<QLabel*>(QStringLiteral("clockLabel"));
    ASSERT_TRUE(project && clock);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("就绪"));
    EXPECT_EQ(xcp->text(), QStringLiteral(" XCP未连接 "));
    EXPECT_EQ(xcp->toolTip(), QStringLiteral("XCP连接状态"));
    EXPECT_EQ(daq->text(), QStringLiteral(" DAQ停止 "));
    EXPECT_EQ(project->text(), QStringLiteral(" 无工程 "));
    // The pattern asks for one space on either side and two digits in each part, as in " 09:05:30
    // ".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ \\d\\d:\\d\\d:\\d\\d $")).match(clock->text()).hasMatch())
        << "the clock shows the time before its first tick";
    auto* clockTimer = window.findChild<QTimer*>(QStringLiteral("clockTimer"));
    ASSERT_NE(clockTimer, nullptr);
    EXPECT_TRUE(clockTimer->isActive());
    EXPECT_EQ(clockTimer->interval(), 1000);

    // Each row gives the arguments of one call and the text and "status" property expected from
    // it.
    const struct {
        bool connected;
        const char* name;
        const char* port;
        const char* text;
        const char* status;
    } rows[] = {
        {true, "电机板", "/dev/ttyUSB0", " 电机板 (/dev/ttyUSB0) 已连接 ", "connected"},
        {true, "", "/dev/ttyUSB0", " XCP已连接 ", "connected"},
        {true, "电机板", "", " XCP已连接 ", "connected"},
        {false, "电机板", "/dev/ttyUSB0", " 电机板 (/dev/ttyUSB0) 未连接 ", "disconnected"},
        {false, "", "", " XCP未连接 ", "disconnected"},
    };
    // The device is named only when both its name and its port are given. Rows two and three each
    // leave one of them empty and must fall back to the general text. The calls share one window,
    // so each must fully replace the state of the last.
    for (const auto& row : rows) {
        window.updateConnectionStatus(row.connected, QString::fromUtf8(row.name), QString::fromUtf8(row.port));
        EXPECT_EQ(xcp->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(xcp->property("status").toString(), QLatin1String(row.status));
        EXPECT_EQ(fillOf(xcp), ThemeManager::instance()->getColor(row.connected ? "success" : "error"));
    }

    // Signals are public functions in Qt, so the test can emit the window's own signal and drive
    // the label without any running acquisition.
    emit window.daqStatusChanged(true);
    EXPECT_EQ(daq->text(), QStringLiteral(" DAQ运行中 "));
    EXPECT_EQ(daq->property("status").toString(), QStringLiteral("running"));
    EXPECT_EQ(fillOf(daq), ThemeManager::instance()->getColor("info"));
    emit window.daqStatusChanged(false);
    EXPECT_EQ(daq->text(), QStringLiteral(" DAQ停止 "));
    EXPECT_EQ(fillOf(daq), ThemeManager::instance()->getColor("warning"));

    // The first item added to an empty combo box becomes the current one, so this alone must bring
    // the project name into the label. Clearing the box leaves no current item and brings back the
    // text for no project.
    window.projectComboBox()->addItem(QStringLiteral("P1"));
    EXPECT_EQ(project->text(), QStringLiteral(" 工程: P1 "));
    EXPECT_EQ(project->property("status").toString(), QStringLiteral("project"));
    EXPECT_EQ(fillOf(project), ThemeManager::instance()->getColor("primary"));
    window.projectComboBox()->clear();
    EXPECT_EQ(project->text(), QStringLiteral(" 无工程 "));
}

// The window is not shown here, because everything checked can be read from the tool bar and its
// actions directly.
TEST_F(MainWindowTest, ToolBarElementsInOrder)
{
    MainWindow window(false, QString());
    auto* toolBar = window.findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->windowTitle(), QStringLiteral("主工具栏"));
    EXPECT_FALSE(toolBar->isMovable());
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(toolBar->iconSize(), QSize(24, 24));
    EXPECT_EQ(toolBar->minimumHeight(), 36);

    // The text decides which check the loop makes. The object name and the tool tip are read only
    // for plain actions, not for separators or widgets.
    struct Element {
        const char* text; // "|" a separator, "<label>", "<combo>", "<switch>" a widget
        const char* objectName;
        const char* toolTip;
    };
    const Element elements[] = {
        {"新建工程", "actionNewProject", "新建工程"},    {"打开ELF", "actionOpenElf", "打开ELF文件"},
        {"打开工程", "actionOpenProject", "打开工程"},   {"保存工程", "actionSaveProject", "保存工程"},
        {"|", "", ""},                                   {"连接设备", "actionConnectDevice", "连接设备"},
        {"断开连接", "actionDisconnectDevice", "断开连接"}, {"|", "", ""},
        {"<label>", "", ""},                             {"<combo>", "projectComboBox", ""},
        {"|", "", ""},                                   {"重启DAQ", "actionRestartDaq", "重启DAQ"},
        {"开始DAQ", "actionStartDaq", "开始DAQ"},        {"停止DAQ", "actionStopDaq", "停止DAQ"},
        {"|", "", ""},                                   {"程序加载", "", "程序加载"},
        {"清除数据", "", "清除数据"},                    {"|", "", ""},
        {"公式", "actionFormula", "公式引擎配置"},       {"算法", "actionAlgorithm", "算法应用"},
        {"|", "", ""},                                   {"<switch>", "", ""},
    };
    const QList<QAction*> actions = toolBar->actions();
    // Has to end the test on a mismatch, as the loop indexes the table by the position of the
    // action; with more actions than the 22 elements it would read past the end.
    ASSERT_EQ(actions.size(), int(sizeof(elements) / sizeof(elements[0])));
    for (int i = 0; i < actions.size(); ++i) {
        const Element& expected = elements[i];
        QAction* action = actions.at(i);
        const QString text = QString::fromUtf8(expected.text);
        SCOPED_TRACE(text.toStdString());
        // For an action made by adding a widget this is that widget; for a plain action it is the
        // tool button that Qt created.
        QWidget* widget = toolBar->widgetForAction(action);
        if (text == QLatin1String("|")) {
            EXPECT_TRUE(action->isSeparator());
        } else if (text == QLatin1String("<label>")) {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QStringLiteral("工程:"));
        } else if (text == QLatin1String("<combo>")) {
            EXPECT_EQ(widget, window.projectComboBox());
            EXPECT_EQ(widget->objectName(), QStringLiteral("projectComboBox"));
            EXPECT_EQ(widget->minimumWidth(), 150);
        } else if (text == QLatin1String("<switch>")) {
            EXPECT_EQ(widget, window.modeSwitchWidget());
        } else {
            EXPECT_EQ(action->text(), text);
            EXPECT_EQ(action->objectName(), QString::fromLatin1(expected.objectName));
            EXPECT_EQ(action->toolTip(), QString::fromUtf8(expected.toolTip));
            // The bar shows icons only, so an action without one would not look like its
            // neighbours.
            EXPECT_FALSE(action->icon().isNull());
            // Enabled, unless it waits for its feature (shown disabled until then).
            EXPECT_EQ(action->isEnabled(), !PendingControls::isPending(PendingPlace::ToolBar, text));
            EXPECT_EQ(action->parent(), &window);
        }
    }
}

// Needs no fixture, as the widget works without a main window. The test plays the owner: it
// receives the requests and confirms a mode with setWaveformMode().
TEST(ModeSwitchWidgetTest, AClickOnlyAsksAndTheOwnerConfirms)
{
    ModeSwitchWidget modeSwitch;
    // The spy stores the arguments of each emission as variants, so at(0).at(0) is the first
    // argument of the first request.
    QSignalSpy requests(&modeSwitch, &ModeSwitchWidget::waveformModeSwitchRequested);
    EXPECT_EQ(modeSwitch.waveformMode(), WaveformMode::Scope);
    EXPECT_TRUE(modeSwitch.scopeButton()->isChecked());
    EXPECT_EQ(modeSwitch.scopeButton()->size(), QSize(80, 30));
    EXPECT_EQ(modeSwitch.recorderButton()->size(), QSize(90, 30));
    EXPECT_TRUE(modeSwitch.scopeButton()->styleSheet().contains(QStringLiteral("background-color: #2196F3;")));
    EXPECT_TRUE(modeSwitch.recorderButton()->styleSheet().contains(QStringLiteral("background-color: #f5f5f5;")));

    modeSwitch.recorderButton()->click();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<WaveformMode>(), WaveformMode::Recorder);
    EXPECT_TRUE(modeSwitch.scopeButton()->isChecked()) << "a refused switch leaves the widget as it was";
    EXPECT_EQ(modeSwitch.waveformMode(), WaveformMode::Scope);

    // The Scope button is still the checked one, because the request before it was never
    // confirmed.
    modeSwitch.scopeButton()->click();
    EXPECT_EQ(requests.count(), 1) << "the current mode asks nothing";

    // Stands for the owner's consent. Only now do the checked button and the two colours change.
    modeSwitch.setWaveformMode(WaveformMode::Recorder);
    EXPECT_TRUE(modeSwitch.recorderButton()->isChecked());
    EXPECT_TRUE(modeSwitch.recorderButton()->styleSheet().contains(QStringLiteral("background-color: #FF9800;")));
    EXPECT_TRUE(modeSwitch.scopeButton()->styleSheet().contains(QStringLiteral("background-color: #f5f5f5;")));
    modeSwitch.scopeButton()->click();
    // The count also shows that setWaveformMode() sends no request of its own; it would be 3
    // otherwise, and an owner that confirms a request would be asked again.
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests.at(1).at(0).value<WaveformMode>(), WaveformMode::Scope);
    EXPECT_TRUE(modeSwitch.recorderButton()->isChecked());
}

TEST_F(MainWindowTest, AutomaticModeCapsTheWindowsLifetime)
{
    {
        // In its own block, so the normal window is gone before the log is captured and the
        // automatic one is built.
        MainWindow normal(false, QString());
        EXPECT_EQ(normal.findChild<QTimer*>(QStringLiteral("autoModeLimitTimer")), nullptr);
    }
    // Must exist before the window, because the line that is looked for is logged during
    // construction.
    shelltest::LogCapture log;
    MainWindow window(true, QString());
    EXPECT_TRUE(window.isAutoMode());
    EXPECT_TRUE(log.contains(QStringLiteral("自动模式已启动，由 UITestHandler 驱动 UI 测试")));
    auto* limit = window.findChild<QTimer*>(QStringLiteral("autoModeLimitTimer"));
    auto* exitTimer = window.findChild<QTimer*>(QStringLiteral("autoModeExitTimer"));
    ASSERT_TRUE(limit && exitTimer);
    EXPECT_TRUE(limit->isActive());
    EXPECT_TRUE(limit->isSingleShot());
    // 900000 ms are 15 minutes.
    EXPECT_EQ(limit->interval(), 900000);
    EXPECT_FALSE(exitTimer->isActive());

    // Run out the limit at once; the quit then waits its three seconds.
    limit->start(1);
    ASSERT_TRUE(testsupport::waitFor([&] { return exitTimer->isActive(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("自动模式超时，程序将在3秒后自动退出")));
    EXPECT_EQ(exitTimer->interval(), 3000);
    EXPECT_TRUE(exitTimer->isSingleShot());
    // Cancels the pending quit, so that the program goes on with the later tests.
    exitTimer->stop();
}

TEST_F(MainWindowTest, DestructorTearsDownInOrder)
{
    shelltest::LogCapture log;
    // Made with new so that the test picks the moment of destruction while the log capture is
    // still alive.
    auto* window = new MainWindow(false, QString());
    // Skips the lines logged during construction, so that only those of the teardown are searched.
    const int from = log.lines.size();
    delete window;
    const QStringList order = {
        QStringLiteral("[MainWindow] MainWindow destructor started"),
        QStringLiteral("[MainWindow] Deleting ResourceExplorer"),
        QStringLiteral("[MainWindow] Deleting WatchWindow"),
        // The panels that read the waveform view go before it.
        QStringLiteral("[MainWindow] Deleting CoordinateWindow"),
        QStringLiteral("[MainWindow] Deleting StatisticsDock"),
        QStringLiteral("[MainWindow] Deleting ErrorThresholdDock"),
        QStringLiteral("[MainWindow] Deleting WaveformWidget"),
        QStringLiteral("[MainWindow] Deleting OutputWindow"),
        QStringLiteral("[MainWindow] Deleting ModeSwitchWidget"),
        QStringLiteral("[MainWindow] MainWindow destructor completed"),
    };
    int at = from;
    for (const QString& line : order) {
        // Each search starts just after the last hit: a line found at 12 makes the next search
        // begin at 13. Other lines may stand in between, but a line that comes too early is not
        // found, and the resulting -1 fails the check.
        const int found = log.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString();
        at = found + 1;
    }
}

// Every Chinese character the workbench shows can be drawn with the installed fonts.
TEST_F(MainWindowTest, EveryChineseTextHasItsGlyphs)
{
    // Comes before the fonts are looked up, so that they are resolved with the substitutions in
    // place.
    FontSetup::installSubstitutions();
    // A QRawFont is one physical font without Qt's fallback to others, so it answers for its own
    // glyphs alone. A QFont would hide a gap by borrowing from another font.
    const QRawFont sans = QRawFont::fromFont(QFont(FontSetup::sansFamily()));
    const QRawFont cjk = QRawFont::fromFont(QFont(FontSetup::cjkFamily()));
    ASSERT_TRUE(sans.isValid() && cjk.isValid());

    QStringList texts;
    // Gathers texts from a whole widget tree; findChildren() goes down through all levels. Hidden
    // widgets are included, so nothing has to be opened or shown first.
    auto collect = [&texts](QWidget* root) {
        texts << root->windowTitle();
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            texts << widget->windowTitle() << widget->toolTip();
            if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
            if (auto* tabs = qobject_cast<QTabWidget*>(widget))
                for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
        }
        // Actions are not widgets, so the loop above misses them; this adds the texts of the menus
        // and the tool bar.
        for (QAction* action : root->findChildren<QAction*>()) texts << action->text() << action->toolTip();
    };
    MainWindow window(false, QString());
    collect(&window);
    // Asks for the titles by number, so docks that are not built are covered too. It relies on the
    // ids running from 0 to DOCK_COUNT - 1 without gaps.
    for (int i = 0; i < MainWindow::DOCK_COUNT; ++i) texts << MainWindow::dockTitle(static_cast<Dock>(i));
    WelcomeDialog welcome;
    collect(&welcome);
    NewWorkspaceDialog newWorkspace;
    collect(&newWorkspace);
    CreateDialog create(nullptr, QString());
    collect(&create);

    int chinese = 0;
    for (const QString& text : texts) {
        for (const QChar ch : text) {
            // Skips ASCII and white space; all that is left is checked, Chinese punctuation
            // included. Of " DAQ停止 " only the last two characters count.
            if (ch.unicode() < 0x80 || ch.isSpace()) continue;
            ++chinese;
            // One of the two fonts is enough, as the text can be drawn from either.
            EXPECT_TRUE(sans.supportsCharacter(ch) || cjk.supportsCharacter(ch))
                << "no glyph for " << QString(ch).toStdString() << " in " << text.toStdString();
        }
    }
    // Guards against a pass without content: if the collection came back almost empty, the loop
    // would find nothing to complain about.
    EXPECT_GT(chinese, 200);
}

} // namespace

// Dead ends a user met in the window, each driven the way the user went:
// formulas over the shown channels drawn at once and sample by sample while
// DAQ runs, with their errors in Chinese; trigger groups chosen in the
// recorder's trigger dialog with a summary that is shown whole; menu entries
// that either work or are shown disabled; View-menu ticks of tabbed docks;
// failures told in a box or controls disabled while they cannot work;
// windows that fit the screen; and the firmware toolbox converting a typed
// HEX path with its CRC written into the BIN.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/TriggerConfig.h"
#include "algorithms/DialogPrompter.h"
#include "algorithms/FormulaConfigDialog.h"
#include "algorithms/GainScanDialog.h"
#include "analysisengines/DerivedVariableManager.h"
#include "data/DataService.h"
#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/ResourceExplorer.h"
#include "firmwareui/ElfConvertPage.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/ConfigManager.h"
#include "fwtools/Crc32.h"
#include "panels/QuickLocateWidget.h"
#include "pending/PendingControls.h"
#include "plot/TKelPlotView.h"
#include "project/SerialDeviceConfig.h"
#include "project/Workspace.h"
#include "recorder/RecorderTriggerDialog.h"
#include "recorder/RecorderWindow.h"
#include "watch/WatchWindow.h"
#include "windowfit/WindowFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>

using commandtest::CommandTest;

namespace {

// Depth-first search in menu order: an entry's own text is tried before its submenu, and the first
// match ends the search. The text must match whole, mnemonic marks and trailing dots included, so
// "Recorder 控制" would not find "Recorder 控制(&R)". Null when nothing matches.
QAction* findIn(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
        // Plain entries have no menu of their own; only a submenu that holds the text ends the
        // loop, otherwise the next sibling is tried.
        if (action->menu())
            if (QAction* inner = findIn(action->menu(), text)) return inner;
    }
    return nullptr;
}

// The entry of a menu of the menu bar, submenus searched too; null when missing.
QAction* entryOf(MainWindow* window, const QString& menu, const QString& text)
{
    // The first menu with that title settles the answer: when the text is not in it, findIn's null
    // is returned and no further menu is searched.
    for (QAction* top : window->menuBar()->actions())
        if (top->text() == menu && top->menu()) return findIn(top->menu(), text);
    return nullptr;
}

// The tree node of an acquisition configuration instance, by its id.
QStandardItem* configNode(QStandardItem* parent, const QString& id)
{
    // The check of parent lets a caller pass on a failed lookup: a null parent gives null.
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        // The node's kind is tested as well as its id, so a node of another kind that carries the
        // same id is passed over.
        if (NodeTypeHelper::isConfigInstanceNode(child) && child->data(ItemRole::Id).toString() == id) return child;
        // A child that is not the wanted node is searched itself before its next sibling, so the
        // depth of the tree does not matter.
        if (QStandardItem* inner = configNode(child, id)) return inner;
    }
    return nullptr;
}

// How many pixels of the image have exactly that colour.
int pixelsOf(const QImage& image, const QColor& color)
{
    int count = 0;
    // Both sides are masked with 0xFFFFFF below, which drops the alpha byte: 0xFF008000 and
    // 0x00008000 count as the same colour. Blended pixels at the edge of a smoothed line differ in
    // RGB and are not counted.
    const QRgb wanted = color.rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF);
    return count;
}

// Drives a formula from the dialog to the curve in three stages: the dialog is filled in and
// confirmed, the curves are compared with the four samples already shown, then three published
// packets must each add one sample. The derived variable manager is shared by the process, so both
// formulas are removed before and after.
TEST_F(CommandTest, FormulasOverTheShownChannelsAreDrawnAtOnceAndLiveAndTheirErrorsAreChinese)
{
    // The project's variables and a watched ELF variable without a physical
    // name (which the dialog listed as an empty name).
    temp.project()->setVariables({{{"symbolName", "g_busVoltage"}, {"path", "g_busVoltage"}, {"type", "float"}},
                                  {{"symbolName", "g_motor.theta"}, {"path", "g_motor.theta"}, {"type", "float"}}});
    // The physical name is empty while symbolName and path hold g_speed, so the list of offered
    // variables has to fall back on one of those.
    temp.project()->setWatchVariables({{{"symbolName", "g_speed"}, {"path", "g_speed"}, {"name", ""}}});
    open();
    WaveformWidget* view = window->waveformWidget();
    view->addWaveform("g_busVoltage", QString(), Qt::darkGreen);
    // These four samples fix the expected results below: doubled they are 48, 49, 50 and 51, at
    // the same times 0 to 30.
    view->setWaveformData("g_busVoltage", {0, 10, 20, 30}, {24, 24.5, 25, 25.5});
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    for (const char* name : {"bus2", "k3"}) derived->removeVariable(name);

    // The formula dialog's own boxes (opened inside the dialog's answer) are
    // taken through its prompter.
    QStringList boxes;
    // The handler writes into a local list, so it has to be taken out again before this test
    // returns.
    DialogPrompter::setBoxHandler([&](QWidget*, DialogPrompter::BoxKind, const QString& title, const QString& text) {
        boxes << title + QLatin1Char('|') + text;
    });
    // Copied while the dialog is open and compared after it has closed.
    QString offered;
    // Registered before the action is triggered, because the dialog is answered while it is open.
    // The order of clicks matters: the first formula is validated once with the mistyped name,
    // corrected, and kept when the second is added.
    driver.onDialog<FormulaConfigDialog>([&](FormulaConfigDialog* dialog) {
        offered = dialog->variablesLabel()->text();
        dialog->button("添加参数")->click();
        dialog->parameterTable()->item(0, 0)->setText("Rs");
        dialog->parameterTable()->item(0, 1)->setText("0.5");
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("bus2");
        // The missing last letter makes this an unknown name. Validation must tell so in one box,
        // and the text is replaced before the formula is confirmed.
        dialog->formulaEdit()->setPlainText("g_busVoltag * 2"); // mistyped
        dialog->button("验证")->click();
        dialog->formulaEdit()->setPlainText("g_busVoltage * 2");
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("k3");
        // Gives 0.5 * 3 = 1.5 with no channel in it, so its values alone say nothing about how
        // many samples to draw.
        dialog->formulaEdit()->setPlainText("Rs * 3"); // parameters only
        dialog->button("确定")->click();
    });
    window->findChild<QAction*>("actionFormula")->trigger();
    // An empty handler replaces the one that refers to the local list.
    DialogPrompter::setBoxHandler({});
    ASSERT_TRUE(driver.idle());
    // The two project variables come first, then the watched one, under its symbol name.
    EXPECT_EQ(offered, QStringLiteral("可用变量: g_busVoltage, g_motor.theta, g_speed"));
    // Comparing the whole list also shows that the corrected formula and the one made of
    // parameters raised no box.
    EXPECT_EQ(boxes, QStringList{"验证|公式错误: 未知的变量或函数: g_busVoltag"});

    // Both are drawn at once on the channel's time axis, the constant too.
    ASSERT_TRUE(view->hasWaveform("bus2"));
    ASSERT_TRUE(view->hasWaveform("k3"));
    EXPECT_EQ(view->getValueData().value("bus2"), (QVector<double>{48, 49, 50, 51}));
    EXPECT_EQ(view->getTimeData().value("bus2"), (QVector<double>{0, 10, 20, 30}));
    // The constant is repeated for each of the channel's four times, not drawn as a single point.
    EXPECT_EQ(view->getValueData().value("k3"), QVector<double>(4, 1.5));
    // The colour is read from the view's own style for the curve, so the pixel count does not
    // depend on which colour was assigned.
    const QColor busColor = view->getChannelStyles().value("bus2").color;
    const QImage shown = view->getPlotView()->grab().toImage();
    // A lower bound rather than an exact count, since the curve's pixels depend on the plot's size
    // and drawing.
    EXPECT_GT(pixelsOf(shown, busColor), 20) << "the formula's curve is on screen";

    // While DAQ runs every cycle is one more sample of each formula.
    view->startAcquisition(false);
    // Live samples are stamped in milliseconds since the epoch, 100 ms apart, far to the right of
    // the times 0 to 30 drawn before.
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < 3; ++i) {
        DataPacket packet;
        packet.projectName = "P1";
        // Both value fields carry the same number, 30, 31 and then 32, so the expected results
        // hold whichever of them a formula reads.
        packet.points = {{"g_busVoltage", now + 100 * i, 30.0 + i, 30.0 + i}};
        // Published through the data service, so the samples reach the view by way of the service
        // and not by a direct call.
        DataService::instance()->publishDataBatch(packet);
    }
    // Four earlier samples and three live ones make seven. The wait is needed because the samples
    // need not be in the view as soon as they are published.
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getValueData().value("bus2").size() == 7; }));
    // Skips the four samples from before the acquisition; the rest are 2 * 30, 2 * 31 and 2 * 32.
    EXPECT_EQ(view->getValueData().value("bus2").mid(4), (QVector<double>{60, 62, 64}));
    // The constant is waited for on its own: it too must grow by one sample a cycle, although no
    // channel appears in it.
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getValueData().value("k3").size() == 7; }));
    EXPECT_EQ(view->getValueData().value("k3").last(), 1.5);
    view->stopAcquisition();
    for (const char* name : {"bus2", "k3"}) derived->removeVariable(name);
}

// Opens the trigger dialog in two passes. The first opens it anew for each choice, measures the
// summary's layout and cancels; the second walks through the choices in one dialog, collects their
// texts and confirms the group. Afterwards the recorder window's label and the project file must
// both show the chosen group.
TEST_F(CommandTest, RecorderTriggerDialogChoosesGroupsAndShowsTheirWholeSummary)
{
    TriggerConfigData speed;
    speed.id = "c-speed";
    speed.name = "超速";
    speed.variableName = "g_speed";
    // A comparison with a single limit reads fixedThreshold; the range condition below uses
    // rangeLower and rangeUpper instead. The expected summaries show "1500" and "1 ~ 2.5"
    // accordingly.
    speed.triggerOperator = int(TriggerOperator::GreaterThan);
    speed.fixedThreshold = 1500;
    TriggerConfigData torque;
    torque.id = "c-torque";
    torque.name = "转矩范围";
    torque.variableName = "g_torque";
    torque.triggerOperator = int(TriggerOperator::InRange);
    torque.rangeLower = 1;
    torque.rangeUpper = 2.5;
    TriggerGroupData group;
    group.id = "g-both";
    group.name = "超速且转矩";
    group.logic = "AND";
    // The group refers to its conditions by id, while its summary must show their names, so the
    // dialog has to look them up.
    group.conditionIds = QStringList{"c-speed", "c-torque"};
    // Conditions, group and recorder configuration are all in the project before the window is
    // opened.
    temp.project()->setTriggerConfigs(QJsonArray{speed.toJson(), torque.toJson()});
    temp.project()->setTriggerGroups(QJsonArray{group.toJson()});
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    RecorderConfigInstance* recorder = configs->createDefaultRecorderConfigInstance();
    recorder->name = "Bench recorder";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, recorder));
    open();
    // Activated from its node in the tree, as the user does.
    QStandardItem* node = configNode(window->resourceExplorer()->findProjectItem("P1"), recorder->id);
    // Stops here when the tree lacks the node, as the right click below needs one.
    ASSERT_NE(node, nullptr);
    // The choice is set before the right click, since the menu opens during that click.
    driver.chooseMenu(QStringLiteral("激活配置"));
    testsupport::rightClickNode(window->resourceExplorer(), node);
    ASSERT_TRUE(driver.idle()) << driver.menuEntries.join(", ").toStdString();
    RecorderWindow* recorderWindow = window->recorderWindow();
    // Triggered only while the window is hidden, because the same entry can also close a dock that
    // is already in front.
    if (!recorderWindow->isVisible()) commandtest::menuEntry(window.get(), "视图(&V)", "Recorder 控制(&R)")->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return recorderWindow->isVisible(); }));

    // Each chosen at once in a dialog just opened on the manual mode: the
    // dialog grows to the summary's lines, within the screen, and leaves
    // them whole in their group.
    const QRect area = WindowFit::availableArea(window.get());
    // The order matters little here, as each entry gets a dialog of its own. The cancel at the end
    // of each round leaves the recorder on manual mode for the next one.
    for (const QString& entry : {QStringLiteral("超速"), QStringLiteral("转矩范围"), QStringLiteral("条件组: 超速且转矩")}) {
        SCOPED_TRACE(entry.toStdString());
        // Stays empty when the layout is right; otherwise it carries the measured sizes out of the
        // dialog's answer to the check below.
        QString seen;
        driver.onDialog<RecorderTriggerDialog>([&](RecorderTriggerDialog* dialog) {
            dialog->automaticButton()->click();
            dialog->conditionCombo()->setCurrentText(entry);
            QLabel* details = dialog->detailsLabel();
            // Three conditions at once: the label is at least as high as its wrapped text needs at
            // its present width, it lies inside its group's contents, and the dialog with its
            // frame lies on the screen. A high enough label could still be cut off by its group,
            // hence the second.
            const auto whole = [&] {
                const QRect inGroup(details->mapTo(details->parentWidget(), QPoint(0, 0)), details->size());
                return details->height() >= details->heightForWidth(details->width()) &&
                       details->parentWidget()->contentsRect().contains(inGroup) &&
                       area.contains(dialog->frameGeometry());
            };
            // Polled for up to two seconds, as the dialog may take its new size only after events
            // have been processed.
            if (!testsupport::waitFor(whole, 2000))
                seen = QStringLiteral("label %1 high, needs %2; dialog %3x%4 at %5,%6; label at y %7 in a group of %8")
                           .arg(details->height())
                           .arg(details->heightForWidth(details->width()))
                           .arg(dialog->frameGeometry().width())
                           .arg(dialog->frameGeometry().height())
                           .arg(dialog->frameGeometry().x())
                           .arg(dialog->frameGeometry().y())
                           .arg(details->y())
                           .arg(details->parentWidget()->contentsRect().height());
            // Cancelled, so that no trigger is set yet and the next dialog starts on the manual
            // mode again.
            dialog->reject();
        });
        recorderWindow->triggerConfigButton()->click();
        ASSERT_TRUE(driver.idle());
        EXPECT_TRUE(seen.isEmpty()) << seen.toStdString();
    }
    QStringList entries;
    QStringList summaries;
    bool wholeSummaryShown = false;
    // The group is chosen last, so it is both the summary whose height is measured and the choice
    // that the confirming click stores.
    driver.onDialog<RecorderTriggerDialog>([&](RecorderTriggerDialog* dialog) {
        dialog->automaticButton()->click();
        QComboBox* choices = dialog->conditionCombo();
        for (int i = 0; i < choices->count(); ++i) entries << choices->itemText(i);
        for (const QString& text : {QStringLiteral("超速"), QStringLiteral("转矩范围"), QStringLiteral("条件组: 超速且转矩")}) {
            choices->setCurrentText(text);
            summaries << dialog->detailsLabel()->text();
        }
        QLabel* details = dialog->detailsLabel();
        // Here the label has already shown two other texts, so this checks that it also fits after
        // changes within one dialog.
        wholeSummaryShown = testsupport::waitFor(
            [&] { return details->height() >= details->heightForWidth(details->width()); }, 2000);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("确定")) button->click();
    });
    recorderWindow->triggerConfigButton()->click();
    ASSERT_TRUE(driver.idle());
    // The prompt comes first, then the conditions in the project's order, then the group, set
    // apart by its prefix.
    EXPECT_EQ(entries, (QStringList{"请选择触发条件", "超速", "转矩范围", "条件组: 超速且转矩"}));
    EXPECT_EQ(summaries, (QStringList{"监视变量: g_speed\n操作符: >\n阈值: 1500",
                                      "监视变量: g_torque\n操作符: in_range\n阈值: 1 ~ 2.5",
                                      "条件组: 超速且转矩\n逻辑: 与 (AND)\n条件: 超速, 转矩范围"}));
    EXPECT_TRUE(wholeSummaryShown) << "the summary is cut off";

    EXPECT_EQ(recorderWindow->triggerModeLabel()->text(), QStringLiteral("自动触发: 条件组: 超速且转矩"));
    // Read from disk and not from the project object: confirming the dialog must have saved the
    // project, as this test saves nothing itself.
    QFile file(temp.project()->projectFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as text, with the blank after the colon that Qt's indented JSON writes.
    EXPECT_TRUE(file.readAll().contains("\"triggerConfigId\": \"g-both\"")) << "the choice is kept in the project";
}

// The recorder docks, each opened from the View menu in the window's default
// layout on the small test screen, show every button of their panels without
// scrolling sideways.
TEST_F(CommandTest, TheRecorderDocksShowTheirButtonsWithoutScrollingSideways)
{
    open();
    // Names the buttons that must be found. A panel may have more; those are checked for their
    // position too, but need not be listed.
    const struct {
        MainWindow::DockId id;
        const char* entry;
        QStringList buttons;
    } docks[] = {
        {MainWindow::DockId::PoweronRecorder, "Power-on Recorder(&P)", {"开始准备", "终止"}},
        {MainWindow::DockId::Recorder, "Recorder 控制(&R)",
         {"触发设置", "启动录制", "停止录制", "手动触发", "保存", "删除", "清空全部", "刷新", "预览"}},
    };
    for (const auto& entry : docks) {
        SCOPED_TRACE(entry.entry);
        commandtest::menuEntry(window.get(), "视图(&V)", entry.entry)->trigger();
        QDockWidget* dock = window->dock(entry.id);
        // Positions mean nothing until the dock is shown and laid out.
        ASSERT_TRUE(testsupport::waitFor([&] { return dock->isVisible(); }));
        auto* scroll = dock->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QStringList found;
        for (QPushButton* button : scroll->widget()->findChildren<QPushButton*>()) {
            // A button the panel shows only in the state it serves (继续上传).
            if (!button->isVisibleTo(scroll->widget())) continue;
            // Adds the button's text to each failure message from here on, next to the dock's
            // entry.
            SCOPED_TRACE(button->text().toStdString());
            found << button->text();
            // Holds the last position measured, so a failed wait can tell where the button was.
            QString where;
            const auto inView = [&] {
                // Measured in the viewport's coordinates, so any scrolling counts. QRect's right
                // edge is inclusive: in a view 300 wide, a button 90 wide at 210 ends at 299 and
                // fits, at 211 it does not. The vertical position is left out, since scrolling
                // down is allowed.
                const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
                where = QStringLiteral("%1..%2 of a view %3 wide")
                            .arg(shown.left())
                            .arg(shown.right())
                            .arg(scroll->viewport()->width());
                return button->isVisible() && shown.left() >= 0 && shown.right() < scroll->viewport()->width();
            };
            EXPECT_TRUE(testsupport::waitFor(inView, 2000)) << where.toStdString();
        }
        // Without this, a button that is missing or hidden would simply not be measured and the
        // test would pass.
        for (const QString& text : entry.buttons) EXPECT_TRUE(found.contains(text)) << text.toStdString();
        // A view scrolled to the right could bring the last buttons in at the expense of others,
        // so it must still stand at its start.
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    }
}

// Checks the list of pending controls against the real menus in one direction: what is listed must
// exist and be disabled. Four entries are then looked up by name, and the tool bar's entry must
// work both ways.
TEST_F(CommandTest, MenuEntriesEitherWorkOrAreShownDisabledAndNamedInOneList)
{
    open();
    // Every entry the one list names is found in its menu, disabled.
    const std::pair<PendingPlace, const char*> places[] = {{PendingPlace::FileMenu, "文件(&F)"},
                                                           {PendingPlace::ViewMenu, "视图(&V)"}};
    int listed = 0;
    for (const PendingControls::Entry& row : PendingControls::entries()) {
        for (const auto& [place, menu] : places) {
            // Rows for places other than these two menus match neither pair and are not counted.
            if (row.place != place) continue;
            ++listed;
            QAction* entry = entryOf(window.get(), QString::fromUtf8(menu), QString::fromUtf8(row.text));
            ASSERT_NE(entry, nullptr) << row.text;
            EXPECT_FALSE(entry->isEnabled()) << row.text;
        }
    }
    // Keeps the loop from passing on an empty list, or on one whose rows belong to other places.
    EXPECT_GE(listed, 6);
    // Named here one by one, so that dropping one of them from the list fails even if the count
    // still suffices.
    const std::pair<PendingPlace, const char*> waiting[] = {{PendingPlace::FileMenu, "关闭工程(&L)"},
                                                            {PendingPlace::FileMenu, "工程另存为(&G)"},
                                                            {PendingPlace::ViewMenu, "采集工具栏"},
                                                            {PendingPlace::ViewMenu, "波形工具栏"}};
    for (const auto& [place, text] : waiting)
        EXPECT_TRUE(PendingControls::isPending(place, QString::fromUtf8(text))) << text;

    // "主工具栏" hides and shows the tool bar, and its tick follows it.
    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    QAction* toolBarEntry = entryOf(window.get(), "视图(&V)", "主工具栏");
    ASSERT_TRUE(toolBar && toolBarEntry);
    // The steps below assume that the bar starts shown and ticked: the first trigger must hide it,
    // the second bring it back.
    ASSERT_TRUE(toolBar->isVisible());
    ASSERT_TRUE(toolBarEntry->isChecked());
    toolBarEntry->trigger();
    EXPECT_FALSE(toolBar->isVisible());
    EXPECT_FALSE(toolBarEntry->isChecked());
    toolBarEntry->trigger();
    EXPECT_TRUE(toolBar->isVisible());
    EXPECT_TRUE(toolBarEntry->isChecked());
    // Hidden and shown directly, without the entry, so the tick has to follow the bar's visibility
    // and not just the clicks on the entry.
    toolBar->hide();
    EXPECT_FALSE(toolBarEntry->isChecked());
    toolBar->show();
    EXPECT_TRUE(toolBarEntry->isChecked());
}

// Takes each pair of docks through the states of a View entry: open in front, open behind another
// tab, brought forward, closed and opened again. The tick says whether the dock is open; what a
// click does depends on whether its tab is in front.
TEST_F(CommandTest, ViewEntriesOfTabbedDocksStayTickedAndBringTheirTabForward)
{
    open();
    // In front: the current tab of its tab group (what the user sees), or
    // shown when it shares no tab group.
    const auto inFront = [this](QDockWidget* dock) {
        // Tabs are matched by the dock's title in visible tab bars only. Being visible would not
        // tell which tab of a group is current, so the bar's current index decides.
        for (QTabBar* bar : window->findChildren<QTabBar*>())
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isVisible() && bar->tabText(i) == dock->windowTitle()) return bar->currentIndex() == i;
        return dock->isVisible();
    };
    // The dock named behind is opened first, so that opening the one named front covers it.
    struct Case {
        MainWindow::DockId behind;
        const char* behindEntry;
        MainWindow::DockId front;
        const char* frontEntry;
    };
    const Case cases[] = {
        {MainWindow::DockId::Statistics, "通道统计(&S)", MainWindow::DockId::ErrorThreshold, "误差阈值(&T)"},
        {MainWindow::DockId::Watch, "监视窗口(&W)", MainWindow::DockId::Recorder, "Recorder 控制(&R)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behindEntry);
        QDockWidget* behind = window->dock(c.behind);
        QDockWidget* front = window->dock(c.front);
        QAction* behindEntry = commandtest::menuEntry(window.get(), "视图(&V)", QString::fromUtf8(c.behindEntry));
        QAction* frontEntry = commandtest::menuEntry(window.get(), "视图(&V)", QString::fromUtf8(c.frontEntry));
        ASSERT_TRUE(behind && front && behindEntry && frontEntry);
        // Triggered only when not ticked, as a click on an open dock would raise or close it.
        if (!behindEntry->isChecked()) behindEntry->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return inFront(behind); }));
        if (!frontEntry->isChecked()) frontEntry->trigger();
        // Both halves are needed: if the first dock stayed in front of its own area, the two would
        // not share a tab group and the steps below would test nothing.
        ASSERT_TRUE(testsupport::waitFor([&] { return inFront(front) && !inFront(behind); }))
            << "the two docks share a tab group";
        EXPECT_TRUE(behindEntry->isChecked()) << "open behind a tab is still open";
        EXPECT_TRUE(frontEntry->isChecked());
        // Clicked while ticked but covered: this must raise the tab and leave the dock open, where
        // a plain toggle would close it.
        behindEntry->trigger();
        EXPECT_TRUE(testsupport::waitFor([&] { return inFront(behind) && !inFront(front); })) << "its tab comes forward";
        EXPECT_TRUE(behindEntry->isChecked());
        EXPECT_TRUE(frontEntry->isChecked()) << "the other tab stays open";
        // The same click again, now with the dock in front, has the other meaning and closes it.
        behindEntry->trigger(); // in front: the entry closes it
        EXPECT_FALSE(behindEntry->isChecked());
        // isHidden() tells that the dock itself was hidden, which being covered by another tab
        // does not mean.
        EXPECT_TRUE(behind->isHidden());
        // Opened again from the closed state, the dock must come up in front and not behind the
        // tab that took its place.
        behindEntry->trigger();
        EXPECT_TRUE(testsupport::waitFor([&] { return inFront(behind); }));
    }
}

// Live values repaint many times a second: a change inside a docked panel
// repaints the panel, not the dock (its title) beneath it.
// The dock's title buttons stay drawn above the panel they reach into.
TEST_F(CommandTest, AChangeInsideADockedPanelRepaintsThePanelOnly)
{
    open();
    // Counts the paint events of the widget it is installed on. Returning false passes each event
    // on, so the widget still paints as usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    };
    QDockWidget* dock = window->dock(MainWindow::DockId::Watch);
    QAction* entry = commandtest::menuEntry(window.get(), "视图(&V)", QStringLiteral("监视窗口(&W)"));
    ASSERT_TRUE(dock && entry);
    if (!entry->isChecked()) entry->trigger();
    // Item views paint on their viewport, so that is the widget to update and to watch.
    QWidget* values = window->watchWindow()->variableTree()->viewport();
    ASSERT_TRUE(testsupport::waitFor([&] { return values->isVisible() && dock->isVisible(); }));
    // Installed only once dock and panel are visible, so paints during the opening are not
    // counted.
    PaintCounter beneath, panel;
    dock->installEventFilter(&beneath);
    values->installEventFilter(&panel);
    // Each update is waited for before the next is asked for: Qt merges pending updates, so three
    // in a row could end in a single paint.
    for (int i = 1; i <= 3; ++i) {
        values->update();
        ASSERT_TRUE(testsupport::waitFor([&] { return panel.paints >= i; })) << "the change was not repainted";
    }
    // Qt paints the parent beneath a child that is not opaque, so a zero here means that the panel
    // covers its background itself.
    EXPECT_EQ(beneath.paints, 0) << "the dock beneath the panel was repainted";
    // A widget's children are listed in stacking order, later ones above earlier ones, so a larger
    // index than the panel's means drawn above it. Only direct children are taken, which leaves
    // out buttons inside the panel.
    for (QAbstractButton* button : dock->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_GT(dock->children().indexOf(button), dock->children().indexOf(dock->widget()))
            << "a title button lies beneath the panel";
}

// Three cases in one window: starting DAQ without a device, connecting to a port that does not
// exist, and jumping without a time. The first two must each tell the user in a box; the last must
// keep its button disabled.
TEST_F(CommandTest, FailuresAreToldAndAJumpWithoutATimeIsDisabled)
{
    // ▶ with a Scope configuration active but no device connected.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    scope->name = "Bench scope";
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    // An active configuration leaves the missing device as the reason why DAQ cannot start.
    ASSERT_TRUE(configs->activateConfigInstance(AcquisitionMode::Scope, scope->id));
    open();
    // Set before the action is triggered, because the box waits for its answer while it is open.
    driver.answerBox(QMessageBox::Ok);
    window->findChild<QAction*>(QStringLiteral("actionStartDaq"))->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.value(0), QStringLiteral("无法启动DAQ|设备未连接，无法启动DAQ。\n"
                                                    "请先连接设备（工具栏“连接设备”或资源管理器中的设备节点）。"));

    // Connecting a device whose port is gone: the second of two devices,
    // made active (which connects it), then connected again from its menu.
    SerialDeviceConfig other;
    // Neither port is created in the temporary folder. This device comes first, so that "Dead" is
    // the one to be made active by hand.
    other.name = QStringLiteral("Bench");
    other.port = temp.root() + QStringLiteral("/ttyBench");
    SerialDeviceConfig dead;
    dead.name = QStringLiteral("Dead");
    dead.port = temp.root() + QStringLiteral("/ttyGone");
    ProjectManager::instance()->currentWorkspace()->setTargetMachineConfigs({other.toVariantMap(), dead.toVariantMap()});
    ResourceExplorer* explorer = window->resourceExplorer();
    // The devices were changed after the window was opened, so the tree is told to load them
    // again.
    explorer->loadTargetMachineConfigs();
    ASSERT_NE(explorer->findSerialDeviceItem(QStringLiteral("Dead")), nullptr);
    // Activating connects as well, so each of the two entries must raise its own box.
    for (const char* entry : {"激活", "连接"}) {
        driver.chooseMenu(QString::fromUtf8(entry));
        driver.answerBox(QMessageBox::Ok);
        // The node is looked up again in each round, so no pointer to a tree item is kept across a
        // menu command that may change the tree.
        testsupport::rightClickNode(explorer, explorer->findSerialDeviceItem(QStringLiteral("Dead")));
        ASSERT_TRUE(driver.idle()) << entry << ": " << driver.menuEntries.join(", ").toStdString();
    }
    const QString told =
        QStringLiteral("连接失败|无法打开串口 %1（设备 Dead）。\n请检查串口是否存在、是否被其他程序占用。").arg(dead.port);
    // Skips the DAQ message at index 0; exactly two more boxes, with the same text, must follow.
    EXPECT_EQ(driver.shown.mid(1), (QStringList{told, told}));

    // "跳转" waits for a time to jump to.
    QuickLocateWidget* locate = window->quickLocateWidget();
    ASSERT_NE(locate, nullptr);
    EXPECT_FALSE(locate->jumpButton()->isEnabled());
    // Typed as key events, so the button reacts as it does to a user; clearing the field must
    // disable it again.
    QTest::keyClicks(locate->jumpEdit(), QStringLiteral("12"));
    EXPECT_TRUE(locate->jumpButton()->isEnabled());
    locate->jumpEdit()->clear();
    EXPECT_FALSE(locate->jumpButton()->isEnabled());
}

// Saves the geometry of a window far larger than the test screen, so that the main window restores
// it on opening and must shrink to fit. The gain scan dialog is then opened from the menu and
// measured against the same area.
TEST_F(CommandTest, TheGainScanDialogAndARestoredWindowFitTheScreen)
{
    // A geometry saved on a screen larger than this one.
    QWidget large;
    large.setGeometry(0, 0, 4000, 3000);
    // Stored before open(), since the main window reads it when it starts.
    ConfigManager::instance()->saveMainWindowGeometry(large.saveGeometry());
    open();
    const QRect area = WindowFit::availableArea(window.get());
    ASSERT_TRUE(area.isValid());
    // The status bar is on the screen; the window is no wider than the
    // screen, or than its docks need (the test screen is 800 pixels wide).
    QStatusBar* status = window->statusBar();
    // Checks the bottom left corner and the frame's lower edge only. The right end is left out
    // because the docks may need more width than the screen has.
    const auto statusOnScreen = [&] {
        const QRect shown(status->mapToGlobal(QPoint(0, 0)), status->size());
        return status->isVisible() && area.contains(shown.bottomLeft()) && window->frameGeometry().bottom() <= area.bottom();
    };
    EXPECT_TRUE(testsupport::waitFor(statusOnScreen))
        << "window " << window->frameGeometry().width() << "x" << window->frameGeometry().height() << ", screen "
        << area.width() << "x" << area.height();
    // On a screen 800 wide, docks that need 700 allow 800, and docks that need 900 allow 900.
    EXPECT_LE(window->width(), std::max(area.width(), window->minimumSizeHint().width()));

    for (const char* name : {"Ud", "theta"}) {
        window->waveformWidget()->addWaveform(name, QString(), Qt::red);
        window->waveformWidget()->setWaveformData(name, {0, 1, 2}, {1, 2, 3});
    }
    commandtest::menuEntry(window.get(), "工具(&T)", "观测器增益扫描(&G)...")->trigger();
    // A guarded pointer, which turns null should the dialog be deleted when it is closed.
    QPointer<GainScanDialog> dialog = window->findChild<GainScanDialog*>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(testsupport::waitFor([&] { return dialog->isVisible() && area.contains(dialog->frameGeometry()); }))
        << "dialog " << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height();
    dialog->close();
    // The window goes before the setting is cleared, so a geometry saved while it closes could not
    // replace the empty one.
    window.reset();
    ConfigManager::instance()->saveMainWindowGeometry(QByteArray()); // later windows start as usual
}

// "查找全局变量" on an ELF file's node and "从模板创建..." on "硬件设备" open
// their dialogs within the small test screen (800 × 600), with the buttons
// that end them in view.
TEST_F(CommandTest, TheSearchAndTemplateDialogsOpenWithinTheScreen)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    const QString elf = temp.root() + "/firmware.elf";
    // A program built for the tests serves as the ELF file; it is copied so that the test works on
    // a file in its own folder.
    ASSERT_TRUE(QFile::copy(QDir(testsupport::binDir()).filePath("targetsim"), elf));
    driver.onDialog<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(elf);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    window->findChild<QAction*>("actionOpenElf")->trigger();
    ASSERT_TRUE(driver.idle());
    QStandardItem* elfNode = explorer->findElfFileItem(elf);
    ASSERT_NE(elfNode, nullptr);
    auto* model = qobject_cast<QStandardItemModel*>(explorer->treeView()->model());
    // Searches all levels of the tree from its first row and stops at the first node with exactly
    // this text.
    const QModelIndexList hardware = model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("硬件设备"), 1,
                                                  Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(hardware.isEmpty());

    const QRect area = WindowFit::availableArea(window.get());
    const struct {
        QStandardItem* node;
        const char* entry;
        QStringList buttons;
    } cases[] = {{elfNode, "查找全局变量", {"确定", "取消"}},
                 {model->itemFromIndex(hardware.first()), "从模板创建...", {"创建配置", "取消"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        QString seen;
        // Two answers are lined up before the right click: the menu entry, then the dialog which
        // that entry opens.
        driver.chooseMenu(QString::fromUtf8(c.entry));
        driver.expect([&](QWidget* dialog) {
            const bool fits = testsupport::waitFor([&] { return area.contains(dialog->frameGeometry()); });
            // Filled in whether the dialog fits or not, so that an empty text after the click
            // means that no dialog was opened.
            seen = QStringLiteral("%1 %2x%3").arg(dialog->windowTitle()).arg(dialog->frameGeometry().width())
                       .arg(dialog->frameGeometry().height());
            EXPECT_TRUE(fits) << seen.toStdString() << " on a screen of " << area.width() << "x" << area.height();
            for (const QString& text : c.buttons) {
                QPushButton* button = nullptr;
                for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
                    if (candidate->text() == text) button = candidate;
                ASSERT_NE(button, nullptr) << text.toStdString();
                // Taken in global coordinates, because the area it is compared with is the
                // screen's.
                const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(button->isVisible() && area.contains(shown)) << text.toStdString() << " off the screen";
            }
            // Cancelled, so neither a search result nor a new configuration is taken over.
            static_cast<QDialog*>(dialog)->reject();
        });
        testsupport::rightClickNode(explorer, c.node);
        ASSERT_TRUE(driver.idle());
        EXPECT_FALSE(seen.isEmpty()) << "the dialog opened";
    }
}

// Converts one small HEX file twice, with the CRC placed once behind the firmware and once inside
// it. The first must give a complete BIN, the second must fail as a whole. Boxes are answered
// through the prompter, so no download starts.
TEST_F(CommandTest, ToolboxConvertsATypedHexPathAndWritesTheCrcIntoTheBin)
{
    QStringList boxes;
    // Both handlers are in place before the window opens. An empty path is returned for any file
    // request, so the paths can come only from the fields typed into.
    FirmwarePrompter::setHandlers(
        [&](const FirmwarePrompter::Box& box) {
            boxes << box.title + QLatin1Char('|') + box.text;
            return QMessageBox::No; // no download now
        },
        [](const FirmwarePrompter::FileRequest&) { return QString(); });
    open();
    // 16 bytes at the download start address, as Intel HEX.
    const QString hex = temp.root() + "/app.hex";
    QFile hexFile(hex);
    ASSERT_TRUE(hexFile.open(QIODevice::WriteOnly));
    // The first record sets the upper address half to 0x0800, the second puts the bytes 00 to 0F
    // at offset 0, and the third ends the file. A record's bytes add up to zero modulo 256: in the
    // second, 0x10 + 0x78 = 0x88, so its checksum is 0x78.
    hexFile.write(":020000040800F2\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    // Closed before the conversion, so that all its bytes are on disk when the page reads it.
    hexFile.close();
    commandtest::menuEntry(window.get(), "工具(&T)", "固件工具箱(&F)")->trigger();
    FirmwareDownloadDialog* toolbox = window->findChild<FirmwareDownloadDialog*>();
    ASSERT_NE(toolbox, nullptr);
    ElfConvertPage* page = toolbox->convertPage();
    QLineEdit* firmware = page->findChild<QLineEdit*>(QStringLiteral("firmwarePath"));
    QLineEdit* binField = nullptr;
    QLineEdit* offset = nullptr;
    // These two fields are told apart by their placeholder texts; one that is not found stays null
    // and stops the test at the check below.
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == QStringLiteral("选择输出BIN文件路径...")) binField = edit;
        if (edit->placeholderText() == QStringLiteral("0x...")) offset = edit;
    }
    QPushButton* start = nullptr;
    for (QPushButton* button : page->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("开始转换")) start = button;
    ASSERT_TRUE(firmware && binField && offset && start);

    struct Case {
        const char* offset;
        bool written;
    };
    // The CRC at 0x20 (beyond the image, which is filled up to it) is
    // written; one at 0x4 would overwrite firmware and is refused, and with
    // it the conversion: no BIN is written without its CRC.
    const Case cases[] = {{"0x20", true}, {"0x4", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Each case has its own file name, such as app_0x20.bin, so the BIN of the first cannot be
        // taken for one left by the second.
        const QString bin = temp.root() + "/app_" + QString::fromLatin1(c.offset) + ".bin";
        firmware->setText(hex); // typed, not chosen in the file dialog
        binField->setText(bin);
        offset->setText(QString::fromLatin1(c.offset));
        // Cleared so that each case sees only its own boxes.
        boxes.clear();
        // Created before the click, so a signal sent during the click is caught too.
        QSignalSpy finished(page, &ElfConvertPage::convertFinished);
        start->click();
        // The result may come after the click has returned, hence the wait, with up to 20 seconds
        // for it.
        ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 20000));
        // The signal's first argument is the success flag: true for 0x20, false for 0x4.
        EXPECT_EQ(finished.first().at(0).toBool(), c.written);
        const QString log = page->findChild<QTextEdit*>(QStringLiteral("convertResult"))->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("=== 开始HEX转换 ==="))) << "a typed .hex takes the HEX road";
        QFile out(bin);
        if (!c.written) {
            // The whole conversion failed: no BIN without its CRC is left.
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(';').toStdString();
            EXPECT_FALSE(out.exists());
            // The firmware fills 0x0 to 0xF, so the four CRC bytes at 0x4 to 0x7 would land on it.
            // The log must name that offset.
            EXPECT_TRUE(log.contains(QStringLiteral("CRC32未写入: BIN文件在偏移0x00000004处已有固件数据")))
                << log.right(300).toStdString();
            continue;
        }
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray image = out.readAll();
        {
            EXPECT_EQ(boxes, QStringList{"HEX转换成功|HEX转换成功，是否立即下载？"});
            // 16 bytes of firmware, 16 of filling and 4 of CRC make 36, which is 0x24.
            ASSERT_EQ(image.size(), 0x24);
            // The gap from 0x10 to 0x1F is filled with 0xFF.
            EXPECT_EQ(image.mid(16, 16), QByteArray(16, char(0xFF)));
            // Covers everything before the CRC, filling included, but not the CRC's own four
            // bytes.
            const quint32 crc = fwtools::crc32(image.left(0x20));
            QByteArray stored;
            // Lowest byte first: a CRC of 0x12345678 would be stored as 78 56 34 12.
            for (int i = 0; i < 4; ++i) stored.append(char((crc >> (8 * i)) & 0xFF));
            EXPECT_EQ(image.mid(0x20, 4), stored);
            EXPECT_TRUE(log.contains(QStringLiteral("CRC32已写入BIN文件: 偏移 0x00000020")));
        }
    }
    toolbox->close();
    // The first handler refers to the local list of boxes, so it must not outlive this test.
    FirmwarePrompter::setHandlers({}, {});
}

} // namespace

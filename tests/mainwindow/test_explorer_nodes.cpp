// The explorer's nodes of other features inside the real window: an external
// data set closed from its node leaves the window's analysis service and the
// project, and the "Watch变量" node follows the window's watch list; the
// hardware templates that ship with the program create configurations; the
// data root's "导入源数据" copies another project's recordings in; under the
// dark theme the help viewer, the radio buttons and the dialogs' buttons stay
// readable. A configuration or trigger condition deleted from its node
// leaves the recorder docks that showed it.
#include "MainWindowCommandSupport.h"
#include "Readability.h"
#include "TextFits.h"
#include "TreeClick.h"
#include "analysis/LocalAnalysisService.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/ResourceExplorer.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/RecorderWindow.h"
#include "project/Project.h"
#include "watch/WatchWindow.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "configdialogs/TriggerConfigDialog.h"
#include "configdialogs/TriggerGroupDialog.h"
#include "hardwaredialogs/HardwareTemplateSelectDialog.h"
#include "data/XcpData.h"
#include "datadialogs/ImportDataDialog.h"
#include "datadialogs/ImportSourceDataDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/StatisticsPanel.h"
#include "recorder/RecorderVariablesDialog.h"
#include "theme/ThemeManager.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/SuperVarManager.h"
#include "waveform/WaveformTooltip.h"
#include "waveform/WaveformWidget.h"
#include "WaveformTestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextTable>
#include <QTreeWidget>

#include <functional>

using commandtest::CommandTest;

namespace {

// Only direct children are compared, by exact text, and the first match wins. A null parent gives
// null because the loop condition tests it, so lookups can be nested, as in
// childNamed(childNamed(project, "Recorder配置"), "R3"), with one null check on the final result.
QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

using ExplorerNodesTest = CommandTest;

// The external data set is known in three places: the analysis service by its handle, the project
// by an entry, and the tree by a node. Closing it from the node has to clear all three, so each is
// checked separately. The second half covers the other direction, where a change in the watch
// window has to reach the tree.
TEST_F(ExplorerNodesTest, ExternalDataIsClosedThroughTheWindowAndTheWatchNodeFollowsTheList)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    const QString csv = temp.root() + QStringLiteral("/bench.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time(ms),speed(rpm)\n0,1\n1,2\n");
    file.close();
    // The file is loaded directly into the service, so the project entry and the node have to be
    // made by hand afterwards. The handle's id is what ties the entry to the loaded data, and the
    // refresh then builds the node from the project's entries.
    const TDataHandle handle = window->localAnalysisService()->loadData(csv, TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    temp.project()->addExternalDataEntry(handle.id, csv, QString());
    explorer->refreshExternalDataNodes(QStringLiteral("P1"));
    QStandardItem* external = childNamed(project, QStringLiteral("外部数据"));
    ASSERT_NE(external, nullptr);
    ASSERT_EQ(external->rowCount(), 1);
    EXPECT_EQ(external->child(0)->text(), QStringLiteral("bench.csv [csv]"));

    // The reaction is lined up before the click that opens the menu, and idle() is asserted before
    // any result is read. The other modal steps in these tests keep the same order: prepare, open,
    // wait, check.
    driver.chooseMenu(QStringLiteral("关闭数据"));
    testsupport::rightClickNode(explorer, external->child(0));
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(external->rowCount(), 0);
    EXPECT_TRUE(temp.project()->externalDataEntries().isEmpty());
    // The handle is kept after the close as a probe: asking for a data set the service no longer
    // holds gives an info with an empty id.
    EXPECT_TRUE(window->localAnalysisService()->getDatasetInfo(handle).id.isEmpty());

    // P1 is made current before the variable is added, because the node checked below is the one
    // under P1.
    selector()->setCurrentText(QStringLiteral("P1"));
    window->watchWindow()->addVariable(QStringLiteral("g_watched"), QStringLiteral("0x20000010"), QStringLiteral("int"));
    QStandardItem* watchNode = childNamed(project, QStringLiteral("Watch变量"));
    ASSERT_NE(watchNode, nullptr);
    EXPECT_NE(childNamed(watchNode, QStringLiteral("g_watched")), nullptr);
}

// The tree's menus open the real editors of the other features, which the
// window plugs into the explorer: a cancelled editor changes nothing.
TEST_F(ExplorerNodesTest, TreeMenusOpenTheRealEditors)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    QStandardItem* triggers = childNamed(project, QStringLiteral("触发器"));
    ASSERT_NE(triggers, nullptr);
    // The count is compared with its value before the menus run, not with zero, so the check holds
    // whatever the node already lists.
    const int before = triggers->rowCount();
    // The dialog class is a template argument of onDialog and cannot be stored as a value in the
    // table, so each row carries a function that registers the handler for its own class.
    struct Row {
        const char* entry;
        std::function<void()> expect;
    };
    const Row rows[] = {
        {"新建触发条件", [&] { driver.onDialog<TriggerConfigDialog>([](TriggerConfigDialog* d) { d->reject(); }); }},
        {"新建条件组", [&] { driver.onDialog<TriggerGroupDialog>([](TriggerGroupDialog* d) { d->reject(); }); }},
    };
    for (const Row& row : rows) {
        driver.chooseMenu(QString::fromUtf8(row.entry));
        row.expect();
        testsupport::rightClickNode(explorer, triggers);
        EXPECT_TRUE(driver.idle()) << row.entry;
    }
    EXPECT_EQ(triggers->rowCount(), before) << "cancelled editors add nothing";
    // Two entries with one dialog each give 2. An extra message box would raise the count, and an
    // editor that did not open would lower it. The menus themselves are not counted.
    EXPECT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
}

// Searches the whole tree from its first row and stops at the first hit, so it suits texts that
// occur once. For a node that exists under several projects, childNamed on the right parent is the
// one to use.
QStandardItem* findNode(ResourceExplorer* explorer, const QString& text)
{
    auto* model = qobject_cast<QStandardItemModel*>(explorer->treeView()->model());
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : model->itemFromIndex(found.first());
}

// The templates the build puts beside the program describe the simulated
// target: every variable of their dynamic parameters is one of its firmware.
// "从模板创建..." on "硬件设备" offers them all; the configuration made from
// one keeps the template's components, parameters and groups, lies in the
// workspace's library and is listed in the tree.
TEST_F(ExplorerNodesTest, ShippedHardwareTemplatesCreateConfigurations)
{
    const QDir shipped(testsupport::binDir() + "/resources/templates/hardware");
    // Sorting by file name fixes the order in which the names are gathered below. The dialog's
    // list is later compared with them as a whole, so it must offer the same templates in this
    // same order.
    const QStringList files = shipped.entryList({"*.hwcfg"}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 2) << shipped.path().toStdString();
    // The simulated target's own executable serves as the ELF file. The index is built from its
    // debug information, so a template that names a variable the simulator does not have is
    // noticed here.
    const QString elf = QDir(testsupport::binDir()).filePath("targetsim");
    ElfParserWrapper parser;
    ASSERT_TRUE(parser.parseFile(elf));
    GlobalVariableManager index;
    index.buildGlobalVariableIndex(elf, parser.getDwarfInfo());
    QStringList names;
    for (const QString& file : files) {
        HardwareConfig shippedTemplate;
        ASSERT_TRUE(shippedTemplate.load(shipped.filePath(file))) << file.toStdString();
        names << shippedTemplate.name();
        EXPECT_GT(shippedTemplate.totalParameterCount(), 0) << file.toStdString();
        for (const HardwareComponent* component : shippedTemplate.components()) {
            for (const HardwareParameter* parameter : component->parameters()) {
                // Parameters of other kinds are skipped, since only a dynamic one is expected to
                // name a variable of the firmware.
                if (parameter->parameterType() != HardwareParameterType::Dynamic) continue;
                // A null result means the variable could not be resolved. The check does not stop
                // the test, so one run reports each unresolved variable together with its template
                // file.
                EXPECT_NE(SuperVarManager::instance()->ensureVarRegistered(parameter->elfVariable(), elf, &index), nullptr)
                    << file.toStdString() << ": " << parameter->elfVariable().toStdString();
            }
        }
    }
    // The manager is a single shared instance. Without this the variables registered for the check
    // would still be there when the window opens.
    SuperVarManager::instance()->clear();

    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* devices = findNode(explorer, "硬件设备");
    ASSERT_NE(devices, nullptr);
    // The dialog's contents are copied into these locals while it is open and compared after
    // idle(). The handler captures them by reference, so they have to outlive the right click.
    QStringList listed;
    QString proposed;
    int components = 0;
    driver.chooseMenu("从模板创建...");
    driver.onDialog<HardwareTemplateSelectDialog>([&](HardwareTemplateSelectDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>("templateList");
        for (int row = 0; row < list->count(); ++row) listed << list->item(row)->text();
        const QList<QListWidgetItem*> pmsm = list->findItems("PMSM电流环控制器模板", Qt::MatchExactly);
        // Without the expected template the dialog is dismissed instead of being left open. The
        // proposed name then stays empty and the component count 0, so the expectations below fail
        // with a clear message.
        if (pmsm.isEmpty()) return dialog->reject();
        list->setCurrentItem(pmsm.first());
        // The name and the parameter tree are read after the row is chosen, because both belong to
        // the selected template.
        proposed = dialog->findChild<QLineEdit*>("configNameEdit")->text();
        components = dialog->findChild<QTreeWidget*>("parameterTree")->topLevelItemCount();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "创建配置") return button->click();
    });
    testsupport::rightClickNode(explorer, devices);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(listed, names);
    EXPECT_EQ(proposed, "PMSM电流环控制器") << "the word 模板 dropped";
    // The top level of the parameter tree holds one item per component, so this is the number of
    // components the user sees before creating the configuration.
    EXPECT_EQ(components, 3);

    HardwareConfigManager* library = HardwareConfigManager::instance();
    HardwareConfig* created = library->getConfigByName("PMSM电流环控制器");
    ASSERT_NE(created, nullptr);
    HardwareConfig source;
    // The shipped file is loaded again as the yardstick. The counts must agree with it, while the
    // id must differ, so that the configuration and its template remain two separate things.
    ASSERT_TRUE(source.load(shipped.filePath("pmsm_current_loop.hwcfg")));
    EXPECT_NE(created->id(), source.id());
    EXPECT_EQ(created->componentCount(), source.componentCount());
    EXPECT_EQ(created->totalParameterCount(), source.totalParameterCount());
    EXPECT_EQ(created->keyVariableGroupCount(), source.keyVariableGroupCount());
    EXPECT_TRUE(QFile::exists(library->generateConfigFilePath("PMSM电流环控制器")));
    // The path has to begin with the test's temporary root, which shows that the new file belongs
    // to the workspace and not to the folder of the shipped templates.
    EXPECT_TRUE(library->generateConfigFilePath("PMSM电流环控制器").startsWith(temp.root()));
    EXPECT_NE(childNamed(devices, "PMSM电流环控制器"), nullptr);
}

// ---- reading under the dark theme --------------------------------------------------------

// A radio button's indicator with a little of what lies around it.
double indicatorContrast(QRadioButton* radio)
{
    // The style is asked where it puts the indicator, so no position is assumed. The margin of 2
    // pixels brings in the background the contrast is measured against, and the intersection cuts
    // off what lies outside the button. An indicator at x 0, 16 pixels wide, becomes -2 to 18 and
    // is cut to 0 to 18.
    QStyleOptionButton option;
    option.initFrom(radio);
    const QRect box = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
    return testsupport::textContrast(testsupport::drawnArea(radio, box.adjusted(-2, -2, 2, 2) & radio->rect()));
}

// The check box of a tree item's first column with a little of its row
// around it; -1 for a row not wholly on show (a squeezed dialog clips it).
double indicatorContrast(QTreeWidget* tree, QTreeWidgetItem* item)
{
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(item);
    if (!tree->viewport()->visibleRegion().boundingRect().contains(option.rect)) return -1.0;
    // The style lays out a check box only for an item that says it has one. Without this flag the
    // rectangle asked for below would not describe the box.
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = item->checkState(0);
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    return testsupport::textContrast(testsupport::drawnArea(tree->viewport(), box.adjusted(-2, -2, 2, 2) & option.rect));
}

// Each row of a list or tree as drawn, away from its grid lines: its text
// on the row's own colour (alternating rows included), with the row's name.
QList<QPair<QString, QImage>> drawnRows(QAbstractItemView* view)
{
    QList<QPair<QString, QImage>> rows;
    // What is on show: a dialog squeezed onto a small screen clips its lists.
    const QRect visible = view->viewport()->visibleRegion().boundingRect();
    const auto add = [&](const QString& text, QRect rect) {
        // Trims the row so that grid lines and neighbouring rows stay out of the picture. A row at
        // 0,0 of 100 by 20 pixels becomes one at 2,1 of 95 by 16.
        rect = rect.adjusted(2, 1, -3, -3);
        // A row cut off at the side is kept, as part of its text can still be measured. One cut in
        // height is dropped, because half a line of text would give a misleading contrast. Rows
        // scrolled out of view have no overlap and are dropped too.
        const QRect shown = rect & visible;
        if (!shown.isEmpty() && shown.height() == rect.height()) rows.append({text, testsupport::drawnArea(view->viewport(), shown)});
    };
    if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
        const QHeaderView* header = tree->header();
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QRect row = tree->visualItemRect(*it);
            // Only the first column is taken, from the item's own left edge to the end of the
            // section. With the section at 0, 200 wide, and an item starting at 40, the piece is
            // 40 to 200, so its width is 160.
            const int left = std::max(header->sectionViewportPosition(0), row.left());
            add((*it)->text(0), QRect(left, row.top(), header->sectionViewportPosition(0) + header->sectionSize(0) - left,
                                      row.height()));
        }
    } else if (auto* list = qobject_cast<QListWidget*>(view)) {
        for (int i = 0; i < list->count(); ++i) add(list->item(i)->text(), list->visualItemRect(list->item(i)));
    }
    // A view that is neither a tree widget nor a list widget gives an empty list, which would
    // lower the row total the dark theme test checks at its end.
    return rows;
}

// A button's inside, away from its rounded corners: its text on its fill.
QImage buttonInside(QPushButton* button) { return testsupport::drawnArea(button, button->rect().adjusted(6, 6, -6, -6)); }

// Pixels of a button's inside that stand out from its fill: its text as
// drawn (a cut-off sliver of a glyph has a handful, a whole arrow dozens).
int inkPixels(QPushButton* button)
{
    const QImage inside = buttonInside(button).convertToFormat(QImage::Format_RGB32);
    // The most frequent colour is taken as the fill, which holds as long as the glyph covers less
    // of the inside than the background does.
    const QColor fill = testsupport::dominantColour(inside);
    int ink = 0;
    // Pixels are compared by grey value, and a difference of at least 40 counts as ink. On a fill
    // of grey 50 that means 90 and above or 10 and below, so the faint edges of smoothed glyphs
    // are left out. The comparison adds 1 or 0 to the sum.
    for (int y = 0; y < inside.height(); ++y)
        for (int x = 0; x < inside.width(); ++x) ink += std::abs(qGray(inside.pixel(x, y)) - qGray(fill.rgb())) >= 40;
    return ink;
}

// Under the dark theme chosen in the View menu, what the user reads stands
// out from what it is drawn on: the demo guide's body text, the statistics
// dock's radio button that is not chosen, the template dialog's 取消, the
// preview boxes of the trigger condition and group dialogs, every row of the
// template dialog's list and parameter tree and of the recorder variable
// dialog's two lists (alternating rows included), each empty check box of the
// recorder configuration editor, and each curve's name in the readout over
// the waveform, whatever the curve's colour; the recorder variable dialog's
// four transfer buttons show their arrows and its names whole; the file
// details of 导入数据, and the Recorder dock's trigger line of the
// configuration shown before the switch.
TEST_F(ExplorerNodesTest, ControlsStayReadableUnderTheDarkTheme)
{
    // The number of variables matters later: the recorder variable dialog must end up with 6
    // chosen rows, and the minimum number of measured rows is built on 2 * 6.
    QList<QVariantMap> variables;
    for (const char* name : {"g_speed", "g_torque", "g_busVoltage", "g_iq", "g_id", "g_theta"})
        variables.append({{"path", name}, {"address", "0x20000010"}, {"type", "float"}});
    temp.project()->setVariables(variables);
    // A Recorder configuration that triggers on a condition three times.
    temp.project()->addTriggerConfig(QJsonObject{{"id", "c1"}, {"name", "CondA"}, {"variableName", "g_speed"},
                                                 {"triggerOperator", 4}, {"fixedThreshold", 5.0}});
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ASSERT_NE(configs, nullptr);
    auto* triggered = configs->createDefaultRecorderConfigInstance();
    triggered->name = "R3";
    triggered->triggerMode = 1;
    triggered->triggerCount = 3;
    RecorderVariable speed;
    speed.path = speed.name = speed.symbolName = "g_speed";
    speed.type = "float";
    triggered->variables = {speed};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, triggered));
    // The condition is attached after the configuration was added, on the same object. The label
    // asserted below names CondA, so the manager must be working with this very instance.
    triggered->triggerConfigId = "c1";
    // A recording with one channel and two samples, written to disk for the import dialog. Its
    // single channel is what the dialog's "通道数量: 1" is checked against.
    XcpData data(nullptr);
    data.setName("history");
    data.setType(XcpDataType::Main);
    XcpChannelData channel;
    channel.name = "g_speed";
    channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
    data.addChannelData(channel.name, channel);
    const QString dataFile = temp.root() + "/history.xcpdata";
    data.setFilePath(dataFile);
    ASSERT_TRUE(data.save());
    open();
    // The configuration is activated while the light theme is still on. The label therefore gets
    // its text before the switch, and a colour fixed at that moment would show up as poor contrast
    // afterwards.
    driver.chooseMenu("激活配置");
    testsupport::rightClickNode(window->resourceExplorer(),
                                childNamed(childNamed(window->resourceExplorer()->findProjectItem("P1"), "Recorder配置"), "R3"));
    ASSERT_TRUE(driver.idle());
    RecorderWindow* recorder = window->recorderWindow();
    ASSERT_EQ(recorder->triggerModeLabel()->text(), "自动触发: CondA (3次)");
    window->dock(MainWindow::DockId::Recorder)->show();
    // The theme manager and the application's style sheet are shared by the whole process. A
    // destructor puts them back even when an ASSERT leaves the test early, so later tests do not
    // start in the dark theme.
    struct LightAgain {
        ~LightAgain()
        {
            ThemeManager::instance()->setTheme(ThemeType::Light);
            qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
        }
    } lightAgain;
    // Depth-first search through a menu and its submenus. It is a std::function because the lambda
    // has to call itself. The text must match exactly, including the & of the mnemonic.
    const std::function<QAction*(QMenu*, const QString&)> find = [&](QMenu* in, const QString& entry) -> QAction* {
        for (QAction* action : in->actions()) {
            if (action->text() == entry) return action;
            if (QAction* inner = action->menu() ? find(action->menu(), entry) : nullptr) return inner;
        }
        return nullptr;
    };
    // Triggers the first matching entry under the named top-level menu and leaves. A missing entry
    // is recorded as a failure, so a renamed menu is reported here instead of only through its
    // later effects.
    const auto menu = [&](const QString& title, const QString& entry) {
        for (QAction* top : window->menuBar()->actions())
            if (QAction* action = top->text() == title ? find(top->menu(), entry) : nullptr) return action->trigger();
        ADD_FAILURE() << "no entry " << entry.toStdString();
    };
    menu("视图(&V)", "深色主题(&D)");
    ASSERT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);
    ASSERT_EQ(qApp->styleSheet(), ThemeManager::instance()->getStyleSheet());

    // One measurement with its own limit: 4.5 for text and 3.0 for the radio button's indicator.
    // The values are gathered along the way and compared at the end, so one poor contrast does not
    // hide the others.
    struct Shown {
        QString what;
        double contrast;
        double least;
    };
    QList<Shown> shown;
    driver.onDialog<QDialog>([&](QDialog* viewer) {
        auto* page = viewer->findChild<QTextBrowser*>();
        // A missing widget is recorded with contrast 0.0, which fails the final comparison instead
        // of passing unnoticed. The handlers below use the same value when a label does not show
        // the expected text.
        shown.append({"Demo演示指南的正文", page ? testsupport::bodyTextContrast(page) : 0.0, 4.5});
        viewer->accept();
    });
    menu("帮助(&H)", "Demo演示指南(&D)");
    ASSERT_TRUE(driver.idle());

    shown.append({"Recorder的“自动触发: CondA (3次)”", testsupport::drawnContrast(recorder->triggerModeLabel()), 4.5});
    driver.chooseMenu("导入数据");
    // A file it refuses: its reason in red, as readable as the details.
    const QString refusedFile = temp.root() + "/semicolons.csv";
    {
        QFile csv(refusedFile);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("time(ms);u\n0;1\n1;2\n");
    }
    driver.onDialog<ImportDataDialog>([&](ImportDataDialog* dialog) {
        // The same dialog is given two files in turn, and the label is read right after each. Its
        // text is checked before its contrast counts, so an empty or outdated label cannot pass as
        // readable.
        dialog->filePathEdit()->setText(dataFile);
        const bool details = dialog->infoLabel()->text().contains("通道数量: 1");
        shown.append({"导入数据的文件信息", details ? testsupport::drawnContrast(dialog->infoLabel()) : 0.0, 4.5});
        dialog->filePathEdit()->setText(refusedFile);
        const bool refused = dialog->infoLabel()->text().startsWith("无法解析数据文件");
        // Small red text: the bulk of its strokes, not only their core, reads.
        QLabel* label = dialog->infoLabel();
        shown.append({"导入数据的拒绝原因",
                      refused ? testsupport::strokeContrast(testsupport::drawnArea(label, label->rect())) : 0.0, 4.5});
        dialog->reject();
    });
    testsupport::rightClickNode(window->resourceExplorer(), childNamed(window->resourceExplorer()->findProjectItem("P1"), "数据"));
    ASSERT_TRUE(driver.idle());

    menu("视图(&V)", "通道统计(&S)");
    StatisticsPanel* statistics = window->statisticsPanel();
    ASSERT_TRUE(statistics->isVisible());
    // The unchosen state is the one to be measured, so it is made sure of first. A chosen button
    // would draw a filled indicator and say nothing about the empty one.
    ASSERT_FALSE(statistics->allButton()->isChecked());
    shown.append({"通道统计未选中的“全量”", indicatorContrast(statistics->allButton()), 3.0});

    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* triggers = childNamed(explorer->findProjectItem("P1"), "触发器");
    for (const char* entry : {"新建触发条件", "新建条件组"}) {
        driver.chooseMenu(QString::fromUtf8(entry));
        // The two editors are different classes, but both have a label named previewLabel, so one
        // handler for the common base serves both. The window title tells their measurements
        // apart.
        driver.onDialog<QDialog>([&](QDialog* dialog) {
            // The preview's text on its fill, inside its padding and rounded corners.
            auto* preview = dialog->findChild<QLabel*>(QStringLiteral("previewLabel"));
            const double contrast = preview ? testsupport::textContrast(testsupport::drawnArea(preview, preview->contentsRect())) : 0.0;
            shown.append({dialog->windowTitle() + "的预览", contrast, 4.5});
            dialog->reject();
        });
        testsupport::rightClickNode(explorer, triggers);
        ASSERT_TRUE(driver.idle()) << entry;
    }

    driver.chooseMenu("新建配置");
    QList<double> emptyBoxes;
    driver.onDialog<ConfigDetailDialog>([&](ConfigDetailDialog* dialog) {
        // Only unchecked top-level rows are measured. A result of -1 stands for a row that is not
        // wholly visible and is left out, and the check below that at least 3 boxes remain keeps
        // the test from passing on an empty list.
        if (auto* tree = dialog->findChild<QTreeWidget*>())
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (tree->topLevelItem(i)->checkState(0) == Qt::Unchecked)
                    if (const double contrast = indicatorContrast(tree, tree->topLevelItem(i)); contrast >= 0)
                        emptyBoxes << contrast;
        dialog->reject();
    });
    testsupport::rightClickNode(explorer, childNamed(explorer->findProjectItem("P1"), "Recorder配置"));
    ASSERT_TRUE(driver.idle());

    driver.chooseMenu("从模板创建...");
    struct Row {
        QString what;
        double contrast;
    };
    QList<Row> rows;
    int templateRows = 0;
    // Labels each measurement with the view and the row's text, so a failure names the row the
    // user could not read. These rows share the limit 4.5 and need no limit of their own.
    const auto readRows = [&rows](QAbstractItemView* view, const QString& where) {
        for (const auto& row : drawnRows(view))
            rows.append({where + "“" + row.first + "”", testsupport::textContrast(row.second)});
    };
    driver.onDialog<HardwareTemplateSelectDialog>([&](HardwareTemplateSelectDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("templateList"));
        auto* parameters = dialog->findChild<QTreeWidget*>(QStringLiteral("parameterTree"));
        if (list && parameters) {
            templateRows = list->count();
            readRows(list, "模板列表");
            readRows(parameters, "参数结构");
        }
        // The button is measured before it is clicked, since the click closes the dialog. Without
        // such a button the dialog is rejected and its entry is missing from the measurements,
        // which the count of 8 below reveals.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "取消") {
                shown.append({"模板对话框的“取消”", testsupport::textContrast(buttonInside(button)), 4.5});
                return button->click();
            }
        dialog->reject();
    });
    testsupport::rightClickNode(explorer, findNode(explorer, "硬件设备"));
    ASSERT_TRUE(driver.idle());

    QMap<QString, int> arrows;
    // Starts with an entry on purpose. It is replaced only once the dialog's lists were found, so
    // a dialog that never opened fails the check for an empty list.
    QStringList cutNames{"the dialog did not open"};
    driver.chooseMenu("配置变量列表");
    int variableRows = 0;
    driver.onDialog<RecorderVariablesDialog>([&](RecorderVariablesDialog* dialog) {
        // The arrows are measured first, with the dialog as it opened. Pressing ">>" changes the
        // lists, so it waits for a second loop, and the rows are read after it.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (QStringList{">", ">>", "<", "<<"}.contains(button->text())) arrows.insert(button->text(), inkPixels(button));
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == ">>") button->click();
        auto* available = dialog->findChild<QTreeWidget*>();
        auto* chosen = dialog->findChild<QListWidget*>();
        if (available && chosen) {
            // Both lists are read after the transfer. The 6 variables must appear among the chosen
            // ones, while the tree of available variables still supplies rows for the contrast
            // check and for the search for cut names.
            cutNames = testsupport::cutCells(available);
            variableRows = chosen->count();
            readRows(available, "可用变量");
            readRows(chosen, "已选变量");
        }
        dialog->reject();
    });
    testsupport::rightClickNode(explorer, childNamed(explorer->findProjectItem("P1"), "Recorder配置"));
    ASSERT_TRUE(driver.idle());

    // The readout over curves of every colour the variable table hands out.
    WaveformWidget* view = window->waveformWidget();
    QList<QColor> colours = MultiVarParamWindow::palette();
    colours << MultiVarParamWindow::dialogColors();
    for (int i = 0; i < colours.size(); ++i) {
        // The index makes the name unique even if a colour occurs in both lists, and the colour's
        // hex digits, without the leading #, let a failure show which one is hard to read. Red as
        // the first colour gives "c0_ff0000".
        const QString name = QStringLiteral("c%1_%2").arg(i).arg(colours[i].name().mid(1));
        view->addWaveform(name, QString(), colours[i]);
        // Each curve is flat at its own height, 1 for the first and 6 for the sixth, and has a
        // sample at x 10, where the pointer is going to rest.
        view->setWaveformData(name, {0, 10, 20}, {1.0 + i, 1.0 + i, 1.0 + i});
    }
    // The ranges are fixed before the pointer is moved, because the pixel for 10, 20 is computed
    // from them. With x from 0 to 20 and y from 0 to 40 that point is the middle of the plot.
    view->getPlotView()->setXRange({0.0, 20.0});
    view->getPlotView()->setYRange({0.0, 40.0}, 0);
    waveformtest::moveTo(*view, waveformtest::pixelOf(*view, 10.0, 20.0));
    WaveformTooltip* readout = view->tooltip();
    ASSERT_TRUE(readout->isVisible());
    QLabel* names = nullptr;
    for (QLabel* label : readout->findChildren<QLabel*>())
        if (label->textFormat() == Qt::RichText) names = label;
    ASSERT_NE(names, nullptr);
    // The readout joins its rows with a line break, one row per curve. The counts must agree, as
    // the row number is used below to find the piece of the picture belonging to each curve.
    const QStringList lines = readout->rowsText().split(QStringLiteral("<br>"));
    ASSERT_EQ(lines.size(), colours.size());
    const QImage box = readout->grab().toImage();
    const qreal scale = box.devicePixelRatio();
    // Kept as a fraction so that rounding does not add up from line to line. A label 100 high with
    // 12 lines gives 8.33, so the line with index 4 starts at 33, where a whole-number height of 8
    // would place it at 32.
    const double lineHeight = double(names->height()) / lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        const QRect line(names->x(), names->y() + int(i * lineHeight), names->width(), int(lineHeight));
        rows.append({QStringLiteral("读数框第%1行 %2").arg(i + 1).arg(lines[i]),
                     testsupport::textContrast(box.copy(QRect(line.topLeft() * scale, line.size() * scale)))});
    }

    // The eight are the guide's text, the trigger line, the import details, the refusal, the radio
    // button, the two previews and the template dialog's button. The count is asserted first,
    // because a dialog that never ran its handler would otherwise only make the list shorter.
    ASSERT_EQ(shown.size(), 8);
    for (const Shown& s : shown) EXPECT_GE(s.contrast, s.least) << s.what.toStdString();
    ASSERT_GE(emptyBoxes.size(), 3);
    for (double contrast : emptyBoxes) EXPECT_GE(contrast, 3.0) << "Recorder配置的空选择框";
    EXPECT_TRUE(cutNames.isEmpty()) << cutNames.join("; ").toStdString();
    EXPECT_GE(templateRows, 2);
    EXPECT_EQ(variableRows, 6);
    // The two variable lists account for 12 rows, the template list for its own and the readout
    // for one per colour. The sum has to be exceeded, so the parameter tree must have supplied
    // rows as well.
    ASSERT_GT(rows.size(), 2 * 6 + templateRows + colours.size());
    for (const Row& row : rows) EXPECT_GE(row.contrast, 4.5) << row.what.toStdString();
    // QMap keeps its keys sorted, so the expected order is that of the texts and not that of the
    // buttons in the dialog.
    ASSERT_EQ(arrows.keys(), (QStringList{"<", "<<", ">", ">>"}));
    for (auto it = arrows.constBegin(); it != arrows.constEnd(); ++it)
        EXPECT_GE(it.value(), 15) << "no whole arrow drawn on " << it.key().toStdString();
}

// "导入源数据" on the data root: another project's recordings chosen in the
// source data dialog are copied into this project's data folder as data sets
// of their own (new ids, the same samples), listed in the tree and recorded
// with their origin; a file already there is never replaced, a damaged one is
// named and skipped, and the other project's hardware link comes along; a
// project sharing this project's folder has nothing to copy.
TEST_F(ExplorerNodesTest, SourceDataOfAnotherProjectIsImportedFromTheDataRoot)
{
    Project* bench = temp.addProject("Bench");
    ASSERT_NE(bench, nullptr);
    // P1 is given no such link here, so finding "hw-bench" in it at the end shows that the import
    // brought the link along.
    bench->setHardwareConfigRef({"hw-bench", "台架", QString()});
    const QString benchData = QDir(bench->projectDir()).filePath("Data");
    QDir().mkpath(benchData);
    const QString uuid = "0f1e2d3c-aaaa-bbbb-cccc-0123456789ab";
    // Writes a recording of two samples, value and value + 1, through a temporary object. Only the
    // file is left, as the import has to work from the other project's folder. The stored name is
    // the file's base name, which for the first recording includes the id in braces.
    auto writeRecording = [](Project* project, const QString& path, const QString& id, double value) {
        XcpData data(project, nullptr);
        data.setId(id);
        data.setName(QFileInfo(path).completeBaseName());
        XcpChannelData channel;
        channel.name = "g_speed";
        channel.points = {{0.0, value, {}}, {1.0, value + 1, {}}};
        data.addChannelData(channel.name, channel);
        data.setFilePath(path);
        return data.save();
    };
    ASSERT_TRUE(writeRecording(bench, benchData + "/{" + uuid + "}_run1.xcpdata", "{" + uuid + "}", 10));
    ASSERT_TRUE(writeRecording(bench, benchData + "/run2.xcpdata", "{run2-id}", 20));
    // The file has the right extension but not the contents of a recording, so it is offered for
    // import and fails only when it is read.
    QFile damaged(benchData + "/broken.xcpdata");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a recording");
    damaged.close();
    // This project already has a "run2.xcpdata" of its own.
    auto* own = new XcpData(temp.project(), nullptr);
    own->setId("{own}");
    own->setName("own");
    XcpChannelData channel;
    channel.name = "g_speed";
    channel.points = {{0.0, 99.0, {}}};
    own->addChannelData(channel.name, channel);
    own->analysisConfig();
    QDir().mkpath(temp.dataDir());
    own->setFilePath(temp.dataDir() + "/run2.xcpdata");
    ASSERT_TRUE(own->save());
    temp.project()->dataManager()->addData(own);
    temp.project()->addDataNode("{own}", "own", "run2.xcpdata");
    QFile ownFile(temp.dataDir() + "/run2.xcpdata");
    ASSERT_TRUE(ownFile.open(QIODevice::ReadOnly));
    // The whole file is remembered byte for byte, so even a rewrite with the same samples but
    // other details would be noticed after the import.
    const QByteArray ownBytes = ownFile.readAll();
    ownFile.close();

    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* dataRoot = childNamed(explorer->findProjectItem("P1"), "数据");
    ASSERT_NE(dataRoot, nullptr);
    QStringList offered;
    QStringList files;
    driver.chooseMenu("导入源数据");
    driver.onDialog<ImportSourceDataDialog>([&](ImportSourceDataDialog* dialog) {
        for (int i = 0; i < dialog->projectCombo()->count(); ++i) offered << dialog->projectCombo()->itemText(i);
        // The offered projects are noted before one is chosen, and the files are read after it,
        // because the file list depends on the project in the combo box.
        dialog->projectCombo()->setCurrentText("Bench");
        for (int row = 0; row < dialog->fileList()->count(); ++row) {
            files << dialog->fileList()->item(row)->text();
            dialog->fileList()->item(row)->setSelected(true);
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // The message box follows the dialog, so its answer is lined up after the dialog's handler and
    // before the click that starts the sequence.
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer, dataRoot);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(offered, QStringList{"Bench"}) << "the other projects of the workspace";
    // The order of the files in the dialog is not part of this test. Sorting leaves only the set
    // of names to compare, where run1 appears without the id in front of it.
    files.sort();
    EXPECT_EQ(files, (QStringList{"broken", "run1", "run2"}));
    ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString(); // the dialog, then the box
    EXPECT_EQ(driver.shown[1], "导入源数据|已从工程 \"Bench\" 导入 2 个源数据文件\n已同时拷贝硬件配置和变量绑定\n\n"
                               "以下文件未能导入（格式不支持或无法复制）:\nbroken.xcpdata");

    // The first recording finds its name free and keeps it. The second meets the project's own
    // run2.xcpdata and becomes run2_1.xcpdata, while its display name stays run2. The origin is
    // the full path in the other project's folder.
    struct Expected {
        QString name;
        QString file;
        QString origin;
        double value;
    } const expected[] = {{"run1", "{" + uuid + "}_run1.xcpdata", benchData + "/{" + uuid + "}_run1.xcpdata", 10},
                          {"run2", "run2_1.xcpdata", benchData + "/run2.xcpdata", 20}};
    const QList<SourceDataInfo> sources = temp.project()->sourceDataList();
    // Two of the three chosen files are recorded. A third entry would mean that the damaged file
    // was registered although it was not copied.
    ASSERT_EQ(sources.size(), 2);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        // The entries are looked up by display name, since their ids are new and their order is
        // not assumed. The iterator is checked before it is used.
        const auto info = std::find_if(sources.begin(), sources.end(),
                                       [&](const SourceDataInfo& s) { return s.displayName == e.name; });
        ASSERT_NE(info, sources.end());
        EXPECT_EQ(info->fileName, e.file);
        EXPECT_EQ(info->originalPath, e.origin);
        EXPECT_EQ(info->sourceProject, "Bench");
        EXPECT_EQ(info->sourceType, "other_project");
        XcpData copy;
        ASSERT_TRUE(copy.load(temp.dataDir() + "/" + e.file));
        // The id stored in the copied file must be the one the project recorded, and the tree is
        // searched with it as well. File, project and tree therefore have to agree on one id,
        // which may not be the source's.
        EXPECT_EQ(copy.id(), info->dataId);
        EXPECT_NE(copy.id(), QString("{run2-id}"));
        // Reads the second sample, 11 for run1 and 21 for run2. A missing channel or sample gives
        // a default value and fails the comparison without reading out of range.
        EXPECT_EQ(copy.channelData().value("g_speed").points.value(1).value, e.value + 1);
        EXPECT_NE(explorer->findDataItemById(explorer->findProjectItem("P1"), info->dataId), nullptr);
    }
    ownFile.open(QIODevice::ReadOnly);
    EXPECT_EQ(ownFile.readAll(), ownBytes) << "the project's own run2 is untouched";
    EXPECT_FALSE(QFile::exists(temp.dataDir() + "/broken.xcpdata"));
    EXPECT_EQ(temp.project()->hardwareConfigRef().configId, "hw-bench");

    // A project in this project's folder shares its data folder: nothing is copied.
    ASSERT_NE(ProjectManager::instance()->createProject("Twin", temp.project()->projectDir()), nullptr);
    driver.chooseMenu("导入源数据");
    driver.onDialog<ImportSourceDataDialog>([&](ImportSourceDataDialog* dialog) {
        dialog->projectCombo()->setCurrentText("Twin");
        // Whatever the dialog lists for the shared folder is selected before it is accepted, so an
        // import that copied in spite of the shared folder would show up in the comparison of the
        // folder's contents.
        for (int row = 0; row < dialog->fileList()->count(); ++row) dialog->fileList()->item(row)->setSelected(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.answerBox(QMessageBox::Ok);
    // Taken right before the second import, so it already includes the two files of the first.
    // Equal lists afterwards show that no numbered copies were made of files lying in the same
    // folder.
    const QStringList filesBefore = QDir(temp.dataDir()).entryList(QDir::Files);
    testsupport::rightClickNode(explorer, dataRoot);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "导入源数据|工程 \"Twin\" 与当前工程共用数据目录，其数据已在本工程中");
    EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files), filesBefore);
    EXPECT_EQ(temp.project()->sourceDataList().size(), 2);
}

// A data set removed through its node's menu leaves the project and the tree
// with the two lines of a removal and no warning about a node already gone.
TEST_F(ExplorerNodesTest, ADataSetRemovedFromItsNodeLeavesWithoutAWarning)
{
    // The data set is saved to disk, held by the data manager and recorded as a node of the
    // project, all under the id run-1. The removal has to deal with each of these, as it would for
    // a real recording.
    auto* data = new XcpData(temp.project(), temp.project()->dataManager());
    data->setId(QStringLiteral("run-1"));
    data->setName(QStringLiteral("run"));
    XcpChannelData channel;
    channel.name = QStringLiteral("iq");
    channel.points.append({1000.0, 1.0, {}});
    data->addChannelData(channel.name, channel);
    QDir().mkpath(temp.dataDir());
    data->setFilePath(temp.dataDir() + QStringLiteral("/run-1.xcpdata"));
    ASSERT_TRUE(data->save());
    temp.project()->dataManager()->addData(data);
    temp.project()->addDataNode(QStringLiteral("run-1"), QStringLiteral("run"), QStringLiteral("run-1.xcpdata"));
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    explorer->createDataNodes(QStringLiteral("P1"), temp.project()->dataManager()->getAllData());
    QStandardItem* node = explorer->findDataItemById(project, QStringLiteral("run-1"));
    ASSERT_NE(node, nullptr);
    commandtest::openDataNode(window.get(), temp.project(), QStringLiteral("run-1")); // shown in the view
    // Opening the data set may change the tree, so the node is looked up again and the earlier
    // pointer is not used for the click.
    node = explorer->findDataItemById(project, QStringLiteral("run-1"));

    driver.chooseMenu(QStringLiteral("删除"));
    // The question is answered through the button box of a plain dialog, so the helper for message
    // boxes used elsewhere is not the one here.
    driver.onDialog<QDialog>([](QDialog* dialog) {
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
    });
    // Cleared after the setup, so that the lines checked below can only come from the removal.
    log.clear();
    testsupport::rightClickNode(explorer, node);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(temp.project()->dataManager()->getData(QStringLiteral("run-1")), nullptr);
    // The search covers nested nodes too, so a node left behind in a subfolder would also be
    // found.
    EXPECT_EQ(explorer->findDataItemByIdRecursive(project, QStringLiteral("run-1"), false), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[Project] Removed data node: run (run-1)")));
    // A second attempt to remove a node that is already gone would log "not found". The whole log
    // is printed on failure, since the line's context tells which step came twice.
    EXPECT_FALSE(log.contains(QStringLiteral("not found"))) << qPrintable(log.lines.join('\n'));
}

// The window's file dialogs start in the current project's folder, not in
// the folder the program was started from.
TEST_F(ExplorerNodesTest, FileDialogsStartInTheProjectFolder)
{
    open();
    selector()->setCurrentText(QStringLiteral("P1"));
    const QString folder = QFileInfo(temp.project()->projectDir()).absoluteFilePath();
    // If the two folders were the same, the dialogs would pass whichever of them they started in.
    ASSERT_NE(folder, QDir::currentPath());
    for (const char* entry : {"打开工作区(&O)", "工作区另存为(&A)", "打开ELF文件(&E)", "打开A2L文件(&2)"}) {
        // Declared inside the loop so that it is empty for each entry. A dialog that did not open
        // cannot then pass with the folder of the one before it.
        QString shown;
        driver.onDialog<QFileDialog>([&](QFileDialog* dialog) {
            shown = dialog->directory().absolutePath();
            dialog->reject();
        });
        QAction* action = commandtest::menuEntry(window.get(), QStringLiteral("文件(&F)"), QString::fromUtf8(entry));
        ASSERT_NE(action, nullptr) << entry;
        action->trigger();
        ASSERT_TRUE(driver.idle()) << entry;
        EXPECT_EQ(shown, folder) << entry;
    }
}

} // namespace

namespace {

// Runs the entry of the node's menu and answers its question with Yes.
void deleteThroughMenu(testsupport::ModalDriver& driver, ResourceExplorer* explorer, QStandardItem* node,
                       const QString& entry)
{
    // An ASSERT leaves only this helper, not the test that called it. A missing node is therefore
    // reported with its menu entry, no menu or answer is lined up for it, and the caller goes on
    // to its own checks.
    ASSERT_NE(node, nullptr) << entry.toStdString();
    driver.chooseMenu(entry);
    driver.answerBox(QMessageBox::Yes);
    testsupport::rightClickNode(explorer, node);
    ASSERT_TRUE(driver.idle()) << entry.toStdString();
}

// Gives the texts in the order shown, so a comparison covers the number of rows, their order and
// any placeholder row.
QStringList rowsOf(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

} // namespace

// The recorder docks show what their project holds: a trigger condition, a
// Recorder configuration and a Power-on Recorder configuration deleted from
// their nodes are no longer named, listed or offered to start.
TEST_F(ExplorerNodesTest, DeletedConfigurationsAndConditionsLeaveTheRecorderDocks)
{
    Project* project = temp.project();
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    ASSERT_NE(configs, nullptr);
    project->addTriggerConfig(QJsonObject{{"id", "t1"}, {"name", "T1"}, {"variableName", "g_speed"},
                                          {"triggerOperator", 4}, {"fixedThreshold", 5.0}});
    auto* r1 = configs->createDefaultRecorderConfigInstance();
    r1->name = "R1";
    r1->triggerMode = 1;
    RecorderVariable speed;
    speed.path = speed.name = speed.symbolName = "g_speed";
    speed.type = "float";
    r1->variables = {speed};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, r1));
    // Attached after the add, on the instance the manager holds. It links R1 to the condition t1,
    // which makes the first deletion below visible in the recorder dock.
    r1->triggerConfigId = "t1";
    auto* pw1 = configs->createDefaultPoweronRecorderConfigInstance();
    pw1->name = "PW1";
    PoweronRecorderVariable current;
    current.name = current.symbolName = "g_current";
    current.type = "uint16_t";
    current.size = 2;
    current.address = "0x20000020";
    pw1->variables = {current};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::PoweronRecorder, pw1));
    open(); // the tree lists them
    ResourceExplorer* explorer = window->resourceExplorer();
    QStandardItem* projectItem = explorer->findProjectItem("P1");
    QStandardItem* recorderNode = childNamed(childNamed(projectItem, "Recorder配置"), "R1");
    QStandardItem* poweronNode = childNamed(childNamed(projectItem, "Power-on Recorder配置"), "PW1");
    // The docks show the activated configuration, so both are activated first. Without this the
    // docks would have no configuration to lose and the deletions would prove nothing.
    for (QStandardItem* node : {recorderNode, poweronNode}) {
        ASSERT_NE(node, nullptr);
        driver.chooseMenu("激活配置");
        testsupport::rightClickNode(explorer, node);
        ASSERT_TRUE(driver.idle());
    }
    RecorderWindow* recorder = window->recorderWindow();
    PoweronRecorderWindow* poweron = window->poweronRecorderWindow();
    // The docks' state before the deletions is asserted in full, so the later checks show a change
    // and not a display that was empty from the start.
    ASSERT_EQ(recorder->configNameLabel()->text(), "R1");
    ASSERT_EQ(recorder->triggerModeLabel()->text(), "自动触发: T1");
    ASSERT_EQ(rowsOf(recorder->variableList()), QStringList{"g_speed"});
    ASSERT_TRUE(recorder->startButton()->isEnabled());
    ASSERT_TRUE(poweron->configLabel()->text().startsWith("当前配置: PW1 |")) << poweron->configLabel()->text().toStdString();
    ASSERT_TRUE(poweron->prepareButton()->isEnabled());

    // The node is a function and not a pointer because it is looked up just before its own
    // deletion, after the earlier cases have already changed the tree.
    struct Case {
        const char* what;
        std::function<QStandardItem*()> node;
        const char* entry;
        std::function<void()> check;
    };
    // The order matters. The condition goes first, while R1 is still shown, because its check
    // expects the recorder to keep the configuration and lose only the trigger. With R1 deleted
    // first, the label would read "未配置" instead.
    const QList<Case> cases = {
        {"the condition the recorder triggers on",
         [&] { return childNamed(childNamed(projectItem, "触发器"), "T1"); }, "删除",
         [&] {
             // The configuration still asks for an automatic trigger but no longer has a
             // condition, so the label must say that none is chosen instead of naming T1 or
             // falling back to another mode.
             EXPECT_EQ(recorder->triggerModeLabel()->text(), "自动触发: 未选择条件");
             EXPECT_EQ(recorder->configNameLabel()->text(), "R1");
         }},
        {"the Recorder configuration shown",
         [&] { return childNamed(childNamed(projectItem, "Recorder配置"), "R1"); }, "删除配置",
         [&] {
             EXPECT_EQ(recorder->configNameLabel()->text(), "未选择配置");
             EXPECT_EQ(recorder->triggerModeLabel()->text(), "未配置");
             // The recorder's list shows a placeholder row when there is no configuration, so one
             // row is expected here, while the Power-on Recorder's list further down must be
             // empty.
             EXPECT_EQ(rowsOf(recorder->variableList()), QStringList{"未配置变量"});
             EXPECT_FALSE(recorder->startButton()->isEnabled()) << "nothing to record";
         }},
        {"the Power-on Recorder configuration shown",
         [&] { return childNamed(childNamed(projectItem, "Power-on Recorder配置"), "PW1"); }, "删除配置",
         [&] {
             EXPECT_TRUE(poweron->configLabel()->text().startsWith("未加载配置"))
                 << poweron->configLabel()->text().toStdString();
             EXPECT_EQ(poweron->variableList()->count(), 0);
             EXPECT_FALSE(poweron->prepareButton()->isEnabled()) << "nothing to prepare";
         }},
    };
    // The cases build on each other in the same window, and the trace names the one that failed.
    // The checks read the docks right after the deletion, so the docks have to be up to date by
    // then.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteThroughMenu(driver, explorer, c.node(), c.entry);
        c.check();
    }
}

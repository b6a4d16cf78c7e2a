// The window shows no control that does nothing as if it worked: every control
// the table of waiting controls lists is found where it is shown, disabled
// (the tool bar and the explorer's real context menus); the tool bar's
// "清除数据" clears the waveform view after its unsaved-data question; and
// Qt's own texts (standard buttons) are Chinese.
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "mainwindow/ApplicationSetup.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>

using commandtest::CommandTest;

namespace {

// Looks only at direct children in the first column and returns the first one whose text matches.
// A null parent skips the loop and gives nullptr, so a failed lookup can be passed straight into
// the next one.
QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

// Searches the whole tree, not just the top level: the match starts at the first root row,
// descends through Qt::MatchRecursive and stops at the first hit. Gives nullptr when no node has
// exactly this text.
QStandardItem* findNode(const QStandardItemModel* model, const QString& text)
{
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : model->itemFromIndex(found.first());
}

// Whether a menu entry as the driver records it ("text" or "text [disabled]")
// is the table's control, and whether it is shown disabled.
bool matches(const PendingControls::Entry& entry, const QString& shown)
{
    // Cuts at the first " [", so "abc [disabled]" is compared as "abc". The disabled state plays
    // no part in the match; the caller checks it on the full text.
    const QString text = shown.section(QStringLiteral(" ["), 0, 0);
    // A table text ending in '*' is a prefix: "abc*" matches "abc" and "abcdef". Any other text
    // must be equal to the whole entry.
    const QString pattern = QString::fromUtf8(entry.text);
    return pattern.endsWith('*') ? text.startsWith(pattern.chopped(1)) : text == pattern;
}

class PendingControlsTest : public CommandTest {
protected:
    // The entries of a node's context menu, opened by a right click and closed without a choice.
    QStringList menuOf(QStandardItem* node)
    {
        // The choice must be set before the click, because the click is what opens the menu. The
        // empty text stands for closing it without triggering an entry.
        driver.chooseMenu(QString());
        testsupport::rightClickNode(window->resourceExplorer(), node);
        EXPECT_TRUE(driver.idle()) << "no menu for " << (node ? node->text().toStdString() : "null");
        // Returned by value, so the caller's list stays as it is when the next menu is opened.
        return driver.menuEntries;
    }
};

TEST_F(PendingControlsTest, ToolBarShowsWaitingControlsDisabledAndTheOthersEnabled)
{
    open();
    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    ASSERT_NE(toolBar, nullptr);
    QStringList shown;
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator() || action->text().isEmpty()) continue; // label, selector, mode switch
        shown << action->text();
        // An equality rather than two separate checks, so it fails both ways: for a waiting
        // control left enabled and for a connected one that is disabled.
        EXPECT_EQ(action->isEnabled(), !PendingControls::isPending(PendingPlace::ToolBar, action->text()))
            << action->text().toStdString();
    }
    // Checks the opposite direction to the loop above: from the table's rows to the controls on
    // the bar. A row whose text is not on the bar would otherwise go unnoticed.
    int waiting = 0;
    for (const PendingControls::Entry& entry : PendingControls::entries()) {
        if (entry.place != PendingPlace::ToolBar) continue;
        ++waiting;
        EXPECT_TRUE(shown.contains(QString::fromUtf8(entry.text))) << "a row without its control: " << entry.text;
    }
    // A new tool bar row in the table makes this fail even if its control is shown correctly, so
    // the expected count has to change along with the table.
    EXPECT_EQ(waiting, 0) << "every tool bar control is connected";
    EXPECT_TRUE(shown.contains(QStringLiteral("清除数据")));
    EXPECT_FALSE(PendingControls::isPending(PendingPlace::ToolBar, QStringLiteral("清除数据")));
}

TEST_F(PendingControlsTest, ExplorerMenusShowEveryWaitingEntryDisabled)
{
    open();
    ResourceExplorer* explorer = window->resourceExplorer();
    // The nodes below are added and read as QStandardItem objects, so the view must use the item
    // model directly. With a proxy model in between, the cast would give null and the test would
    // stop here.
    auto* model = qobject_cast<QStandardItemModel*>(explorer->treeView()->model());
    ASSERT_NE(model, nullptr);
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    QStandardItem* variables = childNamed(project, QStringLiteral("变量引用"));
    QStandardItem* data = childNamed(project, QStringLiteral("数据"));
    ASSERT_TRUE(variables && data);

    // Nodes that only the features still to come make (a hardware variable
    // group, data folders, the external data root) are made here as they will be.
    QStandardItem* group = NodeTypeHelper::createNode(QStringLiteral("电机参数"), NodeType::VariableGroup);
    group->setData(QStringLiteral("hw-1"), ItemRole::Id);
    // appendRow hands ownership to the parent item, so the nodes made here are freed with the tree
    // and must not be deleted by the test.
    variables->appendRow(group);
    QStandardItem* folder = NodeTypeHelper::createNode(QStringLiteral("台架"), NodeType::DataFolder);
    folder->setData(QStringLiteral("P1"), ItemRole::State);
    data->appendRow(folder);
    QStandardItem* external = NodeTypeHelper::createNode(QStringLiteral("外部数据"), NodeType::ExternalDataRoot);
    // The same node type as the folder above but under the external root, so that the folder menu
    // is examined in both positions.
    QStandardItem* externalFolder = NodeTypeHelper::createNode(QStringLiteral("外部目录"), NodeType::DataFolder);
    externalFolder->setData(QStringLiteral("P1"), ItemRole::State);
    external->appendRow(externalFolder);
    project->appendRow(external);
    QStandardItem* externalData = NodeTypeHelper::createNode(QStringLiteral("台架.csv [csv]"), NodeType::ExternalDataInstance);
    externalData->setData(QStringLiteral("handle-1"), ItemRole::Id);
    external->appendRow(externalData);
    QStandardItem* recorderRoot = NodeTypeHelper::createNode(QStringLiteral("Recorder"), NodeType::RecorderRoot);
    project->appendRow(recorderRoot);

    // Keyed by place. Where one place has several menus, their entries are pooled into one list,
    // and a waiting entry needs to appear in at least one of them.
    QMap<PendingPlace, QStringList> menus;
    menus[PendingPlace::ProjectMenu] = menuOf(project);
    // The project menu is read once before this link and once after it. Setting the link first
    // would lose the entries that only an unlinked project shows.
    temp.project()->setHardwareConfigRef({QStringLiteral("hw-1"), QStringLiteral("台架配置"), QString()});
    menus[PendingPlace::ProjectMenu] += menuOf(project); // the linked project's entries
    menus[PendingPlace::VariablesRootMenu] = menuOf(variables);
    menus[PendingPlace::VariableGroupMenu] = menuOf(group);
    menus[PendingPlace::DataRootMenu] = menuOf(data);
    menus[PendingPlace::DataFolderMenu] = menuOf(folder) + menuOf(externalFolder);
    menus[PendingPlace::WatchNodeMenu] = menuOf(childNamed(project, QStringLiteral("Watch变量")));
    for (const char* type : {"Scope配置", "Recorder配置", "Power-on Recorder配置"})
        menus[PendingPlace::ConfigTypeMenu] += menuOf(childNamed(project, QString::fromUtf8(type)));
    QStandardItem* analysisRoot = childNamed(project, QStringLiteral("数据分析配置"));
    menus[PendingPlace::DataAnalysisRootMenu] = menuOf(analysisRoot);
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    ASSERT_NE(configs, nullptr);
    configs->createConfig(QStringLiteral("稳态"), QStringLiteral("pmsm_flux_observer"));
    // The configuration is created in the manager, not in the tree, so the tree has to be
    // refreshed before the new node can be looked up. The analysis root found earlier is used
    // again afterwards, which relies on the refresh keeping that item and changing only what is
    // below it.
    explorer->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    menus[PendingPlace::DataAnalysisConfigMenu] = menuOf(childNamed(analysisRoot, QStringLiteral("稳态")));
    menus[PendingPlace::TriggersRootMenu] = menuOf(childNamed(project, QStringLiteral("触发器")));
    menus[PendingPlace::HardwareRootMenu] = menuOf(findNode(model, QStringLiteral("硬件设备")));
    menus[PendingPlace::ExternalDataMenu] = menuOf(externalData);
    menus[PendingPlace::RecorderRootMenu] = menuOf(recorderRoot);

    for (const PendingControls::Entry& entry : PendingControls::entries()) {
        // The main window's own places are checked with its menus.
        if (entry.place == PendingPlace::ToolBar || entry.place == PendingPlace::FileMenu ||
            entry.place == PendingPlace::ViewMenu)
            continue;
        SCOPED_TRACE(entry.text);
        // Must come before the subscript below: operator[] on a non-const map would insert an
        // empty list for an unknown place, and the failure would then read as a missing control.
        ASSERT_TRUE(menus.contains(entry.place)) << "a place this test does not open";
        const QStringList& shown = menus[entry.place];
        bool found = false;
        // There is no break after a match, so every occurrence in the pooled menus must be
        // disabled. An entry disabled in one menu but enabled in another still fails.
        for (const QString& text : shown) {
            if (!matches(entry, text)) continue;
            found = true;
            EXPECT_TRUE(text.endsWith(QStringLiteral(" [disabled]"))) << text.toStdString();
        }
        EXPECT_TRUE(found) << "a row without its control; the menu shows: " << shown.join(", ").toStdString();
    }
    // What works today stays enabled beside them.
    EXPECT_TRUE(menus[PendingPlace::ProjectMenu].contains(QStringLiteral("开始DAQ采集")));
    // contains compares whole strings, so an entry recorded with " [disabled]" after its text does
    // not satisfy these checks.
    EXPECT_TRUE(menus[PendingPlace::ProjectMenu].contains(QStringLiteral("取消硬件配置关联")));
    EXPECT_TRUE(menus[PendingPlace::DataRootMenu].contains(QStringLiteral("新建目录")));
    EXPECT_TRUE(menus[PendingPlace::ConfigTypeMenu].contains(QStringLiteral("查看默认配置参数")));
}

TEST_F(PendingControlsTest, ConfigurationNodeShowsItsDefaultParameters)
{
    open();
    QStandardItem* project = window->resourceExplorer()->findProjectItem(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    // Both answers are set before the click, since the menu choice leads straight on to the
    // message box.
    driver.chooseMenu(QStringLiteral("查看默认配置参数"));
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(window->resourceExplorer(), childNamed(project, QStringLiteral("Recorder配置")));
    EXPECT_TRUE(driver.idle());
    // The whole list is compared, so a second box would fail as surely as a wrong text.
    EXPECT_EQ(driver.shown, QStringList{QStringLiteral(
                                "Recorder 默认配置参数|采样间隔: 50μs\n缓冲时长: 100ms\n触发模式: 手动\n预触发: 50ms\n"
                                "后触发: 50ms\n导出格式: MDF4")});
}

// "清除数据" asks about unsaved live data as the view's own "清空数据" does;
// the curves stay, their samples go, and a cancel keeps everything.
TEST_F(PendingControlsTest, ToolBarClearDataEmptiesTheViewAfterTheQuestion)
{
    open();
    selector()->setCurrentText(QStringLiteral("P1"));
    QAction* clear = nullptr;
    for (QAction* action : window->findChild<QToolBar*>(QStringLiteral("mainToolBar"))->actions())
        if (action->text() == QStringLiteral("清除数据")) clear = action;
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clear->isEnabled());
    WaveformWidget* view = window->waveformWidget();
    // Each round feeds its own samples first, because the question depends on there being unsaved
    // data.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Discard}) {
        SCOPED_TRACE(int(answer));
        storedtest::feedLive(*view, "P1", {"live"}, 30, 0.0, 1.0, [](int, int i) { return i; });
        ASSERT_TRUE(view->hasUnsavedData());
        // Counted after the feed, so the Cancel check holds whatever the view contained before
        // this round.
        const int before = view->channelSamples(QStringLiteral("live"))->size();
        // Set before the trigger, which runs the connected slot directly and returns only when the
        // slot is done with the question.
        driver.answerBox(answer);
        clear->trigger();
        EXPECT_TRUE(driver.idle()) << "the unsaved-data question was asked";
        // A null pointer would mean the channel itself is gone, while an empty list means only its
        // samples are. The checks below dereference it, so this one has to stop the test.
        ASSERT_NE(view->channelSamples(QStringLiteral("live")), nullptr);
        EXPECT_TRUE(view->hasWaveform(QStringLiteral("live")));
        if (answer == QMessageBox::Cancel)
            EXPECT_EQ(view->channelSamples(QStringLiteral("live"))->size(), before);
        else
            EXPECT_TRUE(view->channelSamples(QStringLiteral("live"))->isEmpty());
    }
}

TEST(QtTranslations, StandardButtonsSpeakTheInterfacesChinese)
{
    // A default-constructed QLocale copies the current default, which is put back at the end so
    // that later tests in the same process do not run under the Chinese one.
    const QLocale before;
    ASSERT_TRUE(ApplicationSetup::installQtTranslations(*qApp)) << "qttranslations5-l10n is in scripts/packages.txt";
    // Built after the translations are installed, because the standard buttons take their texts
    // when they are created.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    // Qt's own file dialog formats by the interface's locale, too: its
    // detail view shows a file's size and date in Chinese, each whole.
    EXPECT_EQ(QFileDialog().locale().language(), QLocale::Chinese);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 2500 bytes is past 1024, so the size cell needs a larger unit and decimals (2500 / 1024 is
    // about 2.44) and not just a plain byte count.
    file.write(QByteArray(2500, 'x'));
    // Closing flushes the bytes, so the dialog and QFileInfo see the full size and the final
    // modification time.
    file.close();
    QFileDialog dialog(nullptr, QStringLiteral("打开"), dir.path());
    // A native dialog has no Qt child widgets, so the tree view looked up below would not exist.
    // The option has to be set before the dialog is shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(700, 400);
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // Finds the file's row by name on each call and reads the root index afresh, since rows and
    // root can change while the directory loads. Gives an empty string until the row is there.
    // Column 1 is the size and column 3 the modification date.
    const auto cell = [view](int column) {
        QAbstractItemModel* model = view->model();
        for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row)
            if (model->index(row, 0, view->rootIndex()).data().toString() == QStringLiteral("a.bin"))
                return model->index(row, column, view->rootIndex()).data().toString();
        return QString();
    };
    // The file system model gathers its entries in the background, so the row is not there right
    // after show().
    ASSERT_TRUE(testsupport::waitFor([&] { return !cell(3).isEmpty(); }));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    EXPECT_EQ(cell(1), chinese.formattedDataSize(2500));
    EXPECT_EQ(cell(3), chinese.toString(QFileInfo(file).lastModified(), QLocale::ShortFormat));
    // The column must be at least eight pixels wider than its text, so a text 100 pixels wide
    // needs a section of 108 or more. A narrower one could cut the text short.
    for (int column : {1, 3})
        EXPECT_GE(view->header()->sectionSize(column), view->fontMetrics().horizontalAdvance(cell(column)) + 8)
            << cell(column).toStdString();
    QLocale::setDefault(before);
}

} // namespace

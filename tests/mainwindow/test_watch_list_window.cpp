// The watch list the window keeps and the values it shows, in the real main
// window against the simulated target, driven through the recorder dock, the
// tree's menus, the project selector and the tool bar: the rows listed when
// the program exits come back after a restart, those filled from a previewed
// recording included; removing the data set on show leaves the list as it
// is, through a project switch and a restart; the rows of a removed ELF
// file stay listed, marked unresolved, with their fixed-point setting, and
// come back with it; a uint32 and a double are shown with every digit,
// polled and measured alike, in readable colours right after a switch to the
// dark theme.
#include "MainWindowCommandSupport.h"
#include "Readability.h"
#include "RecordingSupport.h"
#include "ValuesOnTarget.h"
#include "watch/WatchWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

using valuestest::ValuesOnTarget;

namespace {

class WatchListOnTarget : public ValuesOnTarget {
protected:
    // "添加到Watch" on the project's variable of that path in the tree.
    void watchFromTree(const QString& path)
    {
        QStandardItem* root = projectChild(QStringLiteral("变量引用"));
        for (int group = 0; root && group < root->rowCount(); ++group)
            for (int row = 0; row < root->child(group)->rowCount(); ++row)
                if (root->child(group)->child(row)->data(ItemRole::Path).toString() == path)
                    return treeMenu(root->child(group)->child(row), QStringLiteral("添加到Watch"));
        ADD_FAILURE() << "no project variable " << path.toStdString();
    }
    // The ids the watch window lists, in its order.
    QStringList watchRows() const
    {
        QStringList rows;
        const WatchWindow* watch = window->watchWindow();
        for (int i = 0; i < watch->variableCount(); ++i) rows << watch->getVariableName(i);
        return rows;
    }
    // The ids the project file holds under "watchVariables".
    QStringList watchRowsInFile() const
    {
        QFile file(project()->projectFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("no project file")};
        QStringList rows;
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).object().value("watchVariables").toArray())
            rows << entry.toObject().value("symbolName").toString();
        return rows;
    }
    // The project file's entry of that watch row.
    QJsonObject watchEntryInFile(const QString& id) const
    {
        QFile file(project()->projectFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).object().value("watchVariables").toArray())
            if (entry.toObject().value("symbolName").toString() == id) return entry.toObject();
        return {};
    }
    // The rows whose address column does not say "未解析" with its tip.
    QStringList resolvedRows() const
    {
        QStringList resolved;
        const WatchWindow* watch = window->watchWindow();
        for (int i = 0; i < watch->variableCount(); ++i) {
            const QTreeWidgetItem* row = watch->findTopLevelRow(watch->getVariableName(i));
            if (row->text(2) != "未解析" || !row->toolTip(2).contains("未解析")) resolved << watch->getVariableName(i);
        }
        return resolved;
    }
    void chooseProject(const QString& name)
    {
        if (view()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        window->projectComboBox()->setCurrentText(name);
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(ProjectManager::instance()->currentProjectName(), name);
    }
};

// A recording previewed from the recorder dock fills the empty watch list
// with its channels; two more added from the tree make five rows. Those five
// are what the project file holds when the program exits, and what the
// window lists after a restart.
TEST_F(WatchListOnTarget, TheRowsListedAtExitComeBackAfterARestart)
{
    const QStringList recorded{"g_testS32", "g_testU16", "g_testFloat"};
    const QStringList own = recorded + QStringList{"g_testS16", "g_testU8"};
    prepare(own, own);
    connectThroughToolBar();
    ASSERT_NE(activeRecorderConfiguration(recorded), nullptr);
    RecorderWindow* recorder = window->recorderWindow();
    RecorderManager* manager = window->recorderManager();
    ASSERT_TRUE(startRecorder());
    recorder->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->tempDataManager()->getTempDataList().size() == 1; }, 20000));
    recorder->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->state() == RecorderManagerState::Idle; }));
    ASSERT_EQ(window->watchWindow()->variableCount(), 0);

    recorder->dataTable()->selectRow(0);
    recorder->previewButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId().startsWith("temp_preview_"); }));
    QStringList filled = recorded;
    filled.sort(); // filled in the order of the channels' names
    ASSERT_EQ(watchRows(), filled) << "the preview fills the empty list";
    for (const char* name : {"g_testS16", "g_testU8"}) ASSERT_NO_FATAL_FAILURE(watchFromTree(name));
    const QStringList listed = filled + QStringList{"g_testS16", "g_testU8"};
    ASSERT_EQ(watchRows(), listed);

    restart();
    EXPECT_EQ(watchRowsInFile(), listed) << "what was listed at exit is stored";
    EXPECT_EQ(watchRows(), listed) << "and comes back";
}

// With rows in the watch list, a data set is loaded and removed from the
// project (its file kept): the list stays as it was, in the window and in
// the project file, through a switch to another project and back, and after
// a restart.
TEST_F(WatchListOnTarget, RemovingTheShownDataSetLeavesTheWatchList)
{
    const QStringList own{"g_testS16", "g_testU8"};
    prepare(own, own);
    for (const QString& name : own) ASSERT_NO_FATAL_FAILURE(watchFromTree(name));
    ASSERT_EQ(watchRows(), own);
    recordingtest::addRecording(project(), path("ws/Motor/Data"), "run-1", "run1", 1700000000000,
                                {"g_testS32", "g_testFloat"});
    explorer()->createDataNodes("Motor", project()->dataManager()->getAllData());
    QStandardItem* entry = explorer()->findDataItemById(explorer()->findProjectItem("Motor"), "run-1");
    ASSERT_NE(entry, nullptr);
    treeMenu(entry, QStringLiteral("加载"));
    ASSERT_TRUE(testsupport::waitFor([&] { return view()->getCurrentMainDataId() == "run-1"; }));
    ASSERT_EQ(watchRows(), own) << "a list with rows is not filled from the data set";

    bool asked = false;
    driver.chooseMenu(QStringLiteral("删除"));
    driver.onDialog<QDialog>([&](QDialog* dialog) {
        asked = dialog->windowTitle() == "确认删除";
        if (auto* files = dialog->findChild<QCheckBox*>("deleteFilesCheck")) files->setChecked(false);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "移除") return button->click();
        dialog->reject();
    });
    testsupport::rightClickNode(explorer(), entry);
    ASSERT_TRUE(driver.idle());
    ASSERT_TRUE(asked);
    ASSERT_EQ(project()->dataManager()->getData("run-1"), nullptr) << "the data set is gone";
    ASSERT_TRUE(QFile::exists(path("ws/Motor/Data/run-1.xcpdata"))) << "its file is kept";
    EXPECT_EQ(watchRows(), own) << "the watch list stays";

    explorer()->createProject("Other", path("ws/Other"));
    ASSERT_NE(ProjectManager::instance()->getProject("Other"), nullptr);
    ASSERT_NO_FATAL_FAILURE(chooseProject("Other"));
    EXPECT_EQ(watchRowsInFile(), own) << "stored on leaving the project";
    ASSERT_NO_FATAL_FAILURE(chooseProject("Motor"));
    EXPECT_EQ(watchRows(), own) << "shown again on coming back";
    restart();
    EXPECT_EQ(watchRowsInFile(), own);
    EXPECT_EQ(watchRows(), own);
}

// The ELF file of two watched variables is removed from the tree: their rows
// stay listed, marked unresolved, and the project keeps them with the
// fixed-point setting of one of them, through the exit; with the file opened
// again they are resolved, the setting back on the variable.
TEST_F(WatchListOnTarget, WatchedVariablesOfARemovedElfFileStayListedAndComeBackWithIt)
{
    const QStringList own{"g_testS16", "g_testU8"};
    prepare(own, own);
    for (const QString& name : own) ASSERT_NO_FATAL_FAILURE(watchFromTree(name));
    ASSERT_EQ(watchRows(), own);
    ASSERT_NO_FATAL_FAILURE(configureIq("g_testS16", 8, 2.0));
    ASSERT_EQ(resolvedRows(), own);
    treeMenu(elfNode(), QStringLiteral("移除ELF文件"));
    ASSERT_EQ(elfNode(), nullptr);
    EXPECT_EQ(watchRows(), own) << "listed while the file is away";
    EXPECT_EQ(resolvedRows(), QStringList()) << "and marked unresolved";
    restart();
    EXPECT_EQ(watchRowsInFile(), own) << "kept while the file is away";
    EXPECT_EQ(watchRows(), own) << "and listed after a restart without it";
    EXPECT_EQ(resolvedRows(), QStringList());
    const QJsonObject iq = watchEntryInFile("g_testS16").value("iqConfig").toObject();
    EXPECT_TRUE(iq.value("enabled").toBool()) << "the fixed-point setting is kept";
    EXPECT_EQ(iq.value("qFormat").toInt(), 8);
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    toolBar("打开ELF");
    ASSERT_NE(elfNode(), nullptr);
    EXPECT_EQ(watchRows(), own);
    EXPECT_EQ(resolvedRows(), own);
    const SuperVarNode* s16 = SuperVarManager::instance()->getVar("g_testS16");
    ASSERT_NE(s16, nullptr);
    EXPECT_EQ(window->watchWindow()->getVariableAddress(0), QString("0x%1").arg(s16->xcpItem.address, 8, 16, QChar('0')));
    EXPECT_TRUE(s16->iqFormat.enabled);
    EXPECT_EQ(s16->iqFormat.qFormat, 8);
    EXPECT_EQ(s16->iqFormat.physicalBase, 2.0);
}

// g_testU32 holds 3735928559 and g_testDouble pi: the watch window shows
// every digit of both while DAQ measures them and when they are polled after
// a change on the target; right after a switch to the dark theme the values
// read on its ground.
TEST_F(WatchListOnTarget, ValuesAreShownWithEveryDigitMeasuredAndPolled)
{
    const QStringList own{"g_testU32", "g_testS16", "g_testDouble"};
    prepare(own, own);
    ASSERT_NO_FATAL_FAILURE(watchFromTree("g_testU32"));
    ASSERT_NO_FATAL_FAILURE(watchFromTree("g_testDouble"));
    WatchWindow* watch = window->watchWindow();
    window->dock(MainWindow::DockId::Watch)->show();
    connectThroughToolBar();
    ASSERT_EQ(watch->getVariableValue("g_testU32"), "") << "nothing read before the run";
    const auto poke = [&](const char* symbol, const char* bytes) {
        const QString where = sim.command(QString("sym ") + symbol).split(' ').value(1);
        ASSERT_EQ(sim.command("poke " + where + " " + bytes), "OK");
    };
    ASSERT_NO_FATAL_FAILURE(poke("g_testDouble", "18 2d 44 54 fb 21 09 40")); // pi

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testU32") >= 5; }, 20000)) << "no DAQ data";
    ASSERT_TRUE(testsupport::waitFor([&] { return !watch->getVariableValue("g_testDouble").isEmpty(); }));
    EXPECT_EQ(watch->getVariableValue("g_testU32"), "3735928559") << "as DAQ measures it";
    EXPECT_EQ(watch->getVariableValue("g_testDouble"), "3.141592653589793") << "as DAQ measures it";
    stopDaq();

    ASSERT_NO_FATAL_FAILURE(poke("g_testU32", "fe ff ff ff")); // 4294967294
    ASSERT_NO_FATAL_FAILURE(poke("g_testDouble", "69 57 14 8b 0a bf 05 40")); // e
    QPushButton* refresh = nullptr;
    for (QPushButton* button : watch->findChildren<QPushButton*>())
        if (button->text() == "刷新") refresh = button;
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return refresh->isEnabled(); }));
    refresh->click();
    ASSERT_TRUE(testsupport::waitFor([&] {
        return watch->getVariableValue("g_testU32") == "4294967294" &&
               watch->getVariableValue("g_testDouble") == "2.718281828459045";
    })) << "as the poll reads it: " << watch->getVariableValue("g_testU32").toStdString() << " "
        << watch->getVariableValue("g_testDouble").toStdString();

    // The values on show read on the dark ground at once, before any new reading.
    commandtest::DarkThemeFromMenu dark(window.get());
    ASSERT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);
    QTreeWidget* tree = watch->variableTree();
    for (const char* id : {"g_testU32", "g_testDouble"}) {
        QRect cell = tree->visualItemRect(watch->findTopLevelRow(id));
        cell.setLeft(tree->header()->sectionViewportPosition(1));
        cell.setWidth(tree->header()->sectionSize(1));
        EXPECT_GE(testsupport::textContrast(testsupport::drawnArea(tree->viewport(), cell)), 4.5) << id;
    }
}

// What the target holds is what the watch list shows, measured by DAQ,
// after the run until 刷新, and polled alike: 64-bit integers with every
// digit, floats in their shortest text (FLT_MAX, 0.12345679, -0), raw 5 of
// a Q24 variable as its physical value, an array as an aggregate.
TEST_F(WatchListOnTarget, WhatTheTargetHoldsIsShownMeasuredAndPolledAlike)
{
    const struct {
        const char* id;
        const char* bytes; // poked before the run (null: left as it is)
        const char* shown;
    } cases[] = {
        {"g_testU64", "01 00 00 00 00 00 20 00", "9007199254740993"},
        {"g_testS64", "00 00 00 00 00 00 00 80", "-9223372036854775808"},
        {"g_testFloat", "ff ff 7f 7f", "3.4028235e+38"},
        {"g_busVoltage", "ea d6 fc 3d", "0.12345679"},
        {"g_boardTemperature", "00 00 00 80", "-0"},
        {"g_testIq24", "05 00 00 00", "2.9802322387695312e-06"},
        {"g_testArray", nullptr, "{...}"},
    };
    QStringList ids;
    for (const auto& c : cases) ids << c.id;
    prepare(ids, ids);
    for (const QString& id : ids) ASSERT_NO_FATAL_FAILURE(watchFromTree(id));
    window->dock(MainWindow::DockId::Watch)->show();
    ASSERT_NO_FATAL_FAILURE(configureIq("g_testIq24", 24, 10.0));
    connectThroughToolBar();
    ASSERT_EQ(sim.command("freeze on"), "OK"); // the control loop leaves the values as poked
    for (const auto& c : cases) {
        if (!c.bytes) continue;
        const QString where = sim.command(QString("sym ") + c.id).split(' ').value(1);
        ASSERT_EQ(sim.command("poke " + where + " " + c.bytes), "OK") << c.id;
    }
    WatchWindow* watch = window->watchWindow();
    const auto allShown = [&] {
        for (const auto& c : cases)
            if (watch->getVariableValue(c.id) != c.shown) return false;
        return true;
    };
    const auto expectShown = [&](const char* when) {
        for (const auto& c : cases) EXPECT_EQ(watch->getVariableValue(c.id), c.shown) << c.id << " " << when;
    };

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testU64") >= 5; }, 20000)) << "no DAQ data";
    testsupport::waitFor(allShown, 5000);
    expectShown("as DAQ measures it");
    stopDaq();
    expectShown("after the run");

    QPushButton* refresh = watchButton("刷新");
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return refresh->isEnabled(); }));
    // Each row is read again: cleared first, so that what shows was polled.
    for (const auto& c : cases) watch->updateVariableValue(watch->getVariableIndex(c.id), QString());
    refresh->click();
    testsupport::waitFor(allShown, 10000);
    expectShown("as the poll reads it");
}

} // namespace

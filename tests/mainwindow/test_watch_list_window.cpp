// The watch list the window keeps and the values it shows, in the real main
// window against the simulated target, driven through the recorder dock, the
// tree's menus, the project selector and the tool bar: the rows listed when
// the program exits come back after a restart, those filled from a previewed
// recording included; removing the data set on show leaves the list as it
// is, through a project switch and a restart; the rows of a removed ELF
// file come back with it; a uint32 is shown with every digit, polled and
// measured alike.
#include "RecordingSupport.h"
#include "ValuesOnTarget.h"
#include "watch/WatchWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDockWidget>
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
// go while the file is away, but the project keeps them in its watch list,
// through the exit, and with the file opened again they are listed again.
TEST_F(WatchListOnTarget, WatchedVariablesOfARemovedElfFileComeBackWithIt)
{
    const QStringList own{"g_testS16", "g_testU8"};
    prepare(own, own);
    for (const QString& name : own) ASSERT_NO_FATAL_FAILURE(watchFromTree(name));
    ASSERT_EQ(watchRows(), own);
    treeMenu(elfNode(), QStringLiteral("移除ELF文件"));
    ASSERT_EQ(elfNode(), nullptr);
    restart();
    EXPECT_EQ(watchRowsInFile(), own) << "kept while the file is away";
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    toolBar("打开ELF");
    ASSERT_NE(elfNode(), nullptr);
    EXPECT_EQ(watchRows(), own);
    EXPECT_EQ(window->watchWindow()->getVariableAddress(0), SuperVarManager::instance()->getVar("g_testS16") ?
              QString("0x%1").arg(SuperVarManager::instance()->getVar("g_testS16")->xcpItem.address, 8, 16, QChar('0')) :
              QString("not registered"));
}

// g_testU32 holds 3735928559: the watch window shows every digit of it while
// DAQ measures it, and when it is polled after a change on the target.
TEST_F(WatchListOnTarget, AUint32IsShownWithEveryDigitMeasuredAndPolled)
{
    const QStringList own{"g_testU32", "g_testS16"};
    prepare(own, own);
    ASSERT_NO_FATAL_FAILURE(watchFromTree("g_testU32"));
    WatchWindow* watch = window->watchWindow();
    window->dock(MainWindow::DockId::Watch)->show();
    connectThroughToolBar();
    ASSERT_EQ(watch->getVariableValue("g_testU32"), "") << "nothing read before the run";

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testU32") >= 5; }, 20000)) << "no DAQ data";
    ASSERT_TRUE(testsupport::waitFor([&] { return !watch->getVariableValue("g_testU32").isEmpty(); }));
    EXPECT_EQ(watch->getVariableValue("g_testU32"), "3735928559") << "as DAQ measures it";
    stopDaq();

    const QString where = sim.command("sym g_testU32").split(' ').value(1);
    ASSERT_EQ(sim.command("poke " + where + " fe ff ff ff"), "OK"); // 4294967294
    QPushButton* refresh = nullptr;
    for (QPushButton* button : watch->findChildren<QPushButton*>())
        if (button->text() == "刷新") refresh = button;
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return refresh->isEnabled(); }));
    refresh->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return watch->getVariableValue("g_testU32") == "4294967294"; }))
        << "as the poll reads it: " << watch->getVariableValue("g_testU32").toStdString();
}

} // namespace

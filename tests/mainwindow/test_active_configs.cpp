// What the window shows as the current acquisition set-up is what the
// project and the workspace hold, per project and across a restart: the
// Power-on Recorder dock shows (and would send) the project's active
// configuration, stored as active, and nothing of another project's; the
// waveform mode the workspace was left in comes back; an edited active
// Recorder configuration is shown at once, without a box that asks to
// activate it again; the default sample period of the settings dialog is
// the one a new project and its new Scope configurations take.
#include "ProjectLifeSupport.h"

#include "configdialogs/ConfigDetailDialog.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "settings/SettingsDialog.h"

#include <QDockWidget>
#include <QSpinBox>

namespace {

using namespace projectlife;

const QString kNoPoweronConfig =
    QStringLiteral("未加载配置 — 请在工程节点下「Power-on Recorder配置」中激活配置后打开窗口");

class ActiveConfigurations : public ProjectLife {
protected:
    QStandardItem* typeNode(const QString& project, const QString& kind) const
    {
        return targettest::childNamed(explorer()->findProjectItem(project), kind);
    }
    QStandardItem* configNode(const QString& project, const QString& kind, const QString& name) const
    {
        return targettest::childNamed(typeNode(project, kind), name);
    }
    // The tree's menu entry on a node, answering the dialog it opens with `edit`.
    void treeMenu(QStandardItem* node, const QString& entry, const std::function<void(ConfigDetailDialog*)>& edit = {})
    {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        driver.chooseMenu(entry);
        if (edit)
            driver.onDialog<ConfigDetailDialog>([edit](ConfigDetailDialog* dialog) {
                edit(dialog);
                static_cast<QDialog*>(dialog)->accept();
            });
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle());
    }
    static void name(ConfigDetailDialog* dialog, const QString& text)
    {
        dialog->findChild<QLineEdit*>("nameEdit")->setText(text);
    }
    // Picks the item of that text in whichever of the dialog's boxes has it.
    static void choose(ConfigDetailDialog* dialog, const QString& itemText)
    {
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            if (box->findText(itemText) >= 0) box->setCurrentIndex(box->findText(itemText));
    }
    static QJsonObject storedAcquisition(const QString& project)
    {
        return readJson(ProjectManager::instance()->getProject(project)->projectFilePath())
            .value("acquisitionConfig")
            .toObject();
    }
    static QString storedActive(const QString& project, const char* key)
    {
        return storedAcquisition(project).value(key).toString();
    }
    // The message boxes shown since `from` ("title|text"; other dialogs give their title only).
    QStringList boxesSince(int from) const
    {
        QStringList boxes;
        for (const QString& shown : driver.shown.mid(from))
            if (shown.contains('|')) boxes << shown;
        return boxes;
    }
    static bool markedActive(const QStandardItem* node) { return node && node->data(ItemRole::State).toBool(); }
};

// "新建配置" POR1 (1000 μs, 1000 ms) and POR2 under a project's Power-on
// Recorder node, then "打开Power-on Recorder窗口": the dock shows POR1, and
// POR1 is the project's active configuration, in the tree and in the project
// file. An edit of POR2 leaves the dock. A project without a configuration
// shows none, with the window's own parameters; the first project's come
// back with it, and after a restart.
TEST_F(ActiveConfigurations, ThePowerOnDockShowsTheProjectsStoredActiveConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Motor", "Other"}));
    PoweronRecorderWindow* dock = window->poweronRecorderWindow();
    treeMenu(typeNode("Motor", "Power-on Recorder配置"), "新建配置", [](ConfigDetailDialog* dialog) {
        name(dialog, "POR1");
        choose(dialog, "1000 μs");
        choose(dialog, "1000 ms");
    });
    treeMenu(typeNode("Motor", "Power-on Recorder配置"), "新建配置", [](ConfigDetailDialog* dialog) {
        name(dialog, "POR2");
        choose(dialog, "100 μs");
    });
    treeMenu(typeNode("Motor", "Power-on Recorder配置"), "打开Power-on Recorder窗口");
    ASSERT_TRUE(window->dock(MainWindow::DockId::PoweronRecorder)->isVisible());
    const auto showsPor1 = [&] {
        EXPECT_EQ(dock->configLabel()->text(),
                  "当前配置: POR1 | 变量数: 0 | 录制时长: 1000ms | 采样周期: 1000μs | 存储模式: RAM");
        EXPECT_EQ(dock->periodCombo()->currentText(), "1000 μs");
        EXPECT_EQ(dock->durationCombo()->currentText(), "1000 ms");
    };
    showsPor1();
    QStandardItem* por1 = configNode("Motor", "Power-on Recorder配置", "POR1");
    ASSERT_NE(por1, nullptr);
    EXPECT_EQ(storedActive("Motor", "activePoweronRecorderConfigId"), por1->data(ItemRole::Id).toString());
    EXPECT_TRUE(markedActive(por1));
    EXPECT_FALSE(markedActive(configNode("Motor", "Power-on Recorder配置", "POR2")));

    const int boxes = driver.shown.size();
    treeMenu(configNode("Motor", "Power-on Recorder配置", "POR2"), "编辑配置",
             [](ConfigDetailDialog* dialog) { choose(dialog, "5000 μs"); });
    EXPECT_EQ(boxesSince(boxes), QStringList());
    showsPor1();

    select("Other");
    EXPECT_EQ(dock->configLabel()->text(), kNoPoweronConfig);
    EXPECT_EQ(dock->periodCombo()->currentText(), "500 μs");
    EXPECT_EQ(dock->durationCombo()->currentText(), "200 ms");
    EXPECT_EQ(dock->variableList()->count(), 0);
    EXPECT_FALSE(dock->prepareButton()->isEnabled());
    EXPECT_EQ(storedActive("Other", "activePoweronRecorderConfigId"), "");
    select("Motor");
    showsPor1();

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
    dock = window->poweronRecorderWindow();
    showsPor1();
    EXPECT_TRUE(markedActive(configNode("Motor", "Power-on Recorder配置", "POR1")));
}

// Recorder chosen on the tool bar's switch: the workspace keeps it, and the
// window started again on that workspace shows and uses Recorder.
TEST_F(ActiveConfigurations, TheWaveformModeComesBackAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Motor"}));
    window->modeSwitchWidget()->recorderButton()->click();
    ASSERT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Recorder);
    ASSERT_EQ(readJson(workspaceFile()).value("lastWaveformMode").toString(), "Recorder");

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(log.contains("[Workspace] Loaded last waveform mode: Recorder"));
    EXPECT_TRUE(testsupport::waitFor([] { return ModeManager::instance()->getModeState().mode == WaveformMode::Recorder; }))
        << "the view came back in Scope mode";
    EXPECT_TRUE(window->modeSwitchWidget()->recorderButton()->isChecked());
    EXPECT_FALSE(window->modeSwitchWidget()->scopeButton()->isChecked());
    EXPECT_TRUE(window->dock(MainWindow::DockId::Recorder)->isVisible());
}

// "编辑配置" on the active Recorder configuration: the dock shows its new
// name and values at once and no box asks to activate it again; "重命名"
// likewise. An edit in another project leaves the dock on its project.
TEST_F(ActiveConfigurations, AnEditedActiveRecorderConfigurationIsShownAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Motor", "Other"}));
    RecorderWindow* dock = window->recorderWindow();
    treeMenu(typeNode("Motor", "Recorder配置"), "新建配置", [](ConfigDetailDialog* dialog) { name(dialog, "R1"); });
    treeMenu(configNode("Motor", "Recorder配置", "R1"), "激活配置");
    ASSERT_EQ(dock->configNameLabel()->text(), "R1");
    ASSERT_EQ(dock->bufferLabel()->text(), "缓冲时长: 100ms");

    const int boxes = driver.shown.size();
    treeMenu(configNode("Motor", "Recorder配置", "R1"), "编辑配置", [](ConfigDetailDialog* dialog) {
        name(dialog, "R1 fast");
        for (QSpinBox* spin : dialog->findChildren<QSpinBox*>())
            if (spin->suffix() == " ms" && spin->value() == 100) spin->setValue(250);
    });
    EXPECT_EQ(boxesSince(boxes), QStringList()) << "a box after the edit";
    EXPECT_EQ(dock->configNameLabel()->text(), "R1 fast");
    EXPECT_EQ(dock->bufferLabel()->text(), "缓冲时长: 250ms");

    QStandardItem* node = configNode("Motor", "Recorder配置", "R1 fast");
    ASSERT_NE(node, nullptr);
    treeMenu(node, "重命名");
    auto* editor = explorer()->treeView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("R1 slow");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(testsupport::waitFor([&] { return dock->configNameLabel()->text() == "R1 slow"; }))
        << dock->configNameLabel()->text().toStdString();

    treeMenu(typeNode("Other", "Recorder配置"), "新建配置", [](ConfigDetailDialog* dialog) { name(dialog, "Elsewhere"); });
    treeMenu(configNode("Other", "Recorder配置", "Elsewhere"), "编辑配置", [](ConfigDetailDialog* dialog) {
        for (QSpinBox* spin : dialog->findChildren<QSpinBox*>())
            if (spin->suffix() == " ms" && spin->value() == 100) spin->setValue(400);
    });
    EXPECT_EQ(dock->projectName(), "Motor");
    EXPECT_EQ(dock->configNameLabel()->text(), "R1 slow");
    EXPECT_EQ(dock->bufferLabel()->text(), "缓冲时长: 250ms");
}

// "默认采样周期" set to 20 ms in the settings dialog (its hint: it is the
// default of new projects): a project made afterwards stores 20 ms as its Scope period, and
// a new Scope configuration of it starts with 20 ms, as its default
// parameters say. A project made before keeps its own.
TEST_F(ActiveConfigurations, TheDefaultSamplePeriodIsANewProjectsOwn)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Before"}));
    driver.onDialog<SettingsDialog>([](SettingsDialog* dialog) {
        dialog->samplePeriodBox()->setValue(20);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") button->click();
    });
    menuEntry("工具(&T)", "设置(&S)");
    ASSERT_TRUE(driver.idle());
    ASSERT_NO_FATAL_FAILURE(newProject("Fresh"));
    const auto storedPeriod = [](const QString& project) {
        return storedAcquisition(project).value("scopeConfig").toObject().value("refreshRate").toInt();
    };
    EXPECT_EQ(storedPeriod("Fresh"), 20);
    EXPECT_EQ(storedPeriod("Before"), 10);

    int shown = 0;
    treeMenu(typeNode("Fresh", "Scope配置"), "新建配置", [&shown](ConfigDetailDialog* dialog) {
        for (QSpinBox* spin : dialog->findChildren<QSpinBox*>())
            if (spin->suffix() == " ms" && spin->maximum() == 100) shown = spin->value();
    });
    EXPECT_EQ(shown, 20) << "the new configuration's refresh period";
    const QJsonArray instances = storedAcquisition("Fresh").value("scopeConfigInstances").toArray();
    ASSERT_EQ(instances.size(), 1);
    EXPECT_EQ(instances[0].toObject().value("refreshRate").toInt(), 20);

    driver.chooseMenu("查看默认配置参数");
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer(), typeNode("Fresh", "Scope配置"));
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "Scope 默认配置参数|刷新频率: 20ms\n时间窗口: 10s\n同步刷新: 启用");
}

} // namespace

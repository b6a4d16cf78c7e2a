// The workbench's main job end to end, offscreen, in the real main window
// against the simulated target over a pseudo-terminal: a new workspace and
// project, the simulator's ELF file opened from the tool bar, variables into
// the project and the watch list, connecting, DAQ with the values the target
// serves, stopping, a calibration value written from the watch list and read
// back from the target, saving as .xcpdata and as MDF4, closing, and a new
// window on the same workspace that brings everything back.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/SaveDataDialog.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeWidgetItem>

using targettest::WindowOnTarget;

namespace {

struct Expected {
    const char* path;
    double value;
};
// Constants of the firmware; its control loop never changes them.
const Expected kMeasured[] = {{"g_testS16", -1234}, {"g_testFloat", -1.5}, {"g_testU32", 3735928559.0}};
const QString kCalibrated = QStringLiteral("g_testS32");
constexpr double kCalibratedBefore = -123456;
constexpr double kCalibratedAfter = -4321;
constexpr int kCycles = 25;

QStandardItem* elfVariable(QStandardItem* elfItem, const QString& name)
{
    for (int row = 0; elfItem && row < elfItem->rowCount(); ++row) {
        QStandardItem* item = elfItem->child(row);
        if (item->data(ItemRole::Path).toString() == name || item->text() == name ||
            item->text().startsWith(name + QLatin1Char(' ')))
            return item;
    }
    return nullptr;
}

QStandardItem* projectVariable(ResourceExplorer* explorer, const QString& project, const QString& path)
{
    QStandardItem* root = targettest::childNamed(explorer->findProjectItem(project), QStringLiteral("变量引用"));
    for (int group = 0; root && group < root->rowCount(); ++group)
        for (int row = 0; row < root->child(group)->rowCount(); ++row)
            if (root->child(group)->child(row)->data(ItemRole::Path).toString() == path)
                return root->child(group)->child(row);
    return nullptr;
}

// Every sample of the channel has this value.
bool allSamplesAre(const ChannelSamples* samples, double value)
{
    if (!samples || samples->size() == 0) return false;
    for (int i = 0; i < samples->size(); ++i)
        if (samples->value(i) != value) return false;
    return true;
}

class CoreLoop : public WindowOnTarget {
protected:
    // Saves what the view shows under that name and format; the data set's id.
    QString saveShownData(const QString& name, int formatIndex)
    {
        QSignalSpy saved(window->waveformWidget(), &WaveformWidget::dataSetSaved);
        driver.onDialog<SaveDataDialog>([name, formatIndex](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->formatCombo()->setCurrentIndex(formatIndex);
            dialog->okButton()->click();
        });
        emit window->waveformWidget()->saveDataRequested();
        EXPECT_EQ(saved.count(), 1);
        return saved.isEmpty() ? QString() : saved.first().at(2).toString();
    }

    // Shows the project's data set as the main waveform; waits for its work state.
    void showDataSet(const QString& id)
    {
        log.clear();
        window->waveformWidget()->onLoadDataRequested(QStringLiteral("Motor"), id, QString());
        ASSERT_EQ(window->waveformWidget()->getCurrentMainDataId(), id);
    }
};

TEST_F(CoreLoop, FromANewWorkspaceToARestartedWindow)
{
    openWindow();
    WaveformWidget* view = window->waveformWidget();
    ProjectManager* projects = ProjectManager::instance();

    // A workspace and a project, through the window's commands.
    const QString workspaceFile = path("work/loop/loop.workspace");
    QDir().mkpath(path("work"));
    driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
        dialog->nameEdit()->setText("loop");
        dialog->dirEdit()->setText(path("work"));
        dialog->okButton()->click();
    });
    driver.answerBox(QMessageBox::Ok); // created
    window->onNewWorkspace();
    ASSERT_EQ(projects->currentWorkspacePath(), workspaceFile);
    QDir().mkpath(path("work/loop/Motor"));
    driver.onDialog<CreateDialog>([this](CreateDialog* dialog) {
        dialog->nameEdit()->setText("Motor");
        dialog->pathEdit()->setText(path("work/loop/Motor"));
        dialog->okButton()->click();
    });
    toolBar("新建工程");
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    EXPECT_EQ(window->projectComboBox()->currentText(), "Motor");

    // The simulator's ELF file from the tool bar, then variables into the
    // project and two of them into the watch list from their menu.
    QStringList shown;
    for (const Expected& e : kMeasured) shown << e.path;
    shown << kCalibrated;
    projects->setElfVariableOrder(elfPath, shown);
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    toolBar("打开ELF");
    QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
    ASSERT_NE(elfItem, nullptr);
    EXPECT_TRUE(log.contains("已打开ELF文件: " + elfPath));
    // The opened file is recorded in the project with its side file's build id.
    ASSERT_EQ(projects->currentProject()->elfFileReferences().size(), 1);
    const QString buildId = projects->currentProject()->elfFileReferences()[0].buildId;
    EXPECT_FALSE(buildId.isEmpty());
    for (const QString& name : shown) ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(elfItem, name))) << name.toStdString();
    for (const QString& name : {QStringLiteral("g_testS16"), kCalibrated}) {
        driver.chooseMenu("添加到Watch");
        testsupport::rightClickNode(explorer(), projectVariable(explorer(), "Motor", name));
        ASSERT_TRUE(driver.idle());
    }
    ASSERT_EQ(window->watchWindow()->variableCount(), 2);

    // Connect through the tool bar with the device of the tree.
    addSimulatorDevice();
    connectThroughToolBar();
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "connected");
    // The connection's build-id check finds the firmware the ELF file belongs to.
    EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId] host 与设备 build-id 匹配: " + buildId); }));

    // DAQ: the view's arrays fill with the values the target serves.
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const ChannelSamples* s = view->channelSamples(kMeasured[2].path);
            return s && s->size() >= kCycles;
        },
        20000))
        << "no DAQ data in the view";
    ASSERT_TRUE(testsupport::waitFor([&] { return window->daqStatusLabel()->property("status") == "running"; }));
    for (const Expected& e : kMeasured) EXPECT_TRUE(allSamplesAre(view->channelSamples(e.path), e.value)) << e.path;
    EXPECT_TRUE(allSamplesAre(view->channelSamples(kCalibrated), kCalibratedBefore));
    const QMap<QString, QVector<double>> times = view->getTimeData();
    for (const Expected& e : kMeasured) EXPECT_GE(times.value(e.path).size(), kCycles) << e.path;

    // A Scope configuration chosen while DAQ runs asks about the unsaved
    // samples before anything stops: after Cancel DAQ still runs.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(projects->currentProject());
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    driver.answerBox(QMessageBox::Cancel);
    window->onScopeConfigActivated("Motor", scope->id);
    EXPECT_TRUE(projects->xcpMasterWrapper()->isDaqRunning());
    EXPECT_TRUE(view->isAcquiring());
    EXPECT_TRUE(configs->activeConfigInstanceId(AcquisitionMode::Scope).isEmpty());

    // Stop, then save the measurement in both formats.
    toolBar("停止DAQ");
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ已停止"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !projects->currentProject()->isVarListHeldByLibrary(); }, 10000));
    EXPECT_FALSE(view->isAcquiring());
    // A calibration value typed into the watch list and written (the watch
    // list writes only while no DAQ runs): the target holds it.
    QSignalSpy processed(window->watchWindow()->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    window->watchWindow()->findRow(kCalibrated)->setText(3, QString::number(kCalibratedAfter));
    QMetaObject::invokeMethod(window->watchWindow(), "onSyncWriteClicked");
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 1; }, 10000));
    EXPECT_EQ(processed.first().at(0).toInt(), 1);
    EXPECT_EQ(processed.first().at(1).toInt(), 0);
    EXPECT_EQ(peek(kCalibrated, 4), "1fefffff") << "-4321, little-endian";

    const int held = view->channelSamples(kMeasured[0].path)->size();
    const QString xcpdataId = saveShownData("run1", 0);
    const QString mdfId = saveShownData("run1_mdf", 1);
    ASSERT_FALSE(xcpdataId.isEmpty());
    ASSERT_FALSE(mdfId.isEmpty());
    const QString dataDir = path("work/loop/Motor/Data");
    EXPECT_TRUE(QFileInfo::exists(dataDir + "/run1.xcpdata"));
    EXPECT_TRUE(QFileInfo::exists(dataDir + "/run1_mdf.mf4"));

    // The stored data set shown, zoomed into and restyled; then a layout
    // change, and the window closes.
    showDataSet(xcpdataId);
    ASSERT_EQ(view->channelSamples(kMeasured[0].path)->size(), held) << "every sample was saved";
    const double first = view->channelSamples(kMeasured[0].path)->firstTime();
    const double last = view->channelSamples(kMeasured[0].path)->time(held - 1);
    const TKelPlotRange zoom{first + (last - first) / 4, first + (last - first) / 2};
    view->getPlotView()->setXRange(zoom);
    view->getPlotView()->setYRange(TKelPlotRange{-2000, 0}, 0);
    view->setWaveformStyle(kMeasured[1].path, Qt::DashLine);
    window->resize(1300, 850);
    window->dock(MainWindow::DockId::ResourceExplorer)->hide();
    ASSERT_TRUE(window->close());
    EXPECT_FALSE(projects->xcpMasterWrapper()->isConnected()) << "closing releases the link";
    const QString stateFile = WorkStateManager::instance()->getWorkStateFilePath();
    {
        WorkStateManager fromFile(stateFile);
        const ProjectWorkState saved = fromFile.loadProjectWorkState("Motor");
        EXPECT_EQ(saved.dataId, xcpdataId);
        EXPECT_DOUBLE_EQ(saved.mainXMin, zoom.lower);
        EXPECT_EQ(saved.waveformStyles.value(kMeasured[1].path).lineStyle, Qt::DashLine);
    }

    // A new program: nothing of the old one but its files and settings.
    window.reset();
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    XcpModeManager::instance()->reset();
    openWindow(workspaceFile);
    projects = ProjectManager::instance();
    view = window->waveformWidget();
    log.clear();
    window->loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    EXPECT_EQ(window->projectComboBox()->currentText(), "Motor");
    EXPECT_EQ(window->size(), QSize(1300, 850));
    EXPECT_FALSE(window->dock(MainWindow::DockId::ResourceExplorer)->isVisible());
    QStringList variables;
    for (const QVariantMap& v : explorer()->getProjectVariables("Motor")) variables << v.value("path").toString();
    variables.sort();
    shown.sort();
    EXPECT_EQ(variables, shown);
    ASSERT_EQ(window->watchWindow()->variableCount(), 2);
    EXPECT_EQ(window->watchWindow()->projectName(), "Motor");
    QStringList watched{window->watchWindow()->getVariableName(0), window->watchWindow()->getVariableName(1)};
    watched.sort();
    EXPECT_EQ(watched, (QStringList{"g_testS16", kCalibrated}));

    // The saved data set comes back with its values, its view and its styles.
    showDataSet(xcpdataId);
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] Restored waveform range for project: Motor"); }));
    EXPECT_DOUBLE_EQ(view->getXAxisRange().lower, zoom.lower);
    EXPECT_DOUBLE_EQ(view->getXAxisRange().upper, zoom.upper);
    EXPECT_EQ(view->getWaveformStyle(kMeasured[1].path).lineStyle, Qt::DashLine);
    for (const QString& id : {xcpdataId, mdfId}) {
        SCOPED_TRACE(id.toStdString());
        showDataSet(id);
        for (const Expected& e : kMeasured) {
            EXPECT_TRUE(allSamplesAre(view->channelSamples(e.path), e.value)) << e.path;
            EXPECT_EQ(view->channelSamples(e.path)->size(), held) << e.path;
        }
        EXPECT_TRUE(allSamplesAre(view->channelSamples(kCalibrated), kCalibratedBefore)) << "measured before the write";
    }

    // The device comes back with the workspace: connecting needs nothing more.
    connectThroughToolBar();
}

} // namespace

// The core loop from the main window, as far as the window carries it: its
// resource explorer adds the simulated target (typed pseudo-terminal path)
// as the first device, the window's activation wiring connects it, DAQ of
// the simulator's own variables runs through the project manager (the
// window's DAQ commands come later), and a second device added and removed
// in the window's tree leaves the link and the DAQ alone.
#include "ExplorerTestSupport.h"

#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "data/DataPacket.h"
#include "data/DataService.h"
#include "explorer/DraggableTreeView.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QSettings>
#include <QTemporaryDir>

using namespace explorertest;

namespace {

class MainWindowDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        m_savedHome = freshProgramState(dir.filePath("home"));
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(sim.start());
        elfPath = dir.filePath("fw/firmware.elf");
        ASSERT_TRUE(copyOver(simulatorElf(), elfPath));
    }
    void TearDown() override
    {
        DataService::instance()->unsubscribeData(&sink);
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        sim.stop();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
        qputenv("HOME", m_savedHome);
    }

    ResourceExplorer* explorer() const { return window->resourceExplorer(); }
    void rightClick(QStandardItem* item) { rightClickNode(explorer(), item); }
    QStandardItem* child(QStandardItem* parent, const QString& text) const
    {
        for (int row = 0; parent && row < parent->rowCount(); ++row)
            if (parent->child(row)->text() == text) return parent->child(row);
        return nullptr;
    }
    bool packetsArrive(int more)
    {
        const int target = sink.packets.size() + more;
        return testsupport::waitFor([&] { return sink.packets.size() >= target; }, 20000);
    }

    QTemporaryDir dir;
    QString elfPath;
    TargetSimProcess sim;
    PacketCounter sink;
    ModalDriver driver;
    std::unique_ptr<MainWindow> window;

private:
    QByteArray m_savedHome;
};

TEST_F(MainWindowDeviceTest, TheFirstDeviceAddedInTheWindowIsConnectedAndDaqRunsPastAnotherDevice)
{
    window = std::make_unique<MainWindow>(false, QString());
    window->show();
    ProjectManager* manager = ProjectManager::instance();
    ASSERT_TRUE(manager->newWorkspace("Bench", dir.filePath("ws/Bench.workspace")));
    explorer()->createProject("Motor", dir.filePath("ws/Motor"));
    Project* project = manager->getProject("Motor");
    ASSERT_NE(project, nullptr);
    // The window's project selector takes the new project and makes it current.
    ASSERT_EQ(manager->currentProjectName(), "Motor");
    explorer()->setSelectedProject("Motor");
    manager->setElfVariableOrder(elfPath, {"g_testS16", "g_testFloat"});
    explorer()->openElfFile(elfPath);
    QStandardItem* file = explorer()->findElfFileItem(elfPath);
    explorer()->loadElfFileForItem(file);
    for (const char* name : {"g_testS16", "g_testFloat"}) ASSERT_TRUE(explorer()->addVariableToProject(child(file, name)));
    ASSERT_EQ(project->variables().size(), 2);

    // Added in the window's tree: active at once, and the window connects it.
    QStandardItem* devices = explorer()->targetMachineRootItem();
    driver.chooseMenu("添加串口设备");
    driver.expect(fillDeviceDialog({"Sim", sim.devicePath(), QString()}));
    rightClick(devices);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(explorer()->getActiveDeviceName(), "Sim");
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return explorer()->findSerialDeviceItem("Sim")->data(ItemRole::SuperVar).toBool(); }, 2000));
    EXPECT_EQ(manager->currentWorkspace()->activeDeviceName(), "Sim");

    DataService::instance()->subscribeBatchData("Motor", &sink, SLOT(onBatchDataReceived(DataPacket)));
    ASSERT_TRUE(manager->startProjectDaq("Motor", &sink));
    ASSERT_TRUE(packetsArrive(10)) << "no DAQ data";
    EXPECT_DOUBLE_EQ(sink.packets.last().points.value(0).value, -1234);

    // A second device beside the active one: added and removed, the link stays.
    driver.chooseMenu("添加串口设备");
    driver.expect(fillDeviceDialog({"Spare", "/dev/ttyUSB9", "9600"}));
    rightClick(devices);
    EXPECT_EQ(explorer()->getActiveDeviceName(), "Sim");
    driver.chooseMenu("移除");
    rightClick(explorer()->findSerialDeviceItem("Spare"));
    EXPECT_EQ(explorer()->findSerialDeviceItem("Spare"), nullptr);
    EXPECT_TRUE(packetsArrive(20)) << "DAQ stopped";
    EXPECT_TRUE(manager->isSerialDeviceConnected("Sim"));
    EXPECT_TRUE(manager->xcpMasterWrapper()->isDaqRunning());

    ASSERT_TRUE(manager->stopProjectDaq("Motor"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !project->isVarListHeldByLibrary(); }, 10000));
}

} // namespace


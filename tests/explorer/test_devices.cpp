// Serial device nodes on a real temporary workspace: the road from adding a
// device to a running DAQ against the simulated target over a pseudo-terminal
// (typed port path), a second device activated and removed while DAQ runs,
// the devices in the workspace file after a reopen, and the rules of adding,
// editing, activating, removing and loading devices.
#include "ExplorerTestSupport.h"

#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "data/DataPacket.h"
#include "data/DataService.h"
#include "explorer/DeviceConfigBytes.h"
#include "explorer/NodeTypeHelper.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QAction>
#include <QDataStream>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>

// Drives the explorer's device tree through its own menus and dialogs and checks the effect on the
// tree items, the signals, the project manager and the workspace file. The shared fixture queues
// scripted answers first and then right-clicks an item, which sets the menu and dialog going. One
// group of tests connects to a running simulator and counts DAQ packets; the others only store
// device records, so their port paths need not exist. ProjectManager, DataService and
// XcpModeManager are process-wide singletons, so set-up and tear-down have to leave them clear for
// the next test.
Q_DECLARE_METATYPE(SerialDeviceConfig)

using namespace explorertest;

namespace {

const char* const ACTIVE_ICON = ":/res/device_active.png";
const char* const DEVICE_ICON = ":/res/device.png";

// Helpers that find devices by name on each call instead of keeping item pointers, because the
// tests remove devices and restart the explorer.
class DeviceFixture : public ExplorerFixture {
protected:
    QStandardItem* devicesRoot() const { return explorer->targetMachineRootItem(); }
    QStandardItem* device(const QString& name) const { return explorer->findSerialDeviceItem(name); }
    // A device that does not exist also reads as inactive, so a test that needs the item to be
    // there checks device() as well.
    bool isActive(const QString& name) const { return device(name) && device(name)->data(ItemRole::ActiveDevice).toBool(); }
    // The device must exist, since the item is used without a check. The variant is invalid until
    // a connection state has been written to the item, which lets a test tell "never reported"
    // from "reported false".
    QVariant connectedFlag(const QString& name) const { return device(name)->data(ItemRole::SuperVar); }

    // Adds a device through the menu and the dialog; `more` queues the
    // answers to what follows the dialog (a warning).
    void addDevice(const DeviceEntry& entry, QStringList* ports = nullptr, const std::function<void()>& more = {})
    {
        // The order follows what the user would see: menu entry, dialog, then any box raised by
        // the dialog's outcome. All of it must be queued before the right-click, which is what
        // opens the menu.
        driver->chooseMenu("添加串口设备");
        driver->expect(fillDeviceDialog(entry, nullptr, ports));
        if (more) more();
        rightClick(devicesRoot());
    }
    // A null QString in the entry leaves that dialog field as it was: {"Bench", QString(),
    // "57600"} changes the baud rate and keeps the port.
    void editDevice(const QString& name, const DeviceEntry& entry, QStringList* ports = nullptr,
                    const std::function<void()>& more = {})
    {
        driver->chooseMenu("编辑");
        driver->expect(fillDeviceDialog(entry, nullptr, ports));
        if (more) more();
        rightClick(device(name));
    }
    void deviceMenu(const QString& name, const QString& entry)
    {
        driver->chooseMenu(entry);
        rightClick(device(name));
    }
    // Opens a device's menu and notes which entries are enabled.
    QStringList enabledEntries(const QString& name)
    {
        // Filled by reference from the scripted answer while rightClick() runs, so the list is
        // complete only after that call. The answer closes the menu without choosing an entry, so
        // looking at a menu changes nothing.
        QStringList enabled;
        driver->expect([&enabled](QWidget* window) {
            auto* menu = qobject_cast<QMenu*>(window);
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isEnabled()) enabled << action->text();
            menu->close();
        });
        rightClick(device(name));
        return enabled;
    }
};

// ---- the road to a running DAQ ------------------------------------------------------------------

class DeviceLoopTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        // A failed ASSERT in the base SetUp() leaves only that function, so the failure has to be
        // asked for here before the explorer is used.
        if (HasFatalFailure()) return;
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(copyOver(simulatorElf(), elfPath));
        newWorkspace();
        ASSERT_NE(makeProject("Motor"), nullptr);
        // The project is selected in both places: the manager and the explorer are told
        // separately.
        ASSERT_TRUE(ProjectManager::instance()->setCurrentProject("Motor"));
        explorer->setSelectedProject("Motor");
        QStandardItem* file = loadElf(elfPath, {"g_testS16", "g_testFloat"});
        ASSERT_NE(file, nullptr);
        addThroughMenu(child(file, "g_testS16"), "添加到工程");
        addThroughMenu(child(file, "g_testFloat"), "添加到工程");
        ASSERT_EQ(ProjectManager::instance()->getProject("Motor")->variables().size(), 2);
        // The sink subscribes before DAQ can be started, so the first packets are counted too.
        DataService::instance()->subscribeBatchData("Motor", &sink, SLOT(onBatchDataReceived(DataPacket)));
        // The main window's part: DAQ requests of the tree go to the project manager.
        QObject::connect(explorer.get(), &ResourceExplorer::startDaqRequested, &sink,
                [this](const QString& name) { daqStarted = ProjectManager::instance()->startProjectDaq(name, &sink); });
        // The sink is the context object of both connections, so they end when it is destroyed.
        // Start and stop are wired separately; without this one the stop entry of the project menu
        // would reach nobody here.
        QObject::connect(explorer.get(), &ResourceExplorer::stopDaqRequested, &sink,
                [](const QString& name) { ProjectManager::instance()->stopProjectDaq(name); });
    }
    void TearDown() override
    {
        // The sink leaves the data service before the rest is taken down, so no packet is
        // delivered to it during tear-down. The simulator stops only after the explorer fixture is
        // gone, which keeps the far end of a link that is still open.
        DataService::instance()->unsubscribeData(&sink);
        ExplorerFixture::TearDown();
        sim.stop();
        XcpModeManager::instance()->reset();
    }
    bool packetsArrive(int more)
    {
        // The target counts from the packets already held: with 12 received and more = 20 it waits
        // for 32. Old packets therefore cannot pass for a DAQ that is still running.
        const int target = sink.packets.size() + more;
        return testsupport::waitFor([&] { return sink.packets.size() >= target; }, 20000);
    }

    TargetSimProcess sim;
    PacketCounter sink;
    // Holds the result of startProjectDaq(), which a signal handler cannot return to the test.
    bool daqStarted = false;
};

TEST_F(DeviceLoopTest, AddActivateConnectStartDaqAndRemoveAnotherDeviceWhileItRuns)
{
    ProjectManager* manager = ProjectManager::instance();
    // Must come before the spy is built: QSignalSpy looks up the argument types in its constructor
    // and needs this one registered to record the second argument.
    qRegisterMetaType<SerialDeviceConfig>();
    QSignalSpy activated(explorer.get(), &ResourceExplorer::activeDeviceChanged);

    // The pseudo-terminal is not listed by the port scan: its path is typed.
    QStringList offered;
    addDevice({"Sim", sim.devicePath(), "115200"}, &offered);
    // The entries are joined so that this is a substring search; it would also find the path
    // inside an entry with text added to it, which a search for whole entries would miss.
    EXPECT_FALSE(offered.join("|").contains(sim.devicePath()));
    ASSERT_NE(device("Sim"), nullptr);
    ASSERT_EQ(activated.size(), 1) << "the first device becomes the active one";
    EXPECT_EQ(activated.at(0).at(0).toString(), "Sim");
    EXPECT_EQ(activated.at(0).at(1).value<SerialDeviceConfig>().port, sim.devicePath());
    EXPECT_TRUE(isActive("Sim"));
    // 75 is QFont::Bold on the weight scale of Qt 5.
    EXPECT_EQ(device("Sim")->font().weight(), 75);
    // QIcon has no equality operator. Copies of one icon share a cache key, so the comparison
    // relies on resourceIcon() handing out the same icon for the same path each time.
    EXPECT_EQ(device("Sim")->icon().cacheKey(), NodeTypeHelper::resourceIcon(ACTIVE_ICON).cacheKey());
    EXPECT_EQ(explorer->getActiveDeviceConfig().value("port").toString(), sim.devicePath());
    EXPECT_EQ(manager->currentWorkspace()->activeDeviceName(), "Sim");

    deviceMenu("Sim", "连接");
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000));
    // The manager's state and the flag on the tree item are two things; the item is given its own
    // short wait to follow the manager.
    EXPECT_TRUE(testsupport::waitFor([&] { return connectedFlag("Sim").toBool(); }, 2000));

    // DAQ of the project's variables, as the project menu asks for it.
    driver->chooseMenu("开始DAQ采集");
    rightClick(projectNode("Motor"));
    // The request is handled directly within the right-click, so the result is already there
    // without a wait.
    ASSERT_TRUE(daqStarted);
    ASSERT_TRUE(packetsArrive(10)) << "no DAQ data";
    // This refers into the sink's list, which grows with further packets. Take the reference again
    // after any later wait.
    const DataPacket& packet = sink.packets.last();
    // One point for each project variable, in the order they were added in SetUp(): g_testS16
    // first, then g_testFloat.
    ASSERT_EQ(packet.points.size(), 2);
    EXPECT_EQ(packet.points[0].name, "g_testS16");
    EXPECT_DOUBLE_EQ(packet.points[0].value, -1234);

    // A second device, activated and then removed: the link it never held
    // (and the DAQ on it) goes on.
    addDevice({"Spare", "/dev/ttyUSB9", "9600"});
    // Activation on adding depends on whether a device is active at that moment, so the count
    // stays at the one signal sent for "Sim".
    EXPECT_EQ(activated.size(), 1) << "a device added beside an active one is not activated";
    EXPECT_TRUE(isActive("Sim"));
    deviceMenu("Spare", "激活");
    ASSERT_EQ(activated.size(), 2);
    EXPECT_EQ(activated.at(1).at(0).toString(), "Spare");
    EXPECT_FALSE(isActive("Sim"));
    EXPECT_EQ(device("Sim")->icon().cacheKey(), NodeTypeHelper::resourceIcon(DEVICE_ICON).cacheKey());
    EXPECT_TRUE(connectedFlag("Sim").toBool()) << "activating is not connecting";
    deviceMenu("Spare", "移除");
    EXPECT_EQ(device("Spare"), nullptr);
    // Removing the active device promotes no other. The active item is null and the stored name
    // empty, yet the configuration getter below still answers with the first device in the list,
    // so the two must not be taken for the same thing.
    EXPECT_EQ(explorer->getActiveDeviceItem(), nullptr);
    EXPECT_EQ(activated.size(), 2) << "removing sends nothing";
    EXPECT_TRUE(manager->isSerialDeviceConnected("Sim"));
    EXPECT_TRUE(connectedFlag("Sim").toBool());
    EXPECT_TRUE(packetsArrive(20)) << "DAQ stopped with the removal of another device";
    EXPECT_TRUE(manager->xcpMasterWrapper()->isDaqRunning());
    EXPECT_TRUE(manager->currentWorkspace()->activeDeviceName().isEmpty());
    EXPECT_EQ(explorer->getActiveDeviceConfig().value("name").toString(), "Sim") << "the first device stands in";

    // The device that holds the link: stopping, disconnecting, and removing it
    // while connected closes its link.
    driver->chooseMenu("停止DAQ采集");
    rightClick(projectNode("Motor"));
    // "Sim" still holds its link here, but no device has been active since "Spare" was removed. It
    // has to be activated again before it can be disconnected.
    EXPECT_FALSE(enabledEntries("Sim").contains("断开")) << "only the active device connects and disconnects";
    deviceMenu("Sim", "激活");
    EXPECT_TRUE(enabledEntries("Sim").contains("断开"));
    deviceMenu("Sim", "断开");
    EXPECT_FALSE(manager->isSerialDeviceConnected("Sim"));
    EXPECT_FALSE(connectedFlag("Sim").toBool());
    deviceMenu("Sim", "连接");
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000));
    // Reconnected just above so that the removal meets an open link; the manager must report it
    // closed without a separate disconnect.
    deviceMenu("Sim", "移除");
    EXPECT_FALSE(manager->isSerialDeviceConnected("Sim"));
    EXPECT_TRUE(manager->currentWorkspace()->targetMachineConfigs().isEmpty());
}

// ---- the workspace store ---------------------------------------------------------------------------

class DeviceStoreTest : public DeviceFixture {};

TEST_F(DeviceStoreTest, DevicesTheirUsesLastUseAndTheActiveOneSurviveAReopen)
{
    newWorkspace();
    // The null baud rate keeps the dialog's own value, which the stored text below shows as
    // 115200. The 5 is a usage value other than the default 7, so that a lost value would show.
    addDevice({"Sim", "/dev/pts/99", QString(), 5});
    addDevice({"Bench", "/dev/ttyUSB0", "9600"});
    deviceMenu("Bench", "激活");
    // A component that used the device stamps its last use.
    SerialDeviceConfig used = explorer->getActiveSerialDeviceConfig();
    EXPECT_EQ(used.name, "Bench");
    // The bytes on the item start with the port and hold no name, so the name is passed in beside
    // them. The record is decoded, changed and encoded back as a whole, which keeps its other
    // fields.
    SerialDeviceConfig sim = DeviceConfigBytes::decode(device("Sim")->data(ItemRole::DeviceConfig).toByteArray(), "Sim");
    sim.lastUsedFor = "固件下载";
    device("Sim")->setData(DeviceConfigBytes::encode(sim), ItemRole::DeviceConfig);
    // Two steps, in this order: the tree's records go into the workspace object, then the
    // workspace is written to its file. Saving the workspace first would miss the new last use.
    explorer->saveTargetMachineConfigs();
    ASSERT_TRUE(ProjectManager::instance()->saveWorkspace());

    QString error;
    // Python reads the file independently of the program's own loader, and w['...'] fails on a
    // missing key, so the key names are checked as well. repr() makes an empty last use visible as
    // ''.
    const QString stored = runPython("import json,sys\n"
                                     "w=json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                     "print(w['activeDeviceName'])\n"
                                     "for d in w['devices']: print(d['name'], d['port'], d['baudRate'], d['usageFlags'], "
                                     "repr(d['lastUsedFor']))\n",
                                     {workspaceFile}, &error);
    EXPECT_EQ(stored, "Bench\nSim /dev/pts/99 115200 5 '固件下载'\nBench /dev/ttyUSB0 9600 7 ''\n") << error.toStdString();

    restart();
    ASSERT_EQ(explorer->getDeviceList().size(), 2);
    const QVariantMap first = explorer->getDeviceList().at(0);
    EXPECT_EQ(first.value("name").toString(), "Sim");
    EXPECT_EQ(first.value("usageFlags").toInt(), 5);
    EXPECT_EQ(first.value("lastUsedFor").toString(), "固件下载");
    EXPECT_EQ(explorer->getActiveDeviceName(), "Bench");
    EXPECT_EQ(explorer->getActiveSerialDeviceConfig().baudRate, 9600);
    EXPECT_EQ(explorer->getActiveSerialDeviceConfig().usageFlags, 7);

    // A workspace file of an older version, without the two keys: all uses, no last use.
    ASSERT_FALSE(runPython("import json,sys\n"
                           "w=json.load(open(sys.argv[1], encoding='utf-8'))\n"
                           "for d in w['devices']: d.pop('usageFlags'); d.pop('lastUsedFor')\n"
                           "json.dump(w, open(sys.argv[1], 'w', encoding='utf-8'))\n"
                           "print('ok')\n",
                           {workspaceFile}, &error)
                     .isEmpty())
        << error.toStdString();
    restart();
    ASSERT_EQ(explorer->getDeviceList().size(), 2);
    // This is "Sim", which was stored with 5, so the 7 can only come from the default for a
    // missing key.
    EXPECT_EQ(explorer->getDeviceList().at(0).value("usageFlags").toInt(), 7);
    EXPECT_EQ(explorer->getDeviceList().at(0).value("lastUsedFor").toString(), "");
    EXPECT_EQ(explorer->getActiveDeviceName(), "Bench");
}

// What the user does to the devices is in the workspace file at once, with
// no save of the workspace: a program killed right after keeps it.
TEST_F(DeviceStoreTest, EveryChangeToTheDevicesIsInTheWorkspaceFileAtOnce)
{
    newWorkspace();
    // Gives the file as "active:name@baud name@baud", for example "Sim:Sim@115200 Bench@9600". Any
    // Python error is appended, so a file that cannot be read fails the comparison and shows why.
    const auto stored = [this] {
        QString error;
        const QString text = runPython("import json,sys\n"
                                       "w=json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                       "print(w.get('activeDeviceName', ''), end=':')\n"
                                       "print(' '.join(d['name'] + '@' + str(d['baudRate']) for d in w.get('devices', [])))\n",
                                       {workspaceFile}, &error);
        return text.trimmed() + error;
    };
    addDevice({"Sim", "/dev/pts/99", "115200"});
    EXPECT_EQ(stored(), "Sim:Sim@115200") << "added, and active as the first device";
    addDevice({"Bench", "/dev/ttyUSB0", "9600"});
    EXPECT_EQ(stored(), "Sim:Sim@115200 Bench@9600") << "a second one added";
    editDevice("Bench", {"Bench", QString(), "57600"});
    EXPECT_EQ(stored(), "Sim:Sim@115200 Bench@57600") << "edited";
    deviceMenu("Bench", "激活");
    EXPECT_EQ(stored(), "Bench:Sim@115200 Bench@57600") << "activated";
    // Removes the inactive device, so the stored active name has to stay "Bench".
    deviceMenu("Sim", "移除");
    EXPECT_EQ(stored(), "Bench:Bench@57600") << "removed";
}

TEST_F(DeviceStoreTest, LoadingPicksTheActiveDeviceQuietly)
{
    newWorkspace();
    Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    qRegisterMetaType<SerialDeviceConfig>();
    QSignalSpy activated(explorer.get(), &ResourceExplorer::activeDeviceChanged);
    LogCapture log;
    struct Case {
        const char* what;
        QString activeName;
        QString wantActive;
    };
    const Case cases[] = {{"a stored name", "B", "B"}, {"a name of no device", "ghost", QString()}, {"no name", "", "A"}};
    for (const Case& c : cases) {
        // The middle record has no name and is skipped with a log message. All three cases load
        // into the same explorer, so getting exactly A and B each time also shows that loading
        // replaces the old items instead of adding to them.
        workspace->setTargetMachineConfigs({{{"name", "A"}, {"port", "/dev/ttyS0"}},
                                            {{"port", "/dev/ttyS1"}},
                                            {{"name", "B"}, {"port", "/dev/ttyS2"}, {"baudRate", 57600}}});
        workspace->setActiveDeviceName(c.activeName);
        explorer->loadTargetMachineConfigs();
        EXPECT_EQ(childTexts(devicesRoot()), QStringList({"A", "B"})) << c.what;
        // An unknown name and an empty one are treated differently: "ghost" leaves no device
        // active, while an empty name picks the first device, "A".
        EXPECT_EQ(explorer->getActiveDeviceName(), c.wantActive) << c.what;
    }
    EXPECT_TRUE(log.contains("Device configuration missing device name"));
    EXPECT_TRUE(activated.isEmpty()) << "loading never signals";
    // Stored without a baud rate: 0, as the file said nothing.
    EXPECT_EQ(explorer->getDeviceList().at(0).value("baudRate").toInt(), 0);
    // "B" is at index 1, not 2, because the nameless record takes no place in the list.
    EXPECT_EQ(explorer->getDeviceList().at(1).value("baudRate").toInt(), 57600);
}

// ---- the rules of the device items ----------------------------------------------------------------

class DeviceRulesTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        newWorkspace();
    }
};

TEST_F(DeviceRulesTest, WithoutDevicesTheRecordIsTheDefault)
{
    // The two getters differ when there is no device: the map is empty, while the record comes
    // filled with usable defaults. Callers of the record tell the case by its null name.
    EXPECT_TRUE(explorer->getActiveDeviceConfig().isEmpty());
    const SerialDeviceConfig none = explorer->getActiveSerialDeviceConfig();
    EXPECT_TRUE(none.name.isNull());
    EXPECT_TRUE(none.port.isNull());
    EXPECT_EQ(none.baudRate, 115200);
    EXPECT_EQ(none.dataBits, 8);
    EXPECT_EQ(none.stopBits, 1);
    EXPECT_EQ(none.usageFlags, 7);
}

TEST_F(DeviceRulesTest, NamesAreUniqueAndTheFirstDeviceBecomesActive)
{
    qRegisterMetaType<SerialDeviceConfig>();
    QSignalSpy activated(explorer.get(), &ResourceExplorer::activeDeviceChanged);
    addDevice({"A", "/dev/ttyS0", QString()});
    addDevice({"a", "/dev/ttyS1", QString()});
    EXPECT_EQ(childTexts(devicesRoot()), QStringList({"A", "a"})) << "names differing in case are different";
    EXPECT_EQ(activated.size(), 1);
    // The warning follows the accepted dialog, so its answer is queued through `more`, after the
    // dialog's.
    addDevice({"A", "/dev/ttyS2", QString()}, nullptr, [this] { driver->answerBox(QMessageBox::Ok); });
    EXPECT_EQ(driver->shown.last(), "警告|设备名称 'A' 已存在");
    EXPECT_EQ(childTexts(devicesRoot()), QStringList({"A", "a"}));

    // Editing: the name may stay; it may not become another device's.
    editDevice("a", {"a", QString(), "57600"});
    EXPECT_EQ(explorer->getDeviceList().at(1).value("baudRate").toInt(), 57600);
    editDevice("a", {"A", QString(), QString()}, nullptr, [this] { driver->answerBox(QMessageBox::Ok); });
    // No queued answer is left over, which proves that both the dialog and the warning box really
    // appeared.
    EXPECT_TRUE(driver->idle());
    EXPECT_EQ(driver->shown.last(), "警告|设备名称 'A' 已存在");
    EXPECT_EQ(childTexts(devicesRoot()), QStringList({"A", "a"}));

    // Activating the active device again does nothing; the entry is disabled.
    explorer->setActiveDevice(device("A"));
    EXPECT_EQ(activated.size(), 1);
    const QStringList enabled = enabledEntries("A");
    EXPECT_FALSE(enabled.contains("✓ 已激活"));
    EXPECT_TRUE(enabled.contains("连接"));
    // The whole list is compared, so an extra enabled entry fails as well as a missing one.
    EXPECT_EQ(enabledEntries("a"), QStringList({"激活", "编辑", "移除"})) << "an inactive device neither connects nor disconnects";

    // Removing the active device (which holds no link): none is active and
    // nothing is disconnected.
    LogCapture log;
    deviceMenu("A", "移除");
    EXPECT_EQ(explorer->getActiveDeviceItem(), nullptr);
    EXPECT_FALSE(log.contains("断开串口设备"));
    // With no device active, the record falls back to the first one left, "a", although "a" was
    // never activated and no signal was sent.
    EXPECT_EQ(explorer->getActiveSerialDeviceConfig().name, "a");
    EXPECT_EQ(activated.size(), 1);
    addDevice({"C", "/dev/ttyS3", QString()});
    EXPECT_EQ(activated.size(), 2) << "added while none is active: activated";
    EXPECT_TRUE(isActive("C"));
}

// An edited device whose port is not present keeps it; the dialog says so.
TEST_F(DeviceRulesTest, EditingKeepsAPortThatIsNotPresent)
{
    addDevice({"Bench", "/dev/ttyUSB5", "9600"});
    QStringList ports;
    editDevice("Bench", {"Bench", QString(), QString()}, &ports);
    // The dialog marks the missing port in its text only; the stored port below must come back
    // without the mark. The null fields of the entry also keep the baud rate at 9600.
    EXPECT_TRUE(ports.contains("/dev/ttyUSB5 (未检测到)"));
    EXPECT_EQ(explorer->getActiveSerialDeviceConfig().port, "/dev/ttyUSB5");
    EXPECT_EQ(explorer->getActiveSerialDeviceConfig().baudRate, 9600);
}

TEST_F(DeviceRulesTest, RecordsConnectedFlagsAndTheNamedGroup)
{
    addDevice({"A", "/dev/ttyS0", QString()});
    // Bytes of an older version end after the flow control.
    QByteArray six;
    QDataStream stream(&six, QIODevice::WriteOnly);
    // The fields follow in fixed order without tags, so each is known by its place alone. The
    // small numbers differ from one another: parity read as 1, and not 7, 2 or 0, shows that the
    // reader is at the right place.
    stream << QString("/dev/ttyS4") << qint32(19200) << qint32(7) << qint32(2) << qint32(1) << qint32(0);
    device("A")->setData(six, ItemRole::DeviceConfig);
    const SerialDeviceConfig read = explorer->getActiveSerialDeviceConfig();
    EXPECT_EQ(read.port, "/dev/ttyS4");
    EXPECT_EQ(read.baudRate, 19200);
    EXPECT_EQ(read.parity, 1);
    EXPECT_EQ(read.usageFlags, 7);
    EXPECT_TRUE(read.lastUsedFor.isEmpty());
    device("A")->setData(QByteArray(), ItemRole::DeviceConfig);
    // With empty bytes only the name is left, since it comes from the item and not from the
    // record.
    EXPECT_EQ(explorer->getDeviceList().at(0), (QVariantMap{{"name", "A"}}));
    LogCapture log;
    explorer->saveTargetMachineConfigs();
    EXPECT_TRUE(log.contains("Serial device configuration data is empty: A"));
    // A device without a record is left out of the workspace rather than stored with defaults.
    EXPECT_TRUE(ProjectManager::instance()->currentWorkspace()->targetMachineConfigs().isEmpty());

    // The connected flag follows the project manager's reports of its device only.
    emit ProjectManager::instance()->serialDeviceConnectionChanged("ghost", true);
    // A report for an unknown device must not touch the others: the flag is still unset, not
    // merely false.
    EXPECT_FALSE(connectedFlag("A").isValid());
    emit ProjectManager::instance()->serialDeviceConnectionChanged("A", true);
    EXPECT_TRUE(connectedFlag("A").toBool());
    // The signal above was emitted by the test without any real link. Syncing asks the manager for
    // its actual state and overwrites the flag with it.
    explorer->syncSerialDeviceStates();
    EXPECT_FALSE(connectedFlag("A").toBool()) << "the project manager has no link up";

    explorer->onAddSerialDevice("COM1", "XCP");
    explorer->onAddSerialDevice("COM2", "UDS");
    EXPECT_TRUE(explorer->serialDeviceExists("COM2"));
    // Changes the value kept on the existing item from "UDS" to "XCP"; the name is the key and
    // stays.
    explorer->onEditSerialDevice(QString("COM2"), QString("XCP"));
    explorer->onDeleteSerialDevice("COM1");
    EXPECT_FALSE(explorer->serialDeviceExists("COM1"));
    // The group is looked up as the last top-level row, so this depends on nothing being added
    // after it in the model.
    QStandardItem* group = explorer->model()->item(explorer->model()->rowCount() - 1);
    EXPECT_EQ(group->text(), "串口设备");
    EXPECT_EQ(childTexts(group), QStringList{"COM2"});
    EXPECT_EQ(group->child(0)->data(ItemRole::State).toString(), "XCP");
    EXPECT_EQ(childTexts(devicesRoot()), QStringList{"A"}) << "the group is apart from the device items";
}

} // namespace


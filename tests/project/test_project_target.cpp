// A project measuring the simulated target over a pseudo-terminal through
// ProjectManager: the device record follows the real link, DAQ of variables
// from the simulator's own ELF file reaches the data bus, the variable list
// can change while DAQ runs, and after the firmware is rebuilt with its
// variables moved and the ELF file reloaded, the project's addresses follow.
#include "PacketSink.h"
#include "ProjectTestSupport.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "data/DataService.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/CycleClock.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

struct Expected {
    const char* path;
    double value;
};
// Constants of the firmware that its control loop never changes.
const Expected VARIABLES[] = {
    {"g_testS16", -1234}, {"g_testU32", 3735928559.0}, {"g_testFloat", -1.5},
    {"g_motor.params.polePairs", 4}, {"g_testArray[6]", -6},
};

class ProjectTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(sim.start());
        elfPath = dir.filePath("fw/firmware.elf");
        QDir().mkpath(dir.filePath("fw"));
        ASSERT_TRUE(QFile::copy(QDir(testsupport::binDir()).filePath("targetsim"), elfPath));

        manager = ProjectManager::instance();
        session = manager->xcpMasterWrapper();
        openProject();

        DataService::instance()->subscribeBatchData("Motor", &sink, SLOT(onBatchDataReceived(DataPacket)));
        device.name = "Sim";
        device.port = sim.devicePath();
    }

    // The workspace (unless open) and the project "Motor" with the variables:
    // made the first time, opened from its file when a round made it before
    // (a new project or workspace never replaces a file that is there).
    void openProject()
    {
        const QString workspace = dir.filePath("ws/Sim.workspace");
        if (!manager->isWorkspaceOpen())
            ASSERT_TRUE(QFileInfo::exists(workspace) ? manager->openWorkspace(workspace)
                                                     : manager->newWorkspace("Sim", workspace));
        const QString file = dir.filePath("ws/Motor/Motor.project");
        project = QFileInfo::exists(file) ? manager->loadProject(file) : manager->createProject("Motor", dir.filePath("ws/Motor"));
        ASSERT_NE(project, nullptr);
        ASSERT_TRUE(manager->setCurrentProject("Motor"));
        loadElf();

        QList<QVariantMap> variables;
        for (const Expected& e : VARIABLES) {
            SuperVarNode* var = SuperVarManager::instance()->ensureVarRegistered(e.path, elfPath, &index, "Motor");
            ASSERT_NE(var, nullptr) << e.path;
            variables.append({{"path", e.path}, {"size", var->xcpItem.size}, {"elfFileName", "firmware.elf"},
                              {"fileName", elfPath}});
        }
        project->setVariables(variables);
        project->refreshAllVariableAddresses(index);
        manager->setProjectVariables("Motor", project->variables());
        ASSERT_EQ(project->xcpVarList()->count, int(std::size(VARIABLES)));
    }

    void TearDown() override
    {
        DataService::instance()->unsubscribeData(&sink);
        delete ProjectManager::instance();
        sim.stop();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
    }

    void loadElf()
    {
        ASSERT_TRUE(elf.parseFile(elfPath));
        index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
        manager->addElfFile(elfPath);
    }

    // The reload the resource tree does for a rebuilt ELF file.
    void reloadElf(const QString& newImage)
    {
        SuperVarManager* registry = SuperVarManager::instance();
        registry->markVarsInvalidForElfFile(elfPath);
        index.clearFileIndex(elfPath);
        ASSERT_TRUE(QFile::remove(elfPath));
        ASSERT_TRUE(QFile::copy(newImage, elfPath));
        ASSERT_TRUE(elf.parseFile(elfPath));
        index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
        registry->restoreVarsForElfFile(elfPath, elf.getDwarfInfo());
        registry->removeUnrestoredVarsForElfFile(elfPath);
        for (Project* each : manager->allProjects()) each->refreshAllVariableAddresses(index);
    }

    void connectDevice()
    {
        QSignalSpy changed(manager, &ProjectManager::serialDeviceConnectionChanged);
        ASSERT_TRUE(manager->activateSerialDevice(device));
        EXPECT_EQ(manager->currentSerialDevice(), "Sim");
        // Connected only once the target has answered, which the protocol
        // thread may already have seen by now: the report says when.
        ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000));
        ASSERT_GE(changed.count(), 1);
        EXPECT_EQ(changed.last().at(0).toString(), "Sim");
        EXPECT_TRUE(changed.last().at(1).toBool());
    }

    // Runs DAQ until `packets` more samples arrived and checks every value.
    void measure(int packets)
    {
        const int first = sink.packets.size();
        ASSERT_TRUE(manager->startProjectDaq("Motor", &sink));
        ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= first + packets; }, 20000)) << "no DAQ data";
        for (int i = first; i < sink.packets.size(); ++i) {
            const DataPacket& packet = sink.packets[i];
            EXPECT_EQ(packet.projectName, "Motor");
            ASSERT_EQ(packet.points.size(), int(std::size(VARIABLES)));
            for (int v = 0; v < int(std::size(VARIABLES)); ++v) {
                EXPECT_EQ(packet.points[v].name, VARIABLES[v].path);
                EXPECT_DOUBLE_EQ(packet.points[v].value, VARIABLES[v].value) << VARIABLES[v].path;
            }
        }
    }

    void stop()
    {
        ASSERT_TRUE(manager->stopProjectDaq("Motor"));
        EXPECT_FALSE(project->isRunning());
        ASSERT_TRUE(testsupport::waitFor([&] { return !project->isVarListHeldByLibrary(); }, 10000))
            << "the session never reported the stop";
    }

    // One number of the simulator's "stats" line.
    qint64 simStat(const QString& key)
    {
        for (const QString& word : sim.command("stats").split(' '))
            if (word.startsWith(key + "=")) return word.mid(key.size() + 1).toLongLong();
        ADD_FAILURE() << "no " << key.toStdString() << " in the simulator's stats";
        return -1;
    }

    // Waits until the target's control loop has run `n` more events (1 ms
    // each): the target's own time, which a loaded machine slows down as it
    // slows the target's DAQ packets.
    bool waitTargetEvents(qint64 n)
    {
        const qint64 from = simStat("events");
        return testsupport::waitFor([&] { return simStat("events") >= from + n; }, 20000);
    }

    quint32 symbol(const QString& name)
    {
        const QStringList reply = sim.command("sym " + name).split(' ');
        return reply.size() == 3 && reply[0] == "OK" ? reply[1].toUInt(nullptr, 16) : 0;
    }

    // The address a project variable stores (a hexadecimal text).
    quint32 addressOf(const QString& path)
    {
        for (const QVariantMap& variable : project->variables())
            if (variable.value("path").toString() == path) return variable.value("address").toString().toUInt(nullptr, 16);
        return 0;
    }

    QTemporaryDir dir;
    TargetSimProcess sim;
    QString elfPath;
    ElfParserWrapper elf;
    GlobalVariableManager index;
    ProjectManager* manager = nullptr;
    XcpMasterWrapper* session = nullptr;
    Project* project = nullptr;
    PacketSink sink;
    SerialDeviceConfig device;
};

TEST_F(ProjectTargetTest, DaqThroughTheProjectManager)
{
    EXPECT_FALSE(manager->startProjectDaq("Motor", &sink)) << "no link yet: the session refuses the set-up";
    connectDevice();
    EXPECT_FALSE(manager->startProjectDaq("Other", &sink)) << "not the current project";
    measure(5);
    EXPECT_TRUE(project->isRunning());
    EXPECT_TRUE(testsupport::waitFor([&] { return session->isDaqRunning(); }, 5000));
    EXPECT_TRUE(manager->startProjectDaq("Motor", &sink)) << "already running in Scope mode";

    // Changing the variables while the library decodes into the list: the
    // change goes to a copy, the running measurement is untouched.
    _TXcpVarList* measured = project->xcpVarList();
    ASSERT_TRUE(project->isVarListHeldByLibrary());
    EXPECT_TRUE(project->addVariable({{"path", "g_testU8"}, {"size", 1}, {"elfFileName", "firmware.elf"}}));
    EXPECT_NE(project->xcpVarList(), measured);
    EXPECT_TRUE(project->removeVariable("g_testFloat"));
    project->updateVarList();
    const int before = sink.packets.size();
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= before + 5; }, 20000));
    EXPECT_EQ(sink.packets.last().points.size(), int(std::size(VARIABLES))) << "still the list it was given";
    EXPECT_DOUBLE_EQ(sink.packets.last().points[2].value, -1.5);

    // Nothing after the stop. While DAQ runs, 64 target events bring DAQ
    // packets (one cycle every 8 events); after the stop, the same span brings
    // none from the target and none onto the bus. The stop's state report
    // comes through the same queue as the packets decoded before it, so every
    // packet of the measurement has arrived once stop() has seen the report.
    qint64 sent = simStat("dtos_sent");
    ASSERT_TRUE(waitTargetEvents(64));
    EXPECT_GT(simStat("dtos_sent"), sent) << "no DAQ packets within the span while running";
    stop();
    const int settled = sink.packets.size();
    sent = simStat("dtos_sent");
    ASSERT_TRUE(waitTargetEvents(64));
    EXPECT_EQ(simStat("dtos_sent"), sent) << "the target still sends DAQ packets";
    EXPECT_EQ(sink.packets.size(), settled) << "no packets after the stop";

    // The next start measures the changed list.
    ASSERT_TRUE(project->removeVariable("g_testU8"));
    ASSERT_TRUE(project->addVariable({{"path", "g_testFloat"}, {"size", 4}, {"elfFileName", "firmware.elf"}}));
    SuperVarManager::instance()->ensureVarRegistered("g_testFloat", elfPath, &index, "Motor");
    project->initVariables(project->variables());
    ASSERT_TRUE(manager->restartProjectDaq("Motor", &sink));
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.packets.size() >= settled + 3; }, 20000));
    EXPECT_EQ(sink.packets.last().points.last().name, "g_testFloat");
    EXPECT_DOUBLE_EQ(sink.packets.last().points.last().value, -1.5);
    stop();
}

TEST_F(ProjectTargetTest, TheDeviceRecordFollowsTheLink)
{
    connectDevice();
    QSignalSpy changed(manager, &ProjectManager::serialDeviceConnectionChanged);
    // Closing the one link under another name: the connected device is no longer connected.
    EXPECT_TRUE(manager->disconnectSerialDevice("Other"));
    EXPECT_FALSE(manager->isSerialDeviceConnected("Sim"));
    QStringList reported;
    for (const QList<QVariant>& args : changed) reported << args.at(0).toString() + "=" + args.at(1).toString();
    EXPECT_EQ(reported, (QStringList{"Sim=false", "Other=false"}));

    connectDevice();
    changed.clear();
    // The target goes away: the record learns it from the session.
    sim.stop();
    ASSERT_TRUE(testsupport::waitFor([&] { return !changed.isEmpty(); }, 15000)) << "the lost link was not noticed";
    EXPECT_EQ(changed.last().at(0).toString(), "Sim");
    EXPECT_FALSE(changed.last().at(1).toBool());
    EXPECT_FALSE(manager->isSerialDeviceConnected("Sim"));
    EXPECT_EQ(manager->currentSerialDevice(), "Sim") << "still the active device";
}

TEST_F(ProjectTargetTest, AddressesFollowARebuiltElfFile)
{
    connectDevice();
    measure(3);
    stop();
    QMap<QString, quint32> oldAddresses;
    for (const Expected& e : VARIABLES) oldAddresses[e.path] = addressOf(e.path);
    EXPECT_EQ(oldAddresses["g_testS16"], symbol("g_testS16"));

    // The firmware is rebuilt with its variables moved and flashed: the
    // target now runs the new build.
    manager->disconnectSerialDevice("Sim");
    sim.stop();
    sim.setProgram("targetsim_moved");
    ASSERT_TRUE(sim.start());
    device.port = sim.devicePath();
    reloadElf(QDir(testsupport::binDir()).filePath("targetsim_moved"));

    for (const Expected& e : VARIABLES) {
        const quint32 now = addressOf(e.path);
        EXPECT_NE(now, oldAddresses[e.path]) << e.path << " did not move";
        EXPECT_EQ(now, SuperVarManager::instance()->getVar(e.path)->xcpItem.address) << e.path;
    }
    EXPECT_EQ(addressOf("g_testS16"), symbol("g_testS16"));
    EXPECT_EQ(addressOf("g_testU32"), symbol("g_testU32"));
    const QJsonObject saved = readJson(project->projectFilePath());
    EXPECT_EQ(saved.value("variables").toArray().at(0).toObject().value("address").toString().toUInt(nullptr, 16),
              addressOf("g_testS16"))
        << "the new addresses reached the project file";

    connectDevice();
    measure(3);
    stop();
}

// When a project goes (closed with its workspace, or deleted), measured
// from its DAQ.
enum class Gone { AfterTheStop, WhileDaqRuns, WhileSetUpIsQueued };

// A project that goes right after its DAQ was stopped, while its DAQ still
// runs, or while the set-up of its DAQ is still queued (every answer of the
// target comes 100 ms late) frees its variable list at once, while the
// target still sends DAQ packets: for 20 cycles (160 ms) after the stop,
// around an answer that comes 100 ms late or never. The project makes the
// library let go of the list (stopping what runs or will run) before it
// frees it, so no packet is decoded into freed memory (which the sanitizers
// would catch) or published for the project that went, and nothing is left
// allocated (which the leak check at exit would catch).
TEST_F(ProjectTargetTest, AProjectGoneWithItsDaqFreesItsListSafely)
{
    struct Case {
        const char* name;
        const char* answer; // what the target does with its answers meanwhile
        bool closeWorkspace;
        Gone when;
    };
    const Case cases[] = {
        {"close the workspace", "delay 100", true, Gone::AfterTheStop},
        {"delete the project", "delay 100", false, Gone::AfterTheStop},
        {"close the workspace, the stop's answer lost", "drop 1", true, Gone::AfterTheStop},
        {"delete the project, the stop's answer lost", "drop 1", false, Gone::AfterTheStop},
        {"close the workspace while DAQ runs", "delay 100", true, Gone::WhileDaqRuns},
        {"delete the project while DAQ runs, the stop's answer lost", "drop 1", false, Gone::WhileDaqRuns},
        {"close the workspace while the set-up is queued", "delay 100", true, Gone::WhileSetUpIsQueued},
        {"delete the project while the set-up is queued", "delay 100", false, Gone::WhileSetUpIsQueued},
    };
    // Packets stamped after `moment`: cycles of earlier rounds may still be
    // on their way through the data bus.
    auto packetsAfter = [&](double moment) {
        int n = 0;
        for (const DataPacket& packet : sink.packets) n += packet.points.value(0).time > moment;
        return n;
    };
    connectDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!project) openProject();
        ASSERT_EQ(sim.command("lingerdto 20"), "OK");
        const qint64 lingered = simStat("cycles_after_stop");
        const double started = CycleClock::session().stamp();
        if (c.when == Gone::WhileSetUpIsQueued) ASSERT_EQ(sim.command(c.answer), "OK");
        ASSERT_TRUE(manager->startProjectDaq("Motor", &sink));
        if (c.when != Gone::WhileSetUpIsQueued) {
            ASSERT_TRUE(testsupport::waitFor([&] { return packetsAfter(started) >= 2; }, 20000)) << "no DAQ data";
            ASSERT_EQ(sim.command(c.answer), "OK");
        } else {
            EXPECT_FALSE(session->isDaqRunning()) << "the set-up is still on its way";
        }
        // A stop counts as done only once the target confirmed it: by its
        // answer, or, when that was lost, by its status after the stop.
        if (c.when == Gone::AfterTheStop) {
            EXPECT_TRUE(manager->stopProjectDaq("Motor"));
        }
        if (c.closeWorkspace) manager->closeWorkspace();
        else ASSERT_TRUE(manager->deleteProject("Motor"));
        project = nullptr;
        const double gone = CycleClock::session().stamp();
        // The target was stopped (after it started, for a queued set-up)
        // and sent its 20 cycles after the stop.
        ASSERT_TRUE(testsupport::waitFor([&] { return simStat("cycles_after_stop") >= lingered + 20; }, 20000));
        ASSERT_EQ(sim.command("delay 0"), "OK");
        // The CONNECT is answered behind every packet the target sent before it.
        ASSERT_TRUE(session->connect_uart(sim.devicePath()));
        ASSERT_TRUE(testsupport::waitFor([&] { return session->getXcpState() == XCP_MASTER_STATE_CONNECTED; }, 15000));
        EXPECT_EQ(packetsAfter(gone), 0) << "a cycle of the gone project was decoded";
    }
}

} // namespace

// DAQ of the simulated target over a pseudo-terminal through the project's
// session and the data bus into the waveform view: the view's arrays and
// curves hold every cycle with the values the simulator served.
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "WaveformTestSupport.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/SerialDeviceConfig.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpModeManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace waveformtest;

namespace {

// Runs one full acquisition: it starts the simulator, takes variable sizes and addresses from the
// ELF's debug info, connects the project over the pseudo-terminal and streams four constants into
// a waveform view. The table of expected values drives every stage, from registering the variables
// to adding curves and checking samples. Set-up order matters, since the index needs the parsed
// ELF, the project needs the variables and the acquisition needs the link. The managers are
// process-wide singletons, so the test clears them at both ends.
struct Expected {
    const char* path;
    // A double holds all four values exactly, 3735928559 and -1.5 included, so the samples can be
    // compared without a tolerance of their own.
    double value;
};
// Constants of the firmware that its control loop never changes.
const Expected VARIABLES[] = {{"g_testS16", -1234}, {"g_testU32", 3735928559.0}, {"g_testFloat", -1.5}, {"g_testArray[6]", -6}};

TEST(WaveformTarget, DaqOfFourVariablesReachesTheViewWithTheServedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SuperVarManager::instance()->clear();
    XcpModeManager::instance()->reset();
    TargetSimProcess sim;
    ASSERT_TRUE(sim.start());
    const QString elfPath = dir.filePath("fw/firmware.elf");
    // QFile::copy does not create directories, so the target folder has to exist first.
    QDir().mkpath(dir.filePath("fw"));
    ASSERT_TRUE(QFile::copy(QDir(testsupport::binDir()).filePath("targetsim"), elfPath));

    ProjectManager* manager = ProjectManager::instance();
    ASSERT_TRUE(manager->newWorkspace("Sim", dir.filePath("ws/Sim.workspace")));
    Project* project = manager->createProject("Motor", dir.filePath("ws/Motor"));
    ASSERT_NE(project, nullptr);
    ASSERT_TRUE(manager->setCurrentProject("Motor"));
    ElfParserWrapper elf;
    GlobalVariableManager index;
    ASSERT_TRUE(elf.parseFile(elfPath));
    index.buildGlobalVariableIndex(elfPath, elf.getDwarfInfo());
    manager->addElfFile(elfPath);
    QList<QVariantMap> variables;
    for (const Expected& e : VARIABLES) {
        SuperVarNode* var = SuperVarManager::instance()->ensureVarRegistered(e.path, elfPath, &index, "Motor");
        ASSERT_NE(var, nullptr) << e.path;
        // The size comes from the registered node, so registration has to succeed before the entry
        // can be built.
        variables.append({{"path", e.path}, {"size", var->xcpItem.size}, {"elfFileName", "firmware.elf"},
                          {"fileName", elfPath}});
    }
    project->setVariables(variables);
    project->refreshAllVariableAddresses(index);
    // The list is read back from the project after the address refresh, so the manager is not
    // handed the entries as they were before it.
    manager->setProjectVariables("Motor", project->variables());

    SerialDeviceConfig device;
    device.name = "Sim";
    device.port = sim.devicePath();
    ASSERT_TRUE(manager->activateSerialDevice(device));
    ASSERT_TRUE(testsupport::waitFor([&] { return manager->isSerialDeviceConnected("Sim"); }, 15000)) << "no link";

    {
        auto view = makeView();
        for (const Expected& e : VARIABLES) view->addWaveform(e.path, QString(), Qt::red);
        ASSERT_TRUE(view->handleStartAcquisition([&] { return manager->startProjectDaq("Motor", view.get()); }));
        EXPECT_TRUE(view->isAcquiring());
        const int cycles = 20;
        // The null test comes first because the channel may have no samples object until its first
        // sample arrives.
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return view->channelSamples(VARIABLES[3].path) && view->channelSamples(VARIABLES[3].path)->size() >= cycles; },
            20000))
            << "no DAQ data in the view";
        view->stopAcquisition();
        ASSERT_TRUE(manager->stopProjectDaq("Motor"));
        // The arrays are read only after the view, the DAQ and the library's hold on the variable
        // list have all ended, so the sizes compared below no longer grow.
        ASSERT_TRUE(testsupport::waitFor([&] { return !project->isVarListHeldByLibrary(); }, 10000));

        const int held = view->channelSamples(VARIABLES[0].path)->size();
        for (const Expected& e : VARIABLES) {
            const ChannelSamples* s = view->channelSamples(e.path);
            ASSERT_NE(s, nullptr) << e.path;
            ASSERT_GE(s->size(), cycles) << e.path;
            for (int i = 0; i < s->size(); ++i) {
                EXPECT_DOUBLE_EQ(s->value(i), e.value) << e.path << " cycle " << i;
                if (i) {
                    EXPECT_GT(s->time(i), s->time(i - 1)) << e.path << " cycle " << i;
                }
            }
            // One stamp per cycle: the channels of a cycle share their times.
            EXPECT_EQ(s->times(0, held), view->channelSamples(VARIABLES[0].path)->times(0, held)) << e.path;
            EXPECT_GE(s->firstTime(), 0.0) << "relative to the base time taken at the start";
            // Times are in milliseconds since the start; an absolute clock stamp would be far
            // above this bound.
            EXPECT_LT(s->firstTime(), 20000.0);
            ASSERT_TRUE(testsupport::waitFor([&] { return view->getPlotView()->curve(e.path)->dataCount() == s->size(); }))
                << e.path << ": every cycle drawn";
        }
        EXPECT_EQ(view->rejectedCurveSamples(), 0);
    }
    // The view has already gone with its block, and the simulator still runs while the manager
    // shuts down. The project pointer must not be used from here on.
    delete ProjectManager::instance();
    sim.stop();
    SuperVarManager::instance()->clear();
    XcpModeManager::instance()->reset();
}

} // namespace

// Which variables DAQ measures, in the real main window against the
// simulated target, driven through its tool bar, menus and tree: the list
// measured is the one the window shows as active (the project's own
// variables without a Scope configuration, whatever a recording left behind;
// the active Scope configuration's after a restart, also for 重启DAQ).
#include "ValuesOnTarget.h"
#include "data/DataService.h"

#include <QSignalSpy>

using valuestest::ValuesOnTarget;

namespace {

class DaqListsOnTarget : public ValuesOnTarget {
protected:
    // The names of the first packet the data bus hands on after `from`
    // packets: the list the target measures.
    QStringList measuredNames(QSignalSpy& packets, int from = 0)
    {
        if (!testsupport::waitFor([&] { return packets.count() > from; }, 20000)) return {};
        QStringList names;
        for (const DataPoint& point : packets.at(from).at(0).value<DataPacket>().points) names << point.name;
        return names;
    }
};

// A recording leaves the Recorder configuration's two variables in the
// project's list; back in Scope mode without a Scope configuration, DAQ
// measures the project's own variables, as the legend lists them. With a
// Scope configuration shown active after a restart, 重启DAQ measures that
// configuration, also when the project holds a variable whose address is
// still to be resolved (the list is then built again without it).
TEST_F(DaqListsOnTarget, DaqMeasuresTheListTheWindowShowsAsActive)
{
    const QStringList own{"g_testS16", "g_testU8", "g_testFloat", "g_testS32", "g_testU16"};
    const QStringList recordedVars{"g_testS32", "g_testU16"};
    const QStringList scoped{"g_testS16", "g_testFloat"};
    prepare(own + QStringList{"g_pMotor"}, own);
    connectThroughToolBar();
    ASSERT_NE(activeRecorderConfiguration(recordedVars), nullptr);
    ASSERT_TRUE(startRecorder());
    window->recorderWindow()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->recorderManager()->state() == RecorderManagerState::Idle; }));
    QTest::mouseClick(window->modeSwitchWidget()->scopeButton(), Qt::LeftButton);
    ASSERT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Scope);

    QSignalSpy packets(DataService::instance(), &DataService::batchDataReceived);
    toolBar("开始DAQ");
    EXPECT_EQ(measuredNames(packets), own) << "the project's own variables";
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), own) << "the legend lists what is measured";
    stopDaq();

    // The activation asks about the run just measured.
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration(scoped, QMessageBox::Discard));
    // A pointer variable, whose address is resolved only when asked for
    // after a connection: a start leaves it out.
    const QString pointed = "g_pMotor->speedRpm";
    QStandardItem* pointer = nullptr;
    ASSERT_NO_FATAL_FAILURE(pointer = elfTreeItem(pointed));
    ASSERT_TRUE(explorer()->addVariableToProject(pointer));
    restart();
    // The window shows the configuration active again once it has restored it.
    ASSERT_TRUE(testsupport::waitFor([&] { return window->multiVarParamWindow()->variableOrder() == scoped; }))
        << "shown active after the restart";
    addSimulatorDevice();
    connectThroughToolBar();
    QSignalSpy restarted(DataService::instance(), &DataService::batchDataReceived);
    toolBar("重启DAQ");
    EXPECT_EQ(measuredNames(restarted), scoped) << "the active Scope configuration";
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), scoped);
    stopDaq();
}

} // namespace

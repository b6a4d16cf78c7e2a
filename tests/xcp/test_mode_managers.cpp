// Arbitration of the one XCP link (allowed, refused and forced transitions)
// and the waveform view mode holder.
#include "xcp/ModeManager.h"
#include "xcp/XcpModeManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using M = XcpMode;

class XcpModeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager()->reset(); }
    void TearDown() override { manager()->reset(); }
    static XcpModeManager* manager() { return XcpModeManager::instance(); }
};

// Brings the manager into `mode` with exactly that mode's flag set.
void enter(M mode)
{
    XcpModeManager::instance()->reset();
    if (mode != M::Idle) XcpModeManager::instance()->setModeActive(mode, true);
}

TEST_F(XcpModeManagerTest, RequestedSwitchesFollowTheTransitionTable)
{
    struct Row {
        M from;
        M to;
        bool allowed;
        bool signals_; // aboutToChange and changed emitted
        bool safetyWarning;
        const char* reason;
    };
    const Row table[] = {
        {M::Idle, M::Scope, true, true, false, ""},
        {M::Idle, M::Watch, true, true, false, ""},
        {M::Watch, M::Scope, true, true, false, ""},
        {M::Scope, M::Recorder, true, true, false, ""},        // a DAQ mode replaces another
        {M::Recorder, M::Scope, true, true, true, ""},         // with a warning for the unsaved recording
        {M::Recorder, M::Idle, true, true, true, ""},
        {M::PoweronRecorder, M::Scope, true, true, false, ""},
        {M::Scope, M::Scope, true, false, false, ""},          // already there: no signals
        {M::Scope, M::Idle, true, true, false, ""},
    };
    for (const Row& row : table) {
        enter(row.from);
        QSignalSpy about(manager(), &XcpModeManager::modeAboutToChange);
        QSignalSpy changed(manager(), &XcpModeManager::modeChanged);
        QSignalSpy failed(manager(), &XcpModeManager::modeSwitchFailed);
        QSignalSpy safety(manager(), &XcpModeManager::dataSafetyWarning);
        QString reason;
        const std::string what = QString("%1 -> %2").arg(int(row.from)).arg(int(row.to)).toStdString();
        EXPECT_EQ(manager()->requestModeSwitch(row.to, &reason), row.allowed) << what;
        EXPECT_EQ(manager()->currentMode(), row.allowed ? row.to : row.from) << what;
        EXPECT_EQ(about.count(), row.signals_ ? 1 : 0) << what;
        EXPECT_EQ(changed.count(), row.signals_ ? 1 : 0) << what;
        if (row.signals_) {
            EXPECT_EQ(changed.at(0).at(0).value<XcpMode>(), row.from) << what;
            EXPECT_EQ(changed.at(0).at(1).value<XcpMode>(), row.to) << what;
        }
        EXPECT_EQ(failed.count(), 0) << what;
        EXPECT_EQ(safety.count(), row.safetyWarning ? 1 : 0) << what;
        for (M mode : {M::Watch, M::Scope, M::Recorder, M::PoweronRecorder})
            EXPECT_EQ(manager()->isModeActive(mode), mode == row.to) << what << " flag " << int(mode);
    }
}

TEST_F(XcpModeManagerTest, DaqModesAreRefusedWhileAnotherDaqWorkRunsOutsideADaqMode)
{
    struct Row {
        M running; // flag set, then the mode left at Watch
        M target;
        const char* reason;
    };
    const Row table[] = {
        {M::Scope, M::Recorder, "Scope模式正在运行，请先停止"},
        {M::Recorder, M::Scope, "Recorder模式正在运行，请先停止"},
        {M::PoweronRecorder, M::Scope, "Power-on Recorder模式正在运行，请先停止"},
    };
    for (const Row& row : table) {
        enter(row.running);
        manager()->setModeActive(M::Watch, true); // current mode becomes Watch, the DAQ flag stays
        ASSERT_EQ(manager()->currentMode(), M::Watch);
        QSignalSpy failed(manager(), &XcpModeManager::modeSwitchFailed);
        QSignalSpy changed(manager(), &XcpModeManager::modeChanged);
        QString reason;
        EXPECT_FALSE(manager()->requestModeSwitch(row.target, &reason));
        EXPECT_EQ(reason, QString::fromUtf8(row.reason));
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(1).toString(), QString::fromUtf8(row.reason));
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(manager()->currentMode(), M::Watch);
        EXPECT_TRUE(manager()->requestModeSwitch(M::Idle, nullptr)) << "Idle is always allowed";
    }
}

TEST_F(XcpModeManagerTest, ForceStopAndActivityFlagsChangeTheModeDirectly)
{
    ASSERT_TRUE(manager()->requestModeSwitch(M::Scope, nullptr));
    QSignalSpy changed(manager(), &XcpModeManager::modeChanged);
    EXPECT_TRUE(manager()->forceStop());
    EXPECT_EQ(manager()->currentMode(), M::Idle);
    for (M mode : {M::Watch, M::Scope, M::Recorder, M::PoweronRecorder}) EXPECT_FALSE(manager()->isModeActive(mode));
    EXPECT_EQ(changed.count(), 0) << "a forced stop is silent";

    manager()->setModeActive(M::Watch, true);
    manager()->setModeActive(M::PoweronRecorder, true);
    EXPECT_EQ(manager()->currentMode(), M::PoweronRecorder);
    manager()->setModeActive(M::PoweronRecorder, false);
    EXPECT_EQ(manager()->currentMode(), M::PoweronRecorder) << "Watch is still active";
    manager()->setModeActive(M::Watch, false);
    EXPECT_EQ(manager()->currentMode(), M::Idle);
    EXPECT_EQ(changed.count(), 3);

    QSignalSpy state(manager(), &XcpModeManager::stateChanged);
    manager()->setDeviceConnected(true);
    manager()->setDeviceConnected(true);
    manager()->setDeviceConnected(false);
    ASSERT_EQ(state.count(), 2);
    EXPECT_EQ(state.at(0).at(0).value<XcpState>(), XcpState::Connected);
    EXPECT_EQ(state.at(1).at(0).value<XcpState>(), XcpState::Disconnected);
    EXPECT_EQ(manager()->getModeName(M(42)), "未知");
    EXPECT_FALSE(manager()->requestModeSwitch(M(42), nullptr));
    EXPECT_EQ(manager()->currentMode(), M::Idle);
}

TEST(ModeManagerTest, WaveformModeSwitchesFollowTheAcquisitionState)
{
    ModeManager* modes = ModeManager::instance();
    QSignalSpy about(modes, &ModeManager::waveformModeAboutToChange);
    QSignalSpy changed(modes, &ModeManager::waveformModeChanged);
    QSignalSpy failed(modes, &ModeManager::waveformModeSwitchFailed);
    QSignalSpy availability(modes, &ModeManager::modeAvailabilityChanged);

    EXPECT_EQ(modes->requestWaveformModeSwitch(WaveformMode::Scope), int(ModeManager::AlreadyInMode));
    EXPECT_EQ(modes->requestWaveformModeSwitch(WaveformMode(2)), int(ModeManager::InvalidMode));
    EXPECT_EQ(modes->requestWaveformModeSwitch(WaveformMode::Recorder), int(ModeManager::Switched));
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(changed.count(), 1);

    modes->notifyAcquisitionStarted();
    modes->notifyAcquisitionStarted();
    EXPECT_EQ(availability.count(), 2);
    const ModeState state = modes->getModeState();
    EXPECT_FALSE(state.canSwitch);
    EXPECT_EQ(state.reason, "采集正在运行中");
    QString reason;
    EXPECT_FALSE(modes->canSwitchTo(WaveformMode::Scope, &reason));
    EXPECT_EQ(reason, "采集正在运行中，请先停止");
    EXPECT_EQ(modes->requestWaveformModeSwitch(WaveformMode::Scope), int(ModeManager::AcquisitionRunning));
    EXPECT_EQ(failed.count(), 3);

    modes->notifyAcquisitionStopped();
    EXPECT_EQ(availability.count(), 4);
    EXPECT_TRUE(availability.last().at(1).toBool());
    EXPECT_EQ(modes->requestWaveformModeSwitch(WaveformMode::Scope), int(ModeManager::Switched));
    delete modes;
    EXPECT_NE(ModeManager::instance(), nullptr) << "a new holder after the old one is gone";
    delete ModeManager::instance();
}

} // namespace

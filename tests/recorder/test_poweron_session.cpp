// The session's power-on recorder flow against the simulated target: the
// target is switched on only after the session has begun to call it, the
// uploaded bytes are the target's own recording, and every refusal, silence,
// short upload and lost link ends in the error it names.
#include "PoweronSimFixture.h"

#include "foundation/Logger.h"

#include <QVector>

#include <algorithm>

using namespace poweron;

namespace {

// `expected` appears in `states` in this order (other states may lie between).
bool passesThrough(const QList<int>& states, const QList<int>& expected)
{
    int at = 0;
    for (int s : states)
        if (at < expected.size() && s == expected[at]) ++at;
    return at == expected.size();
}

class PoweronSessionTest : public PoweronSimFixture {
protected:
    // A standard recording from switch-on to the handed-over bytes.
    void recordOnce(int count)
    {
        ASSERT_TRUE(prepare(count));
        ASSERT_TRUE(waitAttempts(3)) << "the session does not call the switched-off target";
        EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Connecting);
        ASSERT_EQ(sim.command("power on"), "OK");
        ASSERT_TRUE(waitState(8)) << "states: " << QString::number(states.size()).toStdString();
    }
};

TEST_F(PoweronSessionTest, RecordsFromSwitchOnAndHandsOverTheTargetsBytes)
{
    recordOnce(SIM_VARS.size());
    EXPECT_TRUE(passesThrough(states, {1, 3, 6, 7, 8})) << "states seen";
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(uploads.size(), 1);
    const QByteArray recorded = simRecording();
    // 50 ms at 500 µs: 100 samples of 18 bytes.
    EXPECT_EQ(recorded.size(), 100 * 18);
    EXPECT_EQ(uploads[0], recorded);
    EXPECT_GE(lastAttempt, 3);
    EXPECT_FALSE(XcpModeManager::instance()->isModeActive(XcpMode::PoweronRecorder));
    EXPECT_EQ(simField("por state", "state"), "4"); // acknowledged as received
}

TEST_F(PoweronSessionTest, PrepareRefusesBadRequestsAndARunningFlow)
{
    struct Case {
        const char* what;
        QList<unsigned char> sizes;
        int count;
    };
    const QList<Case> cases = {
        {"no variable", {4}, 0},
        {"eleven variables", QVector<unsigned char>(11, 4).toList(), 11},
        {"a size of 3", {4, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<unsigned int> addrs = QVector<unsigned int>(c.sizes.size(), addresses[0]).toList();
        EXPECT_FALSE(session->poweronRecorderPrepare(sim.devicePath(), 115200, addrs, c.sizes,
                                                     static_cast<unsigned char>(c.count), 50, 0, 500, false));
        EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Idle);
        EXPECT_TRUE(states.isEmpty());
    }
    ASSERT_TRUE(prepare(2));
    ASSERT_TRUE(waitAttempts(1));
    EXPECT_FALSE(prepare(2)) << "a second flow while one runs";
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Connecting);
}

TEST_F(PoweronSessionTest, PreRecordingOfTheTargetIsUploadedOnRequest)
{
    recordOnce(3); // the target keeps this configuration across power cycles
    session->poweronRecorderAbort();
    ASSERT_EQ(sim.command("power off"), "OK");
    states.clear();
    uploads.clear();
    QSignalSpy configs(session.get(), &XcpMasterWrapper::poweronPreRecConfigReceived);
    ASSERT_TRUE(prepare(3, true));
    ASSERT_TRUE(waitAttempts(2));
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(waitState(4));
    ASSERT_EQ(configs.count(), 1);
    const PoweronPreRecConfig config = session->preRecConfig();
    ASSERT_EQ(config.vars.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(config.vars[i].address, addresses[i]);
        EXPECT_EQ(config.vars[i].size, sizes[i]);
    }
    EXPECT_EQ(config.periodUs, 500);
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::PreRecordConfigReady) << "waits for the user";
    ASSERT_TRUE(session->poweronRecorderStartUpload());
    ASSERT_TRUE(waitState(8));
    EXPECT_TRUE(passesThrough(states, {1, 2, 4, 5, 7, 8}));
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0], simRecording());
    EXPECT_EQ(simField("por state", "from_power_on"), "1");
}

TEST_F(PoweronSessionTest, TargetWithoutPreRecordingFallsBackToRecordingNow)
{
    // A fresh target holds no power-on configuration: it refuses the request.
    ASSERT_TRUE(prepare(2, true));
    ASSERT_TRUE(waitAttempts(2));
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(waitState(8));
    EXPECT_TRUE(passesThrough(states, {1, 2, 3, 6, 7, 8}));
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0], simRecording());
}

// Each way the flow can fail, with the target's part of it.
struct FaultCase {
    const char* name;
    QStringList simBefore;     // control lines before the target is switched on
    bool preRecord;
    int expectedError;
    QString simStateAfter;     // the target's power-on state after the error; empty: not checked
    bool killSimInUpload;
};

class PoweronFaultTest : public PoweronSimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PoweronFaultTest, EndsInItsError)
{
    const FaultCase& c = GetParam();
    PoweronTimings timings = session->poweronTimings();
    if (!c.killSimInUpload) { // a silent upload is given up soon
        timings.uploadMinMs = 400;
        timings.uploadMsPer100Bytes = 10;
    }
    session->setPoweronTimings(timings);
    for (const QString& line : c.simBefore) ASSERT_EQ(sim.command(line), "OK") << line.toStdString();
    ASSERT_TRUE(prepare(3, c.preRecord));
    ASSERT_TRUE(waitAttempts(2));
    ASSERT_EQ(sim.command("power on"), "OK");
    if (c.killSimInUpload) {
        ASSERT_TRUE(waitState(7));
        ASSERT_TRUE(testsupport::waitFor([&] { return simField("por state", "state") == "3"; }));
        sim.stop(); // the line goes away in the middle of the upload
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); }, 20000)) << "no error reported";
    EXPECT_EQ(errors, QList<int>{c.expectedError});
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Error);
    EXPECT_EQ(states.last(), 9);
    EXPECT_TRUE(uploads.isEmpty()) << "no recording handed over";
    EXPECT_FALSE(XcpModeManager::instance()->isModeActive(XcpMode::PoweronRecorder));
    if (!c.simStateAfter.isEmpty()) {
        EXPECT_TRUE(testsupport::waitFor([&] { return simField("por state", "state") == c.simStateAfter; }))
            << "target state " << simField("por state", "state").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PoweronFaultTest,
    ::testing::Values(
        FaultCase{"ConfigurationRefused", {"err C0 22 1"}, false, -0x22, QString(), false},
        FaultCase{"TargetErrorState", {"por fault error"}, false, XcpMasterWrapper::POWERON_ERROR_TARGET, "5", false},
        FaultCase{"PreRecordingCheckRefused", {"err C0 24 1"}, true, -0x24, QString(), false},
        // Acknowledgement 2 puts the target back to "finished": it keeps its recording.
        FaultCase{"SilentUpload", {"por fault stall 512"}, false, XcpMasterWrapper::POWERON_ERROR_TIMEOUT, "2", false},
        FaultCase{"ShortUpload", {"por fault short 100"}, false, XcpMasterWrapper::POWERON_ERROR_INCOMPLETE, "2", false},
        FaultCase{"LinkLostDuringUpload", {"por fault stall 512"}, false, XcpMasterWrapper::POWERON_ERROR_LINK_LOST,
                  QString(), true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Aborting in each state ends the flow at Idle without an error, releases
// the link's mode, and a new preparation starts from the beginning.
struct AbortCase {
    const char* name;
    int state;
    bool preRecord;
    QStringList simBefore;
};

class PoweronAbortTest : public PoweronSimFixture, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(PoweronAbortTest, AbortReturnsToIdle)
{
    const AbortCase& c = GetParam();
    if (c.preRecord) {
        // A target that holds a configuration, so that it answers the pre-recording request.
        ASSERT_TRUE(prepare(2));
        ASSERT_EQ(sim.command("power on"), "OK");
        ASSERT_TRUE(waitState(8));
        session->poweronRecorderAbort();
        ASSERT_EQ(sim.command("power off"), "OK");
        states.clear();
    }
    for (const QString& line : c.simBefore) ASSERT_EQ(sim.command(line), "OK");
    ASSERT_TRUE(prepare(2, c.preRecord, 1000));
    if (c.state != 1) {
        ASSERT_EQ(sim.command("power on"), "OK");
    }
    ASSERT_TRUE(waitState(c.state)) << "state " << c.state << " not reached";
    session->poweronRecorderAbort();
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Idle);
    EXPECT_EQ(states.last(), 0);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(testsupport::deliverQueued());
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Idle) << "a late answer moved the flow on";
    ASSERT_TRUE(prepare(2)) << "a new flow after the abort";
    EXPECT_EQ(session->poweronState(), PoweronRecMasterState::Connecting);
}

INSTANTIATE_TEST_SUITE_P(
    States, PoweronAbortTest,
    ::testing::Values(AbortCase{"Connecting", 1, false, {}}, AbortCase{"Recording", 6, false, {}},
                      AbortCase{"PreRecordConfigReady", 4, true, {}},
                      AbortCase{"Uploading", 7, false, {"por fault stall 256"}}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

} // namespace

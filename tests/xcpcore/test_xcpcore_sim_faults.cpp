// The XCP master library against the simulated target when answers come
// late, get lost or refuse: a late answer is never taken for a later
// command's, a DAQ set-up that fails is reported and can be started again,
// DAQ start and stop fail where they cannot act, and refusals that a retry
// cannot change are not retried.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace xcptest;

namespace {

class XcpSimFaults : public XcpSimTest
{
protected:
    void SetUp() override
    {
        XcpSimTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        session = std::make_unique<LibSession>();
        LibraryLog::capture();
        ASSERT_TRUE(session->connect(device));
        ASSERT_TRUE(ok("freeze on"));
    }

    void TearDown() override { session.reset(); }

    // Sixteen small variables for a DAQ list (one ODT per two or three).
    std::vector<Symbol> sixteen()
    {
        std::vector<Symbol> out;
        Symbol motor = sym("g_motor");
        for (int i = 0; i < 16; ++i)
            out.push_back(Symbol{ motor.address + uint32_t(i) * 2, 2 });
        return out;
    }

    // Reads of several variables of the same sizes and different values: each
    // succeeds and returns what the target holds at that very address.
    ::testing::AssertionResult readsMatchTheTarget()
    {
        for (const char* name : { "g_testS32", "g_testU32", "g_testFloat", "g_testS16", "g_testU16" }) {
            Symbol s = sym(name);
            Bytes got;
            if (!read(s.address, s.size, got))
                return ::testing::AssertionFailure() << "read of " << name << " failed";
            if (got != peek(s.address, s.size))
                return ::testing::AssertionFailure()
                       << name << " read as " << hex(got) << "but the target holds " << hex(peek(s.address, s.size));
        }
        return ::testing::AssertionSuccess();
    }

    uint64_t stat(const char* key) { return value("stats", key); }

    std::unique_ptr<LibSession> session;
};

} // namespace

// Whatever waited in vain for its answer (a read, a write, a recorder command,
// a DAQ set-up), the late answer arrives while the next commands go out, and
// no read takes it for its own: each read returns its own variable's bytes.
TEST_F(XcpSimFaults, LateAnswerIsNeverTakenForALaterCommand)
{
    Symbol u32 = sym("g_testU32");
    _TXcpVarItem item{};
    item.address = u32.address;
    item.size = 4;
    _TXcpVarList recorderVars{};
    recorderVars.count = 1;
    recorderVars.items[0] = &item;
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, &recorderVars), 1);
    Measurement daq;

    struct Case {
        const char* name;
        std::function<void()> provoke; // runs while every answer is held 1.5 s
    };
    const Case cases[] = {
        { "read", [&] {
              unsigned char buf[4];
              EXPECT_EQ(xcp_master_upload(&item, buf, 4), 0) << "the read's answer came too late";
          } },
        { "write", [&] {
              const unsigned char same[4] = { 0xEF, 0xBE, 0xAD, 0xDE };
              EXPECT_EQ(xcp_master_download(&item, same, 4), 0) << "the write's answer came too late";
          } },
        { "recorder start", [&] {
              // Answered with the actual period and sample counts: bytes a
              // read could take for a value.
              EXPECT_EQ(xcp_master_recorder_mode_start(), 1);
          } },
        { "DAQ set-up", [&] {
              size_t from = session->states.count();
              ASSERT_EQ(daq.setUp(sixteen()), 1);
              EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000), 0)
                  << "the failed set-up was not reported";
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ok("delay 1500"));
        c.provoke();
        ASSERT_TRUE(ok("delay 0"));
        EXPECT_TRUE(readsMatchTheTarget());
        EXPECT_EQ(peek(u32.address, 4), (Bytes{ 0xEF, 0xBE, 0xAD, 0xDE }));
    }
    EXPECT_GT(LibraryLog::linesWith("resynchronised").size(), 0u);
}

// A DAQ set-up that loses one answer ends with a report of state 0 (not in
// silence), and a second set-up on the same list runs and measures.
TEST_F(XcpSimFaults, DaqSetUpThatLosesAnAnswerIsReportedAndCanStartAgain)
{
    Measurement first;
    ASSERT_TRUE(ok("drop 1"));
    size_t from = session->states.count();
    ASSERT_EQ(first.setUp(sixteen()), 1);
    int failed = session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000);
    ASSERT_GE(failed, 0) << "the failed set-up was not reported";
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 0), 0);
    EXPECT_EQ(stat("answers_dropped"), 1u);

    Measurement again;
    ASSERT_TRUE(again.start(*session, sixteen(), 5));
    EXPECT_TRUE(again.everyCycleMatches([this](uint32_t a, int n) { return peek(a, n); }));
    ASSERT_TRUE(again.stop(*session));

    // Each DAQ set-up line is a line of its own.
    std::vector<std::string> alloc = LibraryLog::linesWith("[DAQ-ALLOC]");
    EXPECT_GE(alloc.size(), 32u);
    for (const std::string& line : alloc)
        EXPECT_EQ(line.back(), '\n') << line;
}

// A refusal that a retry cannot change ends the command at once: the DAQ
// set-up after one SET_DAQ_LIST_MODE (reported as state 0), the write after
// one SET_MTA; the error line names the command. A refusal that may pass
// (busy) is retried, and the third in a row drops the link.
TEST_F(XcpSimFaults, FinalRefusalsAreNotRetried)
{
    ASSERT_TRUE(ok("err E0 22"));
    uint64_t errors = stat("error_answers");
    size_t from = session->states.count();
    Measurement daq;
    ASSERT_EQ(daq.setUp(sixteen()), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0);
    EXPECT_EQ(stat("error_answers") - errors, 1u);
    EXPECT_FALSE(LibraryLog::linesWith("cmd id 0xE0 (SET_DAQ_LIST_MODE), err 0x22").empty());
    ASSERT_TRUE(ok("err off"));

    ASSERT_TRUE(session->connect(device));
    Symbol s32 = sym("g_testS32");
    _TXcpVarItem item{};
    item.address = s32.address;
    item.size = 4;
    const unsigned char data[4] = { 1, 2, 3, 4 };
    ASSERT_TRUE(ok("err F6 24"));
    errors = stat("error_answers");
    EXPECT_EQ(xcp_master_download(&item, data, 4), 0);
    EXPECT_EQ(stat("error_answers") - errors, 1u);
    EXPECT_EQ(session->states.last(), XCP_MASTER_STATE_CONNECTED);
    EXPECT_TRUE(readsMatchTheTarget()); // the link works on (and its answers end the ERR run)

    ASSERT_TRUE(ok("err F6 10"));
    errors = stat("error_answers");
    from = session->states.count();
    EXPECT_EQ(xcp_master_download(&item, data, 4), 0);
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from), 0);
    EXPECT_EQ(stat("error_answers") - errors, 3u);
    EXPECT_NE(peek(s32.address, 4), (Bytes{ 1, 2, 3, 4 }));
}

// After the link was dropped by force in the middle of a set-up, DAQ start
// and stop fail, send nothing and report nothing; a start with the handle of
// an older set-up is refused too. A new set-up then runs.
TEST_F(XcpSimFaults, StartAndStopFailWhereTheyCannotAct)
{
    Measurement older;
    ASSERT_TRUE(older.start(*session, sixteen(), 2));
    ASSERT_TRUE(older.stop(*session));

    ASSERT_TRUE(ok("err E0 10"));
    size_t from = session->states.count();
    Measurement daq;
    ASSERT_EQ(daq.setUp(sixteen()), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0);
    ASSERT_FALSE(LibraryLog::linesWith("forcing disconnect").empty());
    ASSERT_TRUE(ok("err off"));

    const uint64_t frames = stat("frames_received");
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop(daq.handle), 0);
    EXPECT_EQ(xcp_master_daq_start(daq.handle, &daq.cfg), 0);
    EXPECT_EQ(xcp_master_daq_start(older.handle, &older.cfg), 0);
    // The read after them is the first command the target hears, and the
    // only state report is the one of the reconnection.
    ASSERT_TRUE(session->connect(device));
    EXPECT_EQ(stat("frames_received") - frames, 1u) << "only the CONNECT";
    EXPECT_EQ(session->states.count() - from, 1u);
    EXPECT_EQ(session->states.last(), XCP_MASTER_STATE_CONNECTED);

    // Connected without a DAQ list: start still has nothing to start.
    EXPECT_EQ(xcp_master_daq_start(daq.handle, &daq.cfg), 0);
    EXPECT_EQ(xcp_master_daq_stop(daq.handle), 1) << "nothing runs: stopped already";
    EXPECT_EQ(stat("frames_received") - frames, 1u);

    Measurement fresh;
    ASSERT_TRUE(fresh.start(*session, sixteen(), 3));
    EXPECT_TRUE(fresh.everyCycleMatches([this](uint32_t a, int n) { return peek(a, n); }));
    ASSERT_TRUE(fresh.stop(*session));
    size_t stopped = fresh.sink.size();
    from = session->states.count();
    ASSERT_EQ(xcp_master_daq_start(fresh.handle, &fresh.cfg), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 10000), 0);
    ASSERT_TRUE(fresh.waitCycles(stopped + 3));
    ASSERT_TRUE(fresh.stop(*session));
}

// A second set-up asked for while one runs is refused and leaves the running
// one alone: it sends exactly the commands of an undisturbed set-up.
TEST_F(XcpSimFaults, SetUpAskedForWhileOneRunsIsRefusedAndDisturbsNothing)
{
    // Two cases take another path and do not count; the attempt is made
    // again. On a heavily loaded machine an answer can come later than the
    // library waits, and a set-up that then fails is tested above. And the
    // first set-up can reach "running" between the test's look at the state
    // reports and its next request: that request then rightly replaces the
    // running list, which the library tells by its "daq already running" line.
    // A set-up accepted while the first is still on its way fails the test.
    auto lostAnswers = [] { return LibraryLog::linesWith("no answer to").size(); };
    auto replacements = [] { return LibraryLog::linesWith("daq already running").size(); };
    // The library decodes into the list of the last set-up it accepted: that
    // measurement is stopped before an attempt's lists go.
    auto windDown = [this](Measurement& last) { (void)last.stop(*session); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const size_t lost = lostAnswers();
        Measurement clean;
        uint64_t frames = stat("frames_received");
        size_t from = session->states.count();
        if (clean.setUp(sixteen()) != 1 || session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 30000) < 0)
            continue;
        if (!clean.waitCycles(1) || lostAnswers() != lost)
            continue;
        const uint64_t undisturbed = stat("frames_received") - frames;
        ASSERT_TRUE(clean.stop(*session));

        // The set-up sends each command as soon as the last one was answered:
        // the target holds its answers a while, so that the set-up lasts
        // long enough for the requests made while it runs.
        ASSERT_TRUE(ok("delay 10"));
        Measurement busy, refused;
        frames = stat("frames_received");
        from = session->states.count();
        const size_t replaced = replacements();
        ASSERT_EQ(busy.setUp(sixteen()), 1);
        int refusals = 0;
        bool accepted = false;
        while (session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 20) < 0 && refusals < 2000 && !accepted) {
            accepted = refused.setUp(sixteen()) != 0;
            ++refusals;
        }
        const bool running = session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 30000) >= 0;
        ASSERT_TRUE(ok("delay 0"));
        const bool replacedRunning = accepted && replacements() != replaced;
        if (replacedRunning) {
            EXPECT_TRUE(running) << "the replaced set-up never reported running";
        }
        if (lostAnswers() != lost || replacedRunning) {
            windDown(accepted ? refused : busy);
            continue;
        }
        EXPECT_FALSE(accepted) << "a set-up was accepted while one ran";
        ASSERT_TRUE(running);
        EXPECT_GT(refusals, 5) << "the set-up ended before the refusals could disturb it";
        EXPECT_EQ(stat("frames_received") - frames, undisturbed);
        ASSERT_TRUE(busy.waitCycles(3));
        EXPECT_TRUE(busy.everyCycleMatches([this](uint32_t a, int n) { return peek(a, n); }));
        ASSERT_TRUE(busy.stop(*session));
        return;
    }
    FAIL() << "every attempt lost an answer or came just after the set-up ended";
}

// A target that loses its power for a moment (off, then on again) while the
// host relies on it is a lost link: silence where the target should speak
// (a running DAQ, an armed recorder) or a command without an answer makes
// the library check the link; the restarted target, no longer connected,
// answers nothing, and state 0 is reported with the reason. The library never
// connects the restarted target behind the host's back: it stays unconnected
// until the host connects, which it then sees at once. A target that only
// answers late keeps its link.
TEST_F(XcpSimFaults, ATargetThatRestartsIsALostLinkAndALateOneIsNot)
{
    Measurement daq;
    _TXcpVarItem recorded{};
    recorded.address = sym("g_testU32").address;
    recorded.size = 4;
    _TXcpVarList recorderVars{};
    recorderVars.count = 1;
    recorderVars.items[0] = &recorded;
    const auto readFails = [this] {
        Bytes none;
        EXPECT_FALSE(read(sym("g_testU32").address, 4, none)) << "the read was answered";
    };

    struct Case {
        const char* name;
        std::function<void()> use;      // what the host relies on when the power goes
        std::function<void()> whileOff; // what it does while the target is off
    };
    const Case cases[] = {
        { "DAQ runs", [&] { ASSERT_TRUE(daq.start(*session, sixteen(), 3)); }, [] {} },
        { "recorder armed",
          [&] {
              ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 50, 50, &recorderVars), 1);
              ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
              ASSERT_TRUE(waitUntil([this] { return value("rec state", "state") == 1; }));
          },
          [] {} },
        { "a read while idle", [] {}, readFails },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (session->states.last() != XCP_MASTER_STATE_CONNECTED) {
            ASSERT_TRUE(session->connect(device));
        }
        ASSERT_NO_FATAL_FAILURE(c.use());
        const size_t from = session->states.count();
        const size_t lost = LibraryLog::linesWith("link lost").size();
        ASSERT_TRUE(ok("power off"));
        ASSERT_NO_FATAL_FAILURE(c.whileOff());
        ASSERT_TRUE(ok("power on"));
        ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0) << "the loss was not reported";
        EXPECT_EQ(LibraryLog::linesWith("link lost").size(), lost + 1);
        EXPECT_EQ(value("stats", "connected"), 0u) << "the restarted target was connected behind the host's back";
        ASSERT_TRUE(session->connect(device));
        EXPECT_EQ(value("stats", "connected"), 1u);
        xcp_master_recorder_mode_reset_state();
    }

    // Answers held 2.5 s: the read gives up on its own, the check that
    // follows waits long enough and keeps the link. (The reads first wait
    // until the line is in step after the last connect.)
    ASSERT_TRUE(readsMatchTheTarget());
    const size_t from = session->states.count();
    const size_t kept = LibraryLog::linesWith("link kept").size();
    ASSERT_TRUE(ok("delay 2500"));
    readFails();
    ASSERT_TRUE(waitUntil([&] { return LibraryLog::linesWith("link kept").size() > kept; }, 30000));
    ASSERT_TRUE(ok("delay 0"));
    EXPECT_TRUE(readsMatchTheTarget());
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "a late target lost its link";
}

// A stop that waits for its outcome is done only when the target answered
// it: on a target that lost its power it fails, and DAQ is not reported as
// stopped.
TEST_F(XcpSimFaults, AStopIsDoneOnlyWhenTheTargetAnsweredIt)
{
    Measurement daq;
    ASSERT_TRUE(daq.start(*session, sixteen(), 3));
    size_t from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 1);
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0)
        << "the stop's answer was reported before the call returned";
    EXPECT_EQ(value("stats", "daq_running"), 0u);

    Measurement again;
    ASSERT_TRUE(again.start(*session, sixteen(), 3));
    ASSERT_TRUE(ok("power off"));
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(again.handle, 10000), 0) << "a stop nobody answered counted as done";
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0);
    ASSERT_TRUE(ok("power on"));
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0);
}

// The XCP master library against the simulated target when answers come
// late, get lost or refuse: a late answer is never taken for a later
// command's, a DAQ set-up that fails is reported (and keeps the link) and
// can be started again, DAQ start fails where it cannot act, a stop goes to
// every connected target and is followed to its outcome, refusals that a
// retry cannot change are not retried, and a link given up leaves nothing
// running on the target and the port closed.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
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

    // The set-up the library took has failed, and said so with a report of
    // the state it leaves: connected, since the target still answers.
    ::testing::AssertionResult setUpFailedWithTheLinkKept(int timeoutMs = 30000)
    {
        if (!waitUntil([] { return xcp_master_daq_setup_outcome() == 0; }, timeoutMs))
            return ::testing::AssertionFailure() << "the set-up did not fail, outcome " << xcp_master_daq_setup_outcome();
        if (session->states.last() != XCP_MASTER_STATE_CONNECTED)
            return ::testing::AssertionFailure() << "the last state report is " << session->states.last();
        return ::testing::AssertionSuccess();
    }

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
              EXPECT_TRUE(setUpFailedWithTheLinkKept());
              EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0);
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

// A DAQ set-up that loses one answer ends with its outcome and a report of
// the state it leaves (not in silence): the target still answers, so the
// link stays. A second set-up on the same list runs and measures.
TEST_F(XcpSimFaults, DaqSetUpThatLosesAnAnswerIsReportedAndCanStartAgain)
{
    Measurement first;
    ASSERT_TRUE(ok("drop 1"));
    size_t from = session->states.count();
    ASSERT_EQ(first.setUp(sixteen()), 1);
    ASSERT_TRUE(setUpFailedWithTheLinkKept());
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 0), 0);
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "a lost answer lost the link";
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
// set-up after one SET_DAQ_LIST_MODE (failed, the link kept), the write after
// one SET_MTA; the error line names the command. A refusal that may pass
// (busy) is retried, and the third in a row drops the link.
TEST_F(XcpSimFaults, FinalRefusalsAreNotRetried)
{
    ASSERT_TRUE(ok("err E0 22"));
    uint64_t errors = stat("error_answers");
    size_t from = session->states.count();
    Measurement daq;
    ASSERT_EQ(daq.setUp(sixteen()), 1);
    ASSERT_TRUE(setUpFailedWithTheLinkKept());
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

// After the link was dropped by force in the middle of a set-up (the target
// told to stop its DAQ lists and disconnected, the port closed), DAQ start
// and stop fail, send nothing and report nothing; a start with the handle of
// an older set-up is refused too. Connected again, a start still has
// nothing to start, and a stop goes to the target. A new set-up then runs.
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
    EXPECT_EQ(stat("connected"), 0u) << "the target was not disconnected";

    const uint64_t frames = stat("frames_received");
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop(daq.handle), 0);
    EXPECT_EQ(xcp_master_daq_start(daq.handle, &daq.cfg), 0);
    EXPECT_EQ(xcp_master_daq_start(older.handle, &older.cfg), 0);
    // The connect after them is the first the target hears (CONNECT and the
    // SYNCH that puts the new line in step), and the only state report is
    // the one of the reconnection.
    ASSERT_TRUE(session->connect(device));
    EXPECT_EQ(stat("frames_received") - frames, 2u) << "only the CONNECT and its SYNCH";
    EXPECT_EQ(session->states.count() - from, 1u);
    EXPECT_EQ(session->states.last(), XCP_MASTER_STATE_CONNECTED);

    // Connected without a DAQ list started: start still has nothing to
    // start; a stop goes out all the same, and the target's answer tells.
    EXPECT_EQ(xcp_master_daq_start(daq.handle, &daq.cfg), 0);
    EXPECT_EQ(stat("frames_received") - frames, 2u);
    EXPECT_GE(xcp_master_daq_stop_wait(daq.handle, 10000), 0);
    EXPECT_EQ(stat("frames_received") - frames, 3u) << "the stop did not go out";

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
// (a running DAQ, an armed recorder) or a command without an answer (a read,
// a DAQ set-up) makes the library check the link; the restarted target, no
// longer connected, answers nothing, and state 0 is reported with the
// reason, as for a pulled cable: the port is closed, a read on it sends
// nothing, and every read that was queued is called back without an answer.
// The library never connects the restarted target behind the host's back: it
// stays unconnected until the host connects, which it then sees at once. A
// target that only answers late keeps its link. A CONNECT without an answer
// closes the port too.
TEST_F(XcpSimFaults, ATargetThatRestartsIsALostLinkAndALateOneIsNot)
{
    Measurement daq;
    Measurement lateSetUp;
    AsyncRead asyncRead;
    _TXcpVarItem queued{};
    queued.address = sym("g_testU16").address;
    queued.size = 2;
    queued.userPtr = &asyncRead;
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
        { "a read while idle", [] {},
          [&] {
              ASSERT_EQ(xcp_master_upload_async(&queued, &AsyncRead::done), 1);
              readFails();
          } },
        { "a DAQ set-up while idle", [] {}, [&] { ASSERT_EQ(lateSetUp.setUp(sixteen()), 1); } },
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
        const uint64_t frames = value("stats", "frames_received");
        Bytes none;
        EXPECT_FALSE(read(sym("g_testU32").address, 4, none));
        EXPECT_EQ(value("stats", "frames_received"), frames) << "a read opened the port the loss closed";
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
    EXPECT_EQ(asyncRead.count(), 1) << "the queued read was never called back";
    EXPECT_EQ(queued.status, XCP_MASTER_STATUS_NO_ANSWER);

    // A CONNECT nobody answers: the port goes, and nothing is sent on it.
    ASSERT_EQ(xcp_master_close_uart(), 1);
    ASSERT_TRUE(ok("power off"));
    const size_t failedFrom = session->states.count();
    ASSERT_EQ(xcp_master_connect_uart_xcp(device.c_str(), 115200), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, failedFrom, 30000), 0) << "the failed connect was not reported";
    EXPECT_EQ(xcp_master_connect_direct_send(), 0) << "the port stayed open";
    ASSERT_TRUE(ok("power on"));
}

// A stop that waits for its outcome is done only when the target answered
// it: on a target that answers late, once its late answer came (the link
// kept, DAQ stopped as the target has it); on a target that lost its power
// it fails, and DAQ is not reported as stopped.
TEST_F(XcpSimFaults, AStopIsDoneOnlyWhenTheTargetAnsweredIt)
{
    Measurement daq;
    ASSERT_TRUE(daq.start(*session, sixteen(), 3));
    size_t from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 1);
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0)
        << "the stop's answer was reported before the call returned";
    EXPECT_EQ(value("stats", "daq_running"), 0u);

    Measurement slow;
    ASSERT_TRUE(slow.start(*session, sixteen(), 3));
    ASSERT_TRUE(ok("delay 1500"));
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(slow.handle, 10000), 1) << "a stop answered late counted as failed";
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0);
    EXPECT_EQ(value("stats", "daq_running"), 0u);
    ASSERT_TRUE(ok("delay 0"));
    EXPECT_TRUE(readsMatchTheTarget());
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "a late target lost its link";

    Measurement again;
    ASSERT_TRUE(again.start(*session, sixteen(), 3));
    ASSERT_TRUE(ok("power off"));
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(again.handle, 10000), 0) << "a stop nobody answered counted as done";
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0);
    ASSERT_TRUE(ok("power on"));
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0);
}

// A refusal is no lost link: a DAQ set-up the target refuses fails (its
// outcome says so) and the link stays. Where the master gives the link up
// (the third refusal in a row), it first stops what it started on the
// target, which still answers, and closes the port: nothing measures there
// any more, and nothing more reaches it.
TEST_F(XcpSimFaults, ARefusalKeepsTheLinkAndALinkGivenUpLeavesNothingRunning)
{
    ASSERT_TRUE(ok("err D5 22 1"));
    size_t from = session->states.count();
    Measurement refused;
    ASSERT_EQ(refused.setUp(sixteen()), 1);
    ASSERT_TRUE(setUpFailedWithTheLinkKept());
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "a refusal lost the link";
    EXPECT_EQ(stat("connected"), 1u);
    EXPECT_TRUE(readsMatchTheTarget());

    Measurement daq;
    ASSERT_TRUE(daq.start(*session, sixteen(), 3));
    EXPECT_EQ(xcp_master_daq_setup_outcome(), 1);
    ASSERT_TRUE(ok("err DE 22"));
    for (int refusal = 1; refusal <= 2; ++refusal) {
        SCOPED_TRACE(refusal);
        EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 0);
        EXPECT_EQ(stat("daq_running"), 1u);
        EXPECT_EQ(stat("connected"), 1u);
        // The target measures on, and so does the host.
        EXPECT_TRUE(daq.waitCycles(daq.sink.size() + 3));
    }
    from = session->states.count();
    EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 0);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000), 0) << "the link was not given up";
    EXPECT_EQ(stat("daq_running"), 0u) << "the target measures on";
    EXPECT_EQ(stat("connected"), 0u) << "the target was not disconnected";
    ASSERT_TRUE(ok("err off"));
    const uint64_t frames = stat("frames_received");
    Bytes none;
    EXPECT_FALSE(read(sym("g_testU32").address, 4, none));
    EXPECT_EQ(xcp_master_connect_direct_send(), 0) << "the port stayed open";
    EXPECT_EQ(stat("frames_received"), frames) << "something reached the target after the link was given up";
}

// A stop goes to a connected target whatever the master last concluded of
// its DAQ. An event that only falls quiet (a slow or conditional one) on a
// slave whose status leaves the DAQ-running bit clear: the link check finds
// the target answering and takes its DAQ as running on; the stop then goes
// out and is done on the target's answer, and the log says so only then.
// Connecting again ends the run of the connection that was up (the target's
// lists are stopped, state 0 comes first), and a stop after it goes out too.
TEST_F(XcpSimFaults, AStopGoesToTheTargetWhateverTheMasterConcluded)
{
    Measurement daq;
    ASSERT_TRUE(daq.start(*session, sixteen(), 3));
    ASSERT_TRUE(ok("status daqbit clear"));
    ASSERT_TRUE(ok("event pause"));
    size_t from = session->states.count();
    const size_t checks = LibraryLog::linesWith("no DAQ cycle for").size();
    ASSERT_TRUE(waitUntil([&] { return LibraryLog::linesWith("no DAQ cycle for").size() > checks; }, 20000));
    ASSERT_TRUE(waitUntil(
        [] { return LibraryLog::has("DAQ taken as running") || LibraryLog::has("reports its DAQ stopped"); }, 20000))
        << "the check found no answer";
    EXPECT_FALSE(LibraryLog::has("reports its DAQ stopped"));
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0) << "a quiet event was taken for stopped DAQ";
    EXPECT_EQ(stat("daq_running"), 1u);

    EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 1);
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 0), 0);
    EXPECT_EQ(stat("daq_running"), 0u) << "the target's DAQ list stays started";
    EXPECT_TRUE(LibraryLog::has("xcp_master_daq_stop: stop queued"));
    EXPECT_FALSE(LibraryLog::has("xcp_master_daq_stop: completed successfully"));
    EXPECT_FALSE(LibraryLog::has("skipping stop command"));
    ASSERT_TRUE(ok("event run"));
    ASSERT_TRUE(ok("status daqbit true"));

    Measurement again;
    ASSERT_TRUE(again.start(*session, sixteen(), 3));
    from = session->states.count();
    ASSERT_TRUE(session->connect(device));
    EXPECT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "the old connection's end was not reported";
    EXPECT_EQ(stat("daq_running"), 0u) << "the old run goes on on the target";
    const uint64_t frames = stat("frames_received");
    EXPECT_EQ(xcp_master_daq_stop_wait(again.handle, 10000), 1);
    EXPECT_GT(stat("frames_received"), frames) << "the stop was skipped";
}

// A connection starts on a clean line. The first CONNECT gets its answer
// 1.5 s late, after the library gave it up (the connect failed, the port
// closed); connecting again at once, that late answer arrives first and is
// not taken for the new CONNECT's: the line is put in step with SYNCH, and
// only then is the link reported connected. The reads that follow each get
// their own answer, with nothing parsed out of a stale one.
TEST_F(XcpSimFaults, ALateAnswerOfAnEarlierConnectIsNeverTakenForTheNextOnes)
{
    const size_t parseFailures = LibraryLog::linesWith("response parse failed").size();
    ASSERT_EQ(xcp_master_close_uart(), 1);
    ASSERT_TRUE(ok("delay 1500"));
    size_t from = session->states.count();
    ASSERT_EQ(xcp_master_connect_uart_xcp(device.c_str(), 115200), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000), 0) << "the first connect did not fail";
    from = session->states.count();
    const auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(xcp_master_connect_uart_xcp(device.c_str(), 115200), 1);
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_CONNECTED, from, 15000), 0) << "the second connect failed";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second);
    EXPECT_GE(took.count(), 1500) << "connected on the first CONNECT's late answer";
    EXPECT_GE(LibraryLog::linesWith("line resynchronised").size(), 1u);
    ASSERT_TRUE(ok("delay 0"));
    EXPECT_TRUE(readsMatchTheTarget());
    EXPECT_EQ(LibraryLog::linesWith("response parse failed").size(), parseFailures);
    EXPECT_EQ(stat("connected"), 1u);
}

// A stop command lost on the line (the target never hears it), on a slave
// whose status leaves the DAQ-running bit clear and on one that keeps it:
// the status after the unanswered stop is no confirmation (a clear bit of
// the first says nothing), the stop goes out again once the line is in step,
// and only the target's answer to it confirms it: the list has stopped.
TEST_F(XcpSimFaults, ALostStopGoesOutAgainAndOnlyWhatTheTargetSaysConfirmsIt)
{
    struct Case {
        const char* name;
        const char* statusBit;
    };
    const Case cases[] = { { "status without the DAQ bit", "status daqbit clear" },
                           { "status with the DAQ bit", "status daqbit true" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement daq;
        ASSERT_TRUE(daq.start(*session, sixteen(), 3));
        ASSERT_TRUE(ok(c.statusBit));
        const uint64_t lost = stat("commands_lost");
        ASSERT_TRUE(ok("err DE none 1"));
        EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 1);
        EXPECT_EQ(stat("commands_lost") - lost, 1u) << "the stop was not lost";
        EXPECT_EQ(stat("daq_running"), 0u) << "reported stopped while the target's list runs on";
        EXPECT_EQ(session->states.last(), XCP_MASTER_STATE_DAQ_STOPPED);
        ASSERT_TRUE(ok("status daqbit true"));
    }
    EXPECT_GE(LibraryLog::linesWith("goes out again once the line is in step").size(), 2u);
}

// A link given up after three refusals in a row says what the target
// confirmed: with its "stop all", its list's stop and DISCONNECT refused
// too, each command waits for its answer before the next goes and before
// the port closes, and the log says the DAQ stop was refused (the target
// measures on); the next connect stops that list first. On a slave whose
// "stop all" stops only selected lists, the list the master started is
// stopped by its own stop, and the link given up leaves nothing running.
TEST_F(XcpSimFaults, ALinkGivenUpSaysWhatTheTargetConfirmedAndStopsEachListItStarted)
{
    struct Case {
        const char* name;
        QStringList faults;
        const char* outcome;   // of the library's "link given up" line
        uint64_t runningAfter; // on the target once the link was given up
    };
    const Case cases[] = {
        { "every stop and DISCONNECT refused", { "err DE 22", "err DD 22", "err FE 22" },
          "link given up: DAQ stop refused (0x22 OUT_OF_RANGE), DISCONNECT refused", 1 },
        { "stop all stops only selected lists", { "stopall selected", "err DE 22 3" },
          "link given up: DAQ stop confirmed, DISCONNECT confirmed", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (session->states.last() != XCP_MASTER_STATE_CONNECTED) {
            ASSERT_TRUE(session->connect(device));
        }
        Measurement daq;
        ASSERT_TRUE(daq.start(*session, sixteen(), 3));
        for (const QString& fault : c.faults)
            ASSERT_TRUE(ok(fault));
        const size_t mayRun = LibraryLog::linesWith("the target's DAQ may still run").size();
        const size_t from = session->states.count();
        const uint64_t errors = stat("error_answers");
        for (int refusal = 0; refusal < 3; ++refusal)
            EXPECT_EQ(xcp_master_daq_stop_wait(daq.handle, 10000), 0);
        ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 20000), 0) << "the link was not given up";
        EXPECT_TRUE(LibraryLog::has(c.outcome)) << "no line " << c.outcome;
        EXPECT_EQ(stat("daq_running"), c.runningAfter);
        if (c.runningAfter) {
            EXPECT_EQ(stat("error_answers") - errors, 6u) << "three stops, then stop all, the list's stop, DISCONNECT";
        }
        ASSERT_TRUE(ok("err off"));
        ASSERT_TRUE(ok("stopall all"));
        // The next connection starts from the target: what the master
        // started there and could not stop is stopped first.
        ASSERT_TRUE(session->connect(device));
        EXPECT_EQ(stat("daq_running"), 0u) << "the new connection leaves the old list running";
        EXPECT_EQ(LibraryLog::linesWith("the target's DAQ may still run").size(), mayRun);
    }
}

// A refused vendor command (the recorder's stop, refused with its reason) is
// no sign of a lost link: two refused stops after a refused read leave the
// link up, say what was refused, and the recorder can be stopped once the
// target takes it.
TEST_F(XcpSimFaults, RefusedRecorderCommandsNeverGiveTheLinkUp)
{
    Symbol u32 = sym("g_testU32");
    _TXcpVarItem item{};
    item.address = u32.address;
    item.size = 4;
    _TXcpVarList vars{};
    vars.count = 1;
    vars.items[0] = &item;
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 50, 50, &vars), 1);
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_EQ(xcp_master_recorder_mode_wait_answer(0), 1);
    ASSERT_TRUE(waitUntil([this] { return value("rec state", "state") == 1; }));

    const size_t from = session->states.count();
    const size_t givenUp = LibraryLog::linesWith("forcing disconnect").size();
    const size_t refusals = LibraryLog::linesWith("cmd=0xC0 sub=0x09, err=0x22").size();
    ASSERT_TRUE(ok("err F4 22 1"));
    Bytes none;
    EXPECT_FALSE(read(u32.address, 4, none));
    ASSERT_TRUE(ok("err C0 22 2"));
    for (int refusal = 0; refusal < 2; ++refusal) {
        ASSERT_EQ(xcp_master_recorder_mode_stop(), 1);
        EXPECT_EQ(xcp_master_recorder_mode_wait_answer(0), 0);
    }
    EXPECT_LT(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 0), 0) << "the link was given up";
    EXPECT_EQ(LibraryLog::linesWith("forcing disconnect").size(), givenUp);
    EXPECT_EQ(LibraryLog::linesWith("cmd=0xC0 sub=0x09, err=0x22").size(), refusals + 2);
    EXPECT_EQ(value("rec state", "state"), 1u) << "the target's recorder should still be armed";
    EXPECT_TRUE(readsMatchTheTarget());
    ASSERT_EQ(xcp_master_recorder_mode_stop(), 1);
    EXPECT_EQ(xcp_master_recorder_mode_wait_answer(0), 1);
    EXPECT_EQ(value("rec state", "state"), 0u);
    EXPECT_EQ(stat("connected"), 1u);
}

// A power-on upload cut by a lost link ends there: the library no longer
// takes itself for uploading (which would have the link checked every second
// for as long as the program runs), and what arrived stays readable.
TEST_F(XcpSimFaults, APoweronUploadCutByALostLinkIsNoUploadAnyMore)
{
    xcp_master_poweron_init();
    Symbol s16 = sym("g_testS16"), u32 = sym("g_testU32");
    _TXcpVarItem items[2] = {};
    items[0].address = s16.address;
    items[0].size = 2;
    items[1].address = u32.address;
    items[1].size = 4;
    _TXcpVarList vars{};
    vars.count = 2;
    vars.items[0] = &items[0];
    vars.items[1] = &items[1];
    ASSERT_EQ(xcp_master_poweron_set_config(1000, 1, 1000, &vars), 1);
    ASSERT_TRUE(waitUntil([this] { return value("por state", "configured") == 1; }));
    ASSERT_TRUE(ok("power off"));
    ASSERT_TRUE(ok("power on"));
    ASSERT_TRUE(session->connect(device, 115200, 15000));
    ASSERT_TRUE(waitUntil([this] { return value("por state", "state") == 2; }, 20000)) << "the recording did not finish";
    ASSERT_TRUE(ok("chunk 8"));
    ASSERT_EQ(xcp_master_poweron_start_upload(), 1);
    ASSERT_TRUE(waitUntil([] {
        uint32_t len = 0;
        xcp_master_poweron_get_data_buffer(&len);
        return len >= 1024;
    }, 20000));
    ASSERT_EQ(xcp_master_poweron_get_state(), uint32_t(XCP_POWERON_UPLOADING));
    const size_t from = session->states.count();
    sim.stop(); // the cable goes
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 20000), 0);
    EXPECT_EQ(xcp_master_poweron_get_state(), uint32_t(XCP_POWERON_ERROR));
    uint32_t len = 0;
    EXPECT_NE(xcp_master_poweron_get_data_buffer(&len), nullptr);
    EXPECT_GE(len, 1024u);
    xcp_master_poweron_deinit();
}

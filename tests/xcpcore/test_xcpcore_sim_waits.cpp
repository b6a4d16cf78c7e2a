// Every wait of the XCP master library on the target counts from the last
// sign of progress of the kinds its entry in the one wait table names, never
// from when it began. The table test runs every entry against the simulated
// target's own traffic (answers, DAQ cycles, the frames of a recorder upload
// on a slow line, a command the target never hears): each entry's wait is
// moved on by exactly the kinds of progress it names, so that a new entry is
// checked by being listed. Reads, link checks and host commands that queue
// behind a slow upload wait as long as its frames keep coming.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace xcptest;

namespace {

constexpr unsigned kAllProgress = XCP_MASTER_PROGRESS_ANSWER | XCP_MASTER_PROGRESS_UPLOAD | XCP_MASTER_PROGRESS_DAQ
                                  | XCP_MASTER_PROGRESS_PACKET | XCP_MASTER_PROGRESS_BYTES | XCP_MASTER_PROGRESS_SENT;

// The kinds of progress stamped after `t0`.
unsigned stampedSince(uint64_t t0)
{
    unsigned kinds = 0;
    for (unsigned bit = 1; bit & kAllProgress; bit <<= 1) {
        if (xcp_master_last_progress_ms(bit) > t0)
            kinds |= bit;
    }
    return kinds;
}

class XcpSimWaits : public XcpSimTest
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
        xcp_master_recorder_mode_init();
    }

    void TearDown() override
    {
        xcp_master_recorder_mode_deinit();
        session.reset();
    }

    // A recorder list of four variables: 14 bytes a sample.
    _TXcpVarList recorderList()
    {
        items.assign(4, _TXcpVarItem{});
        _TXcpVarList list{};
        int i = 0;
        for (const char* name : { "g_testS32", "g_testU32", "g_testFloat", "g_testS16" }) {
            Symbol s = sym(name);
            items[size_t(i)].address = s.address;
            items[size_t(i)].size = uint16_t(s.size);
            list.items[i] = &items[size_t(i)];
            ++i;
        }
        list.count = i;
        return list;
    }

    uint32_t uploaded()
    {
        uint32_t len = 0;
        xcp_master_recorder_mode_get_data_buffer(&len);
        return len;
    }

    // Arms the recorder for 2,000 samples (28,000 bytes) and triggers it: the
    // target then uploads them unasked.
    ::testing::AssertionResult triggerCapture(_TXcpVarList& list)
    {
        if (xcp_master_recorder_mode_set_params(10000, 200, 50, 150, &list) != 1)
            return ::testing::AssertionFailure() << "parameters not sent";
        if (!waitUntil([this] { return value("rec state", "period_us") == 100; }))
            return ::testing::AssertionFailure() << "parameters not taken";
        if (xcp_master_recorder_mode_start() != 1 || xcp_master_recorder_mode_wait_answer(0) != 1)
            return ::testing::AssertionFailure() << "recorder not started";
        if (!waitTargetEvents(60))
            return ::testing::AssertionFailure() << "the pre-trigger window did not fill";
        if (xcp_master_recorder_mode_trigger() != 1 || xcp_master_recorder_mode_wait_answer(0) != 1)
            return ::testing::AssertionFailure() << "not triggered";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<LibSession> session;
    std::vector<_TXcpVarItem> items;
};

// One way the target shows progress, run against the simulator.
struct Producer {
    const char* name;
    std::function<void()> run;
};

} // namespace

TEST_F(XcpSimWaits, EveryWaitCountsFromTheProgressItsEntryNames)
{
    for (int wait = 0; wait < XCP_MASTER_WAIT_COUNT; ++wait) {
        const XcpMasterWaitInfo* info = xcp_master_wait_info(wait);
        ASSERT_NE(info, nullptr) << wait;
        EXPECT_TRUE(info->name && *info->name) << wait;
        EXPECT_GT(info->timeoutMs, 0) << info->name;
        EXPECT_NE(info->resetBy & kAllProgress, 0u) << info->name << " counts from no progress";
        EXPECT_TRUE(info->resetText && *info->resetText) << info->name;
    }
    EXPECT_EQ(xcp_master_wait_info(XCP_MASTER_WAIT_COUNT), nullptr);

    Measurement daq;
    _TXcpVarList list = recorderList();
    _TXcpVarItem unheard{};
    unheard.address = sym("g_testU32").address;
    unheard.size = 4;
    AsyncRead unheardRead;
    unheard.userPtr = &unheardRead;
    const Producer producers[] = {
        { "an answered read",
          [&] {
              Bytes got;
              ASSERT_TRUE(read(sym("g_testU32").address, 4, got));
          } },
        { "DAQ cycles", [&] { ASSERT_TRUE(daq.waitCycles(daq.sink.size() + 5)); } },
        { "frames of a recorder upload on a slow line",
          [&] {
              const uint32_t from = uploaded();
              ASSERT_TRUE(waitUntil([&] { return uploaded() >= from + 2048; }, 10000));
          } },
        { "a command the target never hears",
          [&] {
              const uint64_t sent = xcp_master_last_progress_ms(XCP_MASTER_PROGRESS_SENT);
              ASSERT_EQ(xcp_master_upload_async(&unheard, &AsyncRead::done), 1);
              ASSERT_TRUE(waitUntil([&] { return xcp_master_last_progress_ms(XCP_MASTER_PROGRESS_SENT) > sent; }));
          } },
    };
    // What runs around each producer, so that only its own traffic is on the
    // line while it runs.
    const std::function<void()> before[] = {
        [] {},
        [&] { ASSERT_TRUE(daq.start(*session, { sym("g_testS32"), sym("g_testU16") }, 3)); },
        [&] {
            ASSERT_TRUE(ok("chunk 11"));
            ASSERT_TRUE(triggerCapture(list));
            ASSERT_TRUE(waitUntil([&] { return uploaded() > 0; }, 10000));
        },
        [&] { ASSERT_TRUE(ok("power off")); },
    };
    const std::function<void()> after[] = {
        [] {},
        [&] { ASSERT_TRUE(daq.stop(*session)); },
        [&] {
            ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }, 30000));
            ASSERT_TRUE(ok("chunk 0"));
            ASSERT_EQ(xcp_master_recorder_mode_stop(), 1);
            ASSERT_EQ(xcp_master_recorder_mode_wait_answer(0), 1);
        },
        [&] { ASSERT_TRUE(ok("power on")); },
    };

    unsigned covered = 0;
    for (size_t i = 0; i < sizeof producers / sizeof producers[0]; ++i) {
        const Producer& p = producers[i];
        SCOPED_TRACE(p.name);
        ASSERT_NO_FATAL_FAILURE(before[i]());
        const uint64_t t0 = xcp_master_now_ms();
        std::vector<uint64_t> due;
        for (int wait = 0; wait < XCP_MASTER_WAIT_COUNT; ++wait)
            due.push_back(xcp_master_wait_due_ms(wait, t0));
        // The producer's progress comes after the millisecond the waits began in.
        ASSERT_TRUE(waitUntil([t0] { return xcp_master_now_ms() > t0; }));
        ASSERT_NO_FATAL_FAILURE(p.run());
        // The traffic may go on while the waits are looked at (an upload):
        // what was stamped before and after the look brackets it.
        const unsigned stamped = stampedSince(t0);
        EXPECT_NE(stamped, 0u);
        covered |= stamped;
        for (int wait = 0; wait < XCP_MASTER_WAIT_COUNT; ++wait) {
            const XcpMasterWaitInfo* info = xcp_master_wait_info(wait);
            const uint64_t lastBefore = xcp_master_last_progress_ms(info->resetBy);
            const uint64_t now = xcp_master_wait_due_ms(wait, t0);
            const uint64_t lastAfter = xcp_master_last_progress_ms(info->resetBy);
            if (stamped & info->resetBy) {
                EXPECT_GT(now, due[size_t(wait)]) << info->name << " did not count again from its progress";
                EXPECT_GE(now, lastBefore + uint64_t(info->timeoutMs)) << info->name;
                EXPECT_LE(now, lastAfter + uint64_t(info->timeoutMs)) << info->name;
            } else if (!(stampedSince(t0) & info->resetBy)) {
                EXPECT_EQ(now, due[size_t(wait)]) << info->name << " counted again from progress it does not name";
            }
        }
        ASSERT_NO_FATAL_FAILURE(after[i]());
    }
    EXPECT_EQ(covered, kAllProgress) << "a kind of progress no producer showed";
}

// A slow recorder upload (the line takes 11 bytes a millisecond, 28,000 bytes
// to go) is under way when reads of the watch and a command of a host thread
// go out: their answers come behind seconds of upload frames, and each waits
// as long as the frames keep coming: every read returns the target's value,
// the command its answer, nothing is given up and the link is never checked
// for silence. The upload is whole.
TEST_F(XcpSimWaits, CommandsWaitBehindASlowUploadAsLongAsItsFramesCome)
{
    const size_t noAnswers = LibraryLog::linesWith("no answer to").size();
    const size_t checks = LibraryLog::linesWith("checking the link").size();
    _TXcpVarList list = recorderList();
    ASSERT_TRUE(ok("chunk 11"));
    ASSERT_TRUE(triggerCapture(list));
    ASSERT_TRUE(waitUntil([&] { return uploaded() > 0; }, 10000));

    Symbol s32 = sym("g_testS32"), u16 = sym("g_testU16");
    _TXcpVarItem polled[5];
    AsyncRead polls;
    for (_TXcpVarItem& item : polled) {
        item = _TXcpVarItem{};
        item.address = u16.address;
        item.size = 2;
        item.userPtr = &polls;
        ASSERT_EQ(xcp_master_upload_async(&item, &AsyncRead::done), 1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    Bytes got;
    ASSERT_TRUE(read(s32.address, 4, got)) << "a read behind the upload was given up";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(got, peek(s32.address, 4));
    int handle = 1;
    EXPECT_EQ(xcp_master_trigger_disable(&handle), 1) << "a host command behind the upload was given up";
    ASSERT_TRUE(waitUntil([&] { return polls.count() == 5; }));
    for (const _TXcpVarItem& item : polled)
        EXPECT_EQ(item.status, 0u) << "a poll behind the upload failed";
    EXPECT_GT(waited.count(), xcp_master_wait_info(XCP_MASTER_WAIT_COMMAND)->timeoutMs)
        << "the read did not have to wait behind the upload";
    EXPECT_EQ(LibraryLog::linesWith("no answer to").size(), noAnswers) << LibraryLog::linesWith("no answer to").back();
    EXPECT_EQ(LibraryLog::linesWith("checking the link").size(), checks);

    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }, 30000));
    uint32_t len = 0;
    const uint8_t* buf = xcp_master_recorder_mode_get_data_buffer(&len);
    EXPECT_EQ(Bytes(buf, buf + len), hexReply("rec dump"));
    ASSERT_TRUE(ok("chunk 0"));
}

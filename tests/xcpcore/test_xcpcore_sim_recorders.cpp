// The target's recorder, trigger monitor and power-on recorder driven by the
// XCP master library against the simulated target: what the library uploads
// equals what the simulator recorded.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace xcptest;

namespace {

class XcpSimRecorders : public XcpSimTest
{
protected:
    void SetUp() override
    {
        XcpSimTest::SetUp();
        if (IsSkipped())
            return;
        session.reset(new LibSession);
        ASSERT_TRUE(session->connect(device));
        xcp_master_recorder_mode_init();
        xcp_master_poweron_init();
    }

    void TearDown() override
    {
        xcp_master_poweron_deinit();
        xcp_master_recorder_mode_deinit();
        session.reset();
    }

    _TXcpVarList listOf(std::initializer_list<const char*> names)
    {
        items.assign(names.size(), _TXcpVarItem{});
        _TXcpVarList list{};
        int i = 0;
        for (const char* name : names) {
            Symbol s = sym(name);
            items[size_t(i)].address = s.address;
            items[size_t(i)].size = uint16_t(s.size);
            list.items[i] = &items[size_t(i)];
            ++i;
        }
        list.count = i;
        return list;
    }

    Bytes recorderUpload()
    {
        uint32_t len = 0;
        const uint8_t* buf = xcp_master_recorder_mode_get_data_buffer(&len);
        return buf ? Bytes(buf, buf + len) : Bytes{};
    }

    std::unique_ptr<LibSession> session;
    std::vector<_TXcpVarItem> items;
};

} // namespace

// Parameters, start (the target reports its actual period and windows),
// trigger, and the upload the target then sends on its own.
TEST_F(XcpSimRecorders, RecorderRunUploadsWhatTheTargetRecorded)
{
    ResponseLog answers;
    xcp_master_recorder_mode_set_callback(&ResponseLog::callback, &answers);
    _TXcpVarList list = listOf({ "g_testS32", "g_testS16", "g_testU8", "g_tickCount" });
    ASSERT_EQ(xcp_master_recorder_mode_set_params(2000, 100, 20, 30, &list), 1);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }, 3000));
    EXPECT_EQ(answers.at(0), (Bytes{ 0xFF }));
    EXPECT_EQ(value("rec state", "period_us"), 500u);

    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_get_actual_period_us() != 0; }, 3000));
    EXPECT_EQ(xcp_master_recorder_get_actual_period_us(), 500);
    EXPECT_EQ(xcp_master_recorder_get_actual_pre_trigger_points(), 40);
    EXPECT_EQ(xcp_master_recorder_get_actual_post_trigger_points(), 60);
    ASSERT_TRUE(waitTargetEvents(50)) << "the pre-trigger window (20 ms) fills";
    ASSERT_EQ(xcp_master_recorder_mode_trigger(), 1);

    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }, 10000));
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_failed(), 0);
    Bytes uploaded = recorderUpload();
    Bytes recorded = hexReply("rec dump");
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(uploaded, recorded);
    const size_t sample = 4 + 2 + 1 + 8;
    EXPECT_EQ(xcp_master_recorder_mode_get_total_samples(), uploaded.size() / sample);
    EXPECT_EQ(xcp_master_recorder_mode_get_expected_data_size(), uploaded.size());
    // Each sample holds g_testS32 (-123456) first, little-endian.
    int32_t first = 0;
    std::memcpy(&first, uploaded.data(), 4);
    EXPECT_EQ(first, -123456);
    ASSERT_EQ(xcp_master_recorder_mode_stop(), 1);
}

// A trigger configuration travels whole, reads back equal, and fires the
// recorder on the target when its condition holds.
TEST_F(XcpSimRecorders, TriggerConfigReadBackAndFiring)
{
    _TXcpVarList list = listOf({ "g_testS32", "g_testFloat" });
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 50, 10, 10, &list), 1);

    XcpMasterTrig_Config_t c{};
    c.trigType = 2;
    Symbol s32 = sym("g_testS32"), f = sym("g_testFloat");
    std::strcpy(c.variables[0].name, "g_testS32");
    c.variables[0].address = s32.address;
    c.variables[0].size = 4;
    std::strcpy(c.variables[1].name, "g_testFloat");
    c.variables[1].address = f.address;
    c.variables[1].size = 4;
    c.variables[1].isFloat = 1;
    c.varCount = 2;
    c.conditions[0].op = XCP_TRIG_OP_LT; // g_testS32 (-123456) < -1000
    c.conditions[0].varIndex = 0;
    c.conditions[0].threshold = -1000.0f;
    c.condCount = 1;
    groupAllConditions(c);
    int handle = 1;
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &c), 1);
    EXPECT_EQ(value("trig state", "variables"), 2u);
    EXPECT_EQ(value("trig state", "conditions"), 1u);

    XcpMasterTrig_Config_t back;
    std::memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(xcp_master_trigger_get_config(&handle, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_EQ(xcp_master_trigger_enable(&handle), 1);
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }, 10000));
    EXPECT_EQ(value("rec state", "monitor_fired"), 1u);
    EXPECT_EQ(recorderUpload(), hexReply("rec dump"));
    ASSERT_EQ(xcp_master_trigger_disable(&handle), 1);
    EXPECT_EQ(value("trig state", "enabled"), 0u);
}

// The power-on recorder: configured in advance, recording from power-on, the
// status frames, the upload and the acknowledgement.
TEST_F(XcpSimRecorders, PoweronRecordUploadAndAcknowledge)
{
    ResponseLog answers;
    xcp_master_poweron_set_response_callback(&ResponseLog::callback, &answers);
    _TXcpVarList list = listOf({ "g_testS16", "g_testU32", "g_tickCount" });
    for (int i = 0; i < list.count; ++i)
        list.items[i]->size = std::min<uint16_t>(list.items[i]->size, 4);
    ASSERT_EQ(xcp_master_poweron_set_config(100, 1, 1000, &list), 1);
    // The answer, then a status frame (state 1: recording).
    ASSERT_TRUE(waitUntil([&] { return answers.size() >= 2; }, 3000));
    EXPECT_EQ(answers.at(0), (Bytes{ 0xFF, 0x03 }));
    Bytes status = answers.at(1);
    ASSERT_GE(status.size(), 11u);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 3), (Bytes{ 0xC0, 0xD1, 0x01 }));
    EXPECT_EQ(value("por state", "configured"), 1u);

    ASSERT_TRUE(ok("power off"));
    ASSERT_TRUE(ok("power on"));
    ASSERT_TRUE(session->connect(device));
    xcp_master_poweron_set_response_callback(&ResponseLog::callback, &answers);
    // Finished recording: 100 samples of 10 bytes.
    ASSERT_TRUE(waitUntil([&] { return value("por state", "state") == 2; }, 5000));
    uint8_t st = 0;
    ASSERT_EQ(xcp_master_poweron_get_status(nullptr, nullptr, nullptr), 1);
    ASSERT_TRUE(waitUntil([&] {
        uint16_t samples = 0;
        xcp_master_poweron_get_cached_status(&st, &samples, nullptr, nullptr);
        return st == 2 && samples == 100;
    }, 3000));

    ASSERT_EQ(xcp_master_poweron_start_upload(), 1);
    ASSERT_TRUE(waitUntil([] { return xcp_master_poweron_get_state() == uint32_t(XCP_POWERON_COMPLETE); }, 10000));
    uint32_t len = 0;
    const uint8_t* buf = xcp_master_poweron_get_data_buffer(&len);
    Bytes recorded = hexReply("por dump");
    ASSERT_EQ(len, 1000u);
    EXPECT_EQ(Bytes(buf, buf + len), recorded);
    uint16_t periodUs = 0;
    xcp_master_poweron_get_cached_status(&st, nullptr, nullptr, &periodUs);
    EXPECT_EQ(st, 4);
    EXPECT_EQ(periodUs, 1000);

    ASSERT_EQ(xcp_master_poweron_send_ack(0), 1);
    ASSERT_TRUE(waitUntil([&] { return answers.size() >= 1 && answers.at(answers.size() - 1) == Bytes{ 0xFF }; }, 3000));
    EXPECT_EQ(value("por state", "state"), 4u);
}

// The target goes silent in the middle of an upload: nothing is reported
// complete, the link is lost, what arrived stays readable, and the link
// comes back after power on.
TEST_F(XcpSimRecorders, SilentTargetDuringUploadIsNotComplete)
{
    ASSERT_TRUE(ok("chunk 64")); // slow the line so that the upload takes a while
    _TXcpVarList list = listOf({ "g_testS32", "g_testU32", "g_testS16", "g_testFloat" });
    ASSERT_EQ(xcp_master_recorder_mode_set_params(10000, 1000, 500, 500, &list), 1);
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_TRUE(waitTargetEvents(100));
    ASSERT_EQ(xcp_master_recorder_mode_trigger(), 1);
    ASSERT_TRUE(waitUntil([] {
        uint32_t len = 0;
        xcp_master_recorder_mode_get_data_buffer(&len);
        return len > 0;
    }, 10000));
    const size_t from = session->states.count();
    ASSERT_TRUE(ok("power off"));
    // A read that gets no answer has waited past everything the target sent.
    Bytes none;
    EXPECT_FALSE(read(sym("g_testU32").address, 4, none));
    uint32_t len = 0;
    xcp_master_recorder_mode_get_data_buffer(&len);
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);
    EXPECT_GT(xcp_master_recorder_mode_get_expected_data_size(), len);

    ASSERT_TRUE(ok("chunk 0"));
    ASSERT_TRUE(ok("power on"));
    // The silent target is a lost link, whose upload stays as far as it came.
    ASSERT_GE(session->states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 30000), 0);
    uint32_t kept = 0;
    xcp_master_recorder_mode_get_data_buffer(&kept);
    EXPECT_EQ(kept, len);
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);
    ASSERT_TRUE(session->connect(device));
    Bytes got;
    Symbol u32 = sym("g_testU32");
    ASSERT_TRUE(read(u32.address, 4, got));
    EXPECT_EQ(got, peek(u32.address, 4));
}

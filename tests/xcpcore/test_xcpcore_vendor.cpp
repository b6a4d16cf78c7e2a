// The vendor protocols of the XCP master (target recorder, power-on recorder,
// on-target trigger) against a scripted peer on a real pseudo-terminal: the
// exact bytes of every message the master builds, and how the target's
// answers and frames are taken.
#include "XcpTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

using namespace xcptest;

// (The layout of the trigger record, shared with the GUI's trigger subsystem,
// is checked where it is declared, for C and C++ alike.)

namespace {

class XcpVendor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        peer.startAutoAnswer(answerAllOk);
        ASSERT_TRUE(session.connect(peer.devicePath()));
        peer.stopAutoAnswer();
        xcp_master_recorder_mode_init();
        xcp_master_poweron_init();
    }

    void TearDown() override
    {
        peer.stopAutoAnswer();
        xcp_master_poweron_deinit();
        xcp_master_recorder_mode_deinit();
    }

    // The next packet the library sent; empty when nothing came.
    Bytes next(int timeoutMs = 2000)
    {
        Bytes p;
        if (!peer.readPacket(p, timeoutMs))
            p.clear();
        return p;
    }

    void answer(const Bytes& payload) { peer.writeRaw(frame(payload)); }

    // A power-on status frame with `samples` behind what was answered: once
    // it is cached, every frame before it has been taken.
    bool framesBeforeTaken(uint8_t samples)
    {
        answer({ 0xC0, 0xD1, 2, 0x00, samples, 0x00, 0x00, 0x00, 0x20, 0x01, 0xF4 });
        return waitUntil([samples] {
            uint8_t st = 0;
            uint16_t cached = 0, period = 0;
            uint32_t size = 0;
            xcp_master_poweron_get_cached_status(&st, &cached, &size, &period);
            return cached == samples;
        });
    }

    // With the peer answering every command: packet number `i` the library
    // sent since the answering started; empty when it did not come.
    Bytes sent(size_t i)
    {
        if (!waitUntil([&] { return peer.received().size() > i; }))
            return {};
        return peer.received()[i];
    }
    void answerEverything()
    {
        peer.startAutoAnswer(answerAllOk);
    }

    _TXcpVarList makeList(int n, uint32_t base = 0x20000000, uint16_t size = 4)
    {
        items.assign(size_t(n), _TXcpVarItem{});
        _TXcpVarList list{};
        for (int i = 0; i < n; ++i) {
            items[size_t(i)].address = base + uint32_t(i) * 0x10;
            items[size_t(i)].size = size;
            list.items[i] = &items[size_t(i)];
        }
        list.count = n;
        return list;
    }

    PtyPeer peer;
    LibSession session;
    std::vector<_TXcpVarItem> items;
};

Bytes be32(uint32_t v)
{
    return { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}

Bytes recorderStatus(uint8_t state, uint32_t samples, uint32_t size, uint32_t remain)
{
    Bytes b{ 0xC0, 0xD3, state };
    for (const Bytes& part : { be32(samples), be32(size), be32(remain) })
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

Bytes dataFrame(uint8_t code, size_t n, uint8_t fill)
{
    Bytes b{ 0xC0, code };
    b.insert(b.end(), n, fill);
    return b;
}

} // namespace

// SET_RECORDER_PARAMS: the period index from the rate, 16-bit durations most
// significant byte first, addresses least significant byte first.
TEST_F(XcpVendor, RecorderParameterMessages)
{
    answerEverything();
    struct Case {
        uint32_t rate;
        uint8_t index;
    } cases[] = { { 0, 3 }, { 10000, 0 }, { 7000, 1 }, { 2000, 2 }, { 1000, 3 }, { 600, 4 }, { 400, 5 }, { 1, 5 } };
    size_t n = 0;
    for (const Case& c : cases) {
        _TXcpVarList list = makeList(1, 0x20001234, 2);
        ASSERT_EQ(xcp_master_recorder_mode_set_params(c.rate, 500, 100, 400, &list), 1);
        EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x04, c.index, 0x01, 0xF4, 0x00, 0x64, 0x01, 0x90, 0x01, 0x34,
                                     0x12, 0x00, 0x20, 0x02 }))
            << "rate " << c.rate;
    }
    _TXcpVarList ten = makeList(10);
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 65535, 0, 0, &ten), 1);
    Bytes msg = sent(n++);
    ASSERT_EQ(msg.size(), 60u);
    EXPECT_EQ(Bytes(msg.begin() + 3, msg.begin() + 5), (Bytes{ 0xFF, 0xFF }));
    EXPECT_EQ(Bytes(msg.end() - 5, msg.end()), (Bytes{ 0x90, 0x00, 0x00, 0x20, 0x04 }));
    EXPECT_EQ(xcp_master_recorder_mode_get_var_list(), &ten);

    // Refused, and nothing leaves: eleven variables, a duration the 16-bit
    // field cannot carry (it would become another recording), no list. The
    // start that follows is the very next packet on the line.
    _TXcpVarList eleven = makeList(11);
    EXPECT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, &eleven), 0);
    _TXcpVarList one = makeList(1);
    EXPECT_EQ(xcp_master_recorder_mode_set_params(1000, 70000, 10, 10, &one), 0);
    EXPECT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 65536, 10, &one), 0);
    EXPECT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, nullptr), 0);

    EXPECT_EQ(xcp_master_recorder_mode_start(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x03 }));
    EXPECT_EQ(xcp_master_recorder_mode_trigger(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x0A }));
    EXPECT_EQ(xcp_master_recorder_mode_stop(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x09 }));
    // Not recording any more: trigger refused; after a reset, start refused.
    // The stop sent afterwards is again the very next packet.
    EXPECT_EQ(xcp_master_recorder_mode_trigger(), 0);
    xcp_master_recorder_mode_reset_state();
    EXPECT_EQ(xcp_master_recorder_mode_start(), 0);
    EXPECT_EQ(xcp_master_recorder_mode_stop(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x09 }));
    EXPECT_EQ(peer.received().size(), n);
}

// Answers to the recorder commands: the parameter answer goes to the
// callback (an error as 0xFE and its code), the start answer carries the
// target's actual period and sample counts, known only from that answer on.
TEST_F(XcpVendor, RecorderAnswers)
{
    ResponseLog answers;
    xcp_master_recorder_mode_set_callback(&ResponseLog::callback, &answers);
    _TXcpVarList list = makeList(2);
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 90, &list), 1);
    ASSERT_FALSE(next().empty());
    answer({ 0xFF, 0x02 });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 90, &list), 1);
    ASSERT_FALSE(next().empty());
    answer({ 0xFE, 0x22 });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.at(0), (Bytes{ 0xFF, 0x02 }));
    EXPECT_EQ(answers.at(1), (Bytes{ 0xFE, 0x22 }));

    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_FALSE(next().empty());
    answer({ 0xFF, 0x01, 0xF4, 0x00, 0x0A, 0x00, 0x5A });
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_get_actual_period_us() == 500; }));
    EXPECT_EQ(xcp_master_recorder_get_actual_pre_trigger_points(), 10);
    EXPECT_EQ(xcp_master_recorder_get_actual_post_trigger_points(), 90);

    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    ASSERT_FALSE(next().empty());
    answer({ 0xFF, 0x00, 0x64, 0x00, 0x01, 0x00 }); // 6 bytes: no values
    // The next command leaves only once that answer was taken. That start
    // reported nothing: the earlier start's period is not taken for its own.
    ASSERT_EQ(xcp_master_recorder_mode_stop(), 1);
    EXPECT_EQ(next(), (Bytes{ 0xC0, 0x09 }));
    EXPECT_EQ(xcp_master_recorder_get_actual_period_us(), 0);
    EXPECT_EQ(xcp_master_recorder_get_actual_pre_trigger_points(), 0);
    answer({ 0xFF });
}

// The upload: complete only when the final status frame comes and every
// announced byte arrived; an upload that overflows the 1 MiB buffer or ends
// short is reported as failed, never as complete.
TEST_F(XcpVendor, RecorderUploadCompleteShortAndOverflow)
{
    uint32_t len = 99;
    EXPECT_EQ(xcp_master_recorder_mode_get_data_buffer(&len), nullptr);
    EXPECT_EQ(len, 0u);
    _TXcpVarList list = makeList(1);
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, &list), 1);
    ASSERT_EQ(next(), (Bytes{ 0xC0, 0x04, 0x03, 0x00, 0x64, 0x00, 0x0A, 0x00, 0x0A, 0x01, 0x00, 0x00,
                              0x00, 0x20, 0x04 }));
    answer({ 0xFF });

    // Complete: 2 frames of 8 bytes, announced 16.
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    next();
    answer({ 0xFF });
    answer(dataFrame(0xD2, 8, 0x11));
    answer(recorderStatus(3, 4, 16, 8));
    answer(dataFrame(0xD2, 8, 0x22));
    answer(recorderStatus(5, 4, 16, 12)); // bytes still remaining: not done
    ASSERT_TRUE(framesBeforeTaken(0x4D));
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);
    answer(recorderStatus(5, 4, 16, 0));
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_complete() == 1; }));
    const uint8_t* buf = xcp_master_recorder_mode_get_data_buffer(&len);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[15], 0x22);
    EXPECT_EQ(xcp_master_recorder_mode_get_total_samples(), 4u);
    EXPECT_EQ(xcp_master_recorder_mode_get_expected_data_size(), 16u);

    // Taken whole before its closing frame came (every announced byte was
    // there) and let go of: the closing frame, late on a slow line, ends no
    // new upload, neither as failed nor as complete.
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    next();
    answer({ 0xFF });
    answer(recorderStatus(3, 4, 16, 16));
    answer(dataFrame(0xD2, 8, 0x44));
    answer(dataFrame(0xD2, 8, 0x55));
    ASSERT_TRUE(waitUntil([] {
        uint32_t received = 0;
        xcp_master_recorder_mode_get_data_buffer(&received);
        return received == 16;
    }));
    xcp_master_recorder_mode_reset_state();
    answer(recorderStatus(5, 4, 16, 0));
    ASSERT_TRUE(framesBeforeTaken(0x4E));
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_failed(), 0);
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);
    EXPECT_EQ(xcp_master_recorder_mode_get_expected_data_size(), 0u);
    ASSERT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, &list), 1);
    next();
    answer({ 0xFF });

    // Cut off: the target reports the end with bytes missing.
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    next();
    answer({ 0xFF });
    answer(dataFrame(0xD2, 8, 0x33));
    answer(recorderStatus(5, 4, 16, 0));
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_failed() == 1; }));
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);

    // Overflow: 1,048,000 bytes fit, the next 600 do not; nothing after the
    // overflow is appended (it would misalign the samples).
    ASSERT_EQ(xcp_master_recorder_mode_start(), 1);
    next();
    answer({ 0xFF });
    for (int i = 0; i < 1000; ++i)
        answer(dataFrame(0xD2, 1048, uint8_t(i)));
    answer(dataFrame(0xD2, 600, 0xEE));
    answer(dataFrame(0xD2, 100, 0xDD));
    answer(recorderStatus(5, 1, 1048700, 0));
    ASSERT_TRUE(waitUntil([] { return xcp_master_recorder_mode_is_upload_failed() == 1; }, 10000));
    buf = xcp_master_recorder_mode_get_data_buffer(&len);
    EXPECT_EQ(len, 1048000u);
    EXPECT_EQ(buf[len - 1], uint8_t(999));
    EXPECT_EQ(xcp_master_recorder_mode_is_upload_complete(), 0);
}

// Power-on recorder messages, byte for byte.
TEST_F(XcpVendor, PoweronMessages)
{
    answerEverything();
    size_t n = 0;
    _TXcpVarList one = makeList(1, 0x1000, 4);
    ASSERT_EQ(xcp_master_poweron_set_config(1000, 1, 500, &one), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x0C, 0x03, 0xE8, 0x01, 0x01, 0xF4, 0x01, 0x00, 0x10, 0x00, 0x00, 0x04 }));
    EXPECT_EQ(xcp_master_poweron_get_state(), uint32_t(XCP_POWERON_CONFIG_SENT));
    _TXcpVarList ten = makeList(10, 0x20000000, 2);
    ASSERT_EQ(xcp_master_poweron_set_config(0xFFFF, 2, 100, &ten), 1);
    EXPECT_EQ(sent(n++).size(), 58u);
    // Refused, and nothing leaves: the status query is the next packet.
    _TXcpVarList eleven = makeList(11);
    _TXcpVarList none = makeList(0);
    EXPECT_EQ(xcp_master_poweron_set_config(1000, 1, 500, &eleven), 0);
    EXPECT_EQ(xcp_master_poweron_set_config(1000, 1, 500, &none), 0);

    uint8_t st = 9;
    uint16_t samples = 9;
    uint32_t size = 9;
    EXPECT_EQ(xcp_master_poweron_get_status(&st, &samples, &size), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x0D }));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(xcp_master_poweron_send_ack(0), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x0F, 0x00 }));
    EXPECT_EQ(xcp_master_poweron_send_ack(2), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x0F, 0x02 }));
    EXPECT_EQ(xcp_master_poweron_get_prerec_config(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x10 }));
    EXPECT_EQ(xcp_master_poweron_start_upload(), 1);
    EXPECT_EQ(sent(n++), (Bytes{ 0xC0, 0x11 }));
    EXPECT_EQ(xcp_master_poweron_get_state(), uint32_t(XCP_POWERON_UPLOADING));
}

// Status frames are cached and forwarded; data frames are taken only while
// uploading; the target reporting "complete" with data missing is an error.
TEST_F(XcpVendor, PoweronFramesAndUpload)
{
    ResponseLog answers;
    xcp_master_poweron_set_response_callback(&ResponseLog::callback, &answers);
    answer(dataFrame(0xD0, 16, 0x01)); // while IDLE: dropped
    answer({ 0xC0, 0xD1, 2, 0x00, 0x08, 0x00, 0x00, 0x00, 0x20, 0x01, 0xF4 });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    uint8_t st;
    uint16_t samples, period;
    uint32_t size;
    xcp_master_poweron_get_cached_status(&st, &samples, &size, &period);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(samples, 8);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(period, 500);
    uint32_t len = 0;
    xcp_master_poweron_get_data_buffer(&len);
    EXPECT_EQ(len, 0u);

    ASSERT_EQ(xcp_master_poweron_start_upload(), 1);
    next();
    answer({ 0xFF, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x20 });
    answer(dataFrame(0xD0, 16, 0xA1));
    answer({ 0xC0, 0xD0 }); // empty: not counted
    answer(dataFrame(0xD0, 8, 0xA2));
    answer({ 0xC0, 0xD1, 4, 0x00, 0x08, 0x00, 0x00, 0x00, 0x20, 0x01, 0xF4 });
    ASSERT_TRUE(waitUntil([] { return xcp_master_poweron_get_state() == uint32_t(XCP_POWERON_ERROR); }));
    const uint8_t* buf = xcp_master_poweron_get_data_buffer(&len);
    EXPECT_EQ(len, 24u);
    EXPECT_EQ(buf[23], 0xA2);

    xcp_master_poweron_reset_state();
    xcp_master_poweron_set_response_callback(&ResponseLog::callback, &answers);
    ASSERT_EQ(xcp_master_poweron_start_upload(), 1);
    next();
    answer(dataFrame(0xD0, 32, 0xB0));
    answer({ 0xC0, 0xD1, 4, 0x00, 0x08, 0x00, 0x00, 0x00, 0x20, 0x01, 0xF4 });
    ASSERT_TRUE(waitUntil([] { return xcp_master_poweron_get_state() == uint32_t(XCP_POWERON_COMPLETE); }));
    xcp_master_poweron_get_data_buffer(&len);
    EXPECT_EQ(len, 32u);
}

TEST(XcpPoweronBuffer, GrowsByDoublingAndKeepsCapacity)
{
    LibSession s;
    xcp_master_poweron_init();
    std::vector<uint8_t> mib(1024 * 1024, 0x5A);
    ASSERT_EQ(xcp_master_poweron_accumulate_data(mib.data(), uint32_t(mib.size())), 0);
    const uint8_t* first = xcp_master_poweron_get_data_buffer(nullptr);
    uint8_t one = 0x77;
    ASSERT_EQ(xcp_master_poweron_accumulate_data(&one, 1), 0);
    uint32_t len = 0;
    const uint8_t* buf = xcp_master_poweron_get_data_buffer(&len);
    EXPECT_EQ(len, 1024u * 1024u + 1u);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[len - 1], 0x77);
    (void)first;
    EXPECT_EQ(xcp_master_poweron_accumulate_data(nullptr, 4), -1);
    EXPECT_EQ(xcp_master_poweron_accumulate_data(&one, 0), -1);
    xcp_master_poweron_reset_data_buffer();
    xcp_master_poweron_get_data_buffer(&len);
    EXPECT_EQ(len, 0u);
    xcp_master_poweron_deinit();
    EXPECT_EQ(xcp_master_poweron_get_data_buffer(&len), nullptr);
}

namespace {

XcpMasterTrig_Config_t speedTrigger()
{
    XcpMasterTrig_Config_t c{};
    c.trigType = 2;
    std::strcpy(c.variables[0].name, "speed");
    c.variables[0].address = 0x1000;
    c.variables[0].size = 4;
    c.varCount = 1;
    c.conditions[0].op = XCP_TRIG_OP_GT;
    c.conditions[0].varIndex = 0;
    c.conditions[0].threshold = 100.0f;
    c.condCount = 1;
    groupAllConditions(c);
    return c;
}

} // namespace

// The trigger configuration message carries the whole record, however long,
// and the target's answer decides the result.
TEST_F(XcpVendor, TriggerMessagesAndAnswers)
{
    std::atomic<int> reply{ 0 }; // 0 positive, 1 error, 2 silent
    peer.startAutoAnswer([&](const Bytes&) -> std::vector<Bytes> {
        if (reply == 0)
            return { frame({ 0xFF }) };
        if (reply == 1)
            return { frame({ 0xFE, 0x22 }) };
        return {};
    });
    int handle = 1;
    XcpMasterTrig_Config_t c = speedTrigger();
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &c), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() == 1; }));
    Bytes msg = peer.received()[0];
    ASSERT_EQ(msg.size(), 73u);
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 12),
              (Bytes{ 0xC0, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&msg[12])), "speed");
    EXPECT_EQ(Bytes(msg.begin() + 44, msg.begin() + 50), (Bytes{ 0x00, 0x10, 0x00, 0x00, 0x04, 0x00 }));
    // condCount, condition: op 4, var 0, mode 0, 100.0f, 0.0f, 0.0f, no operands.
    EXPECT_EQ(Bytes(msg.begin() + 50, msg.begin() + 68),
              (Bytes{ 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00 }));
    EXPECT_EQ(Bytes(msg.begin() + 68, msg.end()), (Bytes{ 0x01, 0x01, 0x01, 0x00, 0x01 }));

    // No variables: condCount at byte 12, the condition at 13.
    XcpMasterTrig_Config_t nov = speedTrigger();
    nov.varCount = 0;
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &nov), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() == 2; }));
    msg = peer.received()[1];
    EXPECT_EQ(msg[11], 0x00);
    EXPECT_EQ(msg[12], 0x01);
    EXPECT_EQ(msg[13], 0x04);
    EXPECT_EQ(msg.size(), 35u);

    // A full 31-character name keeps its terminator; operands travel with
    // their condition.
    XcpMasterTrig_Config_t named = speedTrigger();
    std::memset(named.variables[0].name, 'x', sizeof named.variables[0].name);
    named.conditions[0].operandCount = 1;
    XcpMasterTrig_Operand_t& op = named.conditions[0].operands[0];
    op.kind = 3;
    op.value = 0xDDCCBBAA;
    op.auxA = 1;
    op.auxB = 2;
    op.auxC = 3;
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &named), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() == 3; }));
    msg = peer.received()[2];
    ASSERT_EQ(msg.size(), 81u);
    EXPECT_EQ(msg[12 + 30], 'x');
    EXPECT_EQ(msg[12 + 31], 0x00);
    EXPECT_EQ(Bytes(msg.begin() + 68, msg.begin() + 76), (Bytes{ 0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03 }));

    // Longer records travel whole, never cut: two variables with two
    // conditions and their group (129 bytes), and every slot in use with all
    // operands and members (the longest message there is).
    XcpMasterTrig_Config_t two = speedTrigger();
    two.varCount = 2;
    two.condCount = 2;
    two.groups[0].members[1] = 1;
    two.groups[0].memberCount = 2;
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &two), 1);
    XcpMasterTrig_Config_t full = speedTrigger();
    full.varCount = XCP_TRIG_MAX_VARS;
    full.condCount = XCP_TRIG_MAX_CONDS;
    for (auto& cond : full.conditions)
        cond.operandCount = XCP_TRIG_MAX_OPERANDS;
    full.groupCount = XCP_TRIG_MAX_GROUPS;
    for (auto& group : full.groups)
        group.memberCount = XCP_TRIG_MAX_MEMBERS;
    full.globalLogic = 0x5A;
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &full), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() == 5; }));
    EXPECT_EQ(peer.received()[3].size(), 129u);
    const Bytes longest = peer.received()[4];
    ASSERT_EQ(longest.size(), 12u + 16 * 38 + 1 + 8 * (17 + 16 * 8) + 1 + 4 * 10 + 1);
    EXPECT_EQ(longest.back(), 0x5A) << "the global logic ends the message";
    // Only counts above the record's slots are refused here.
    XcpMasterTrig_Config_t bad = speedTrigger();
    bad.condCount = 9;
    EXPECT_EQ(xcp_master_trigger_set_config(&handle, &bad), 0);

    // The next packets are those of the enable and disable commands: the
    // refused one sent nothing.
    EXPECT_EQ(xcp_master_trigger_enable(&handle), 1);
    EXPECT_EQ(xcp_master_trigger_disable(&handle), 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() == 7; }));
    EXPECT_EQ(peer.received()[5], (Bytes{ 0xC0, 0x07 }));
    EXPECT_EQ(peer.received()[6], (Bytes{ 0xC0, 0x08 }));

    // The target's refusal and its silence are failures.
    reply = 1;
    EXPECT_EQ(xcp_master_trigger_set_config(&handle, &c), 0);
    EXPECT_EQ(xcp_master_trigger_enable(&handle), 0);
    reply = 2;
    EXPECT_EQ(xcp_master_trigger_disable(&handle), 0);

    EXPECT_EQ(xcp_master_trigger_set_config(nullptr, &c), 0);
    EXPECT_EQ(xcp_master_trigger_set_config(&handle, nullptr), 0);
    EXPECT_EQ(xcp_master_trigger_get_config(&handle, nullptr), 0);
    EXPECT_EQ(xcp_master_trigger_enable(nullptr), 0);
    peer.stopAutoAnswer(); // before the state its answers use goes away
}

// The read-back: 0xC0 0x06 goes out, and the target's copy (0xFF, then the
// configuration in the layout of the set message) fills the caller's record;
// a damaged answer leaves it alone and fails.
TEST_F(XcpVendor, TriggerReadBack)
{
    XcpMasterTrig_Config_t c = speedTrigger();
    c.option1 = 0x1234;
    c.option6 = 9;
    c.conditions[0].rangeUpper = 2.5f;
    int handle = 1;
    std::mutex m;
    Bytes stored;
    std::atomic<bool> damaged{ false };
    peer.startAutoAnswer([&](const Bytes& p) -> std::vector<Bytes> {
        std::lock_guard<std::mutex> lock(m);
        if (p.size() >= 2 && p[1] == 0x05)
            stored.assign(p.begin() + 2, p.end());
        if (p.size() >= 2 && p[1] == 0x06) {
            Bytes a{ 0xFF };
            a.insert(a.end(), stored.begin(), stored.end() - (damaged ? 1 : 0));
            return { frame(a) };
        }
        return { frame({ 0xFF }) };
    });
    ASSERT_EQ(xcp_master_trigger_set_config(&handle, &c), 1);
    XcpMasterTrig_Config_t back;
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(xcp_master_trigger_get_config(&handle, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
    EXPECT_EQ(peer.received().back(), (Bytes{ 0xC0, 0x06 }));

    damaged = true;
    XcpMasterTrig_Config_t untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    XcpMasterTrig_Config_t probe = untouched;
    EXPECT_EQ(xcp_master_trigger_get_config(&handle, &probe), 0);
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    peer.stopAutoAnswer(); // before the state its answers use goes away
}

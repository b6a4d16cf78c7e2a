// The simulator's recorders behind the vendor command 0xC0: the triggered
// recorder, the trigger monitor and the power-on recorder, over raw frames.
#include "TargetSimFixture.h"
#include "TestSupport.h"

#include <QThread>

#include <cstring>

namespace {

// Numbers in the vendor messages are big-endian, while variable addresses in the requests are
// little-endian and go through le32.
void appendBe16(Packet& p, uint16_t v)
{
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
}

// There is no bounds check: at + 4 must not exceed the packet's size, so check the length of an
// answer before decoding it.
uint32_t be32(const Packet& p, size_t at)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

uint16_t be16(const Packet& p, size_t at)
{
    return uint16_t((p[at] << 8) | p[at + 1]);
}

struct Var
{
    uint32_t address;
    uint8_t size;
};

// Variable entries as both recorders take them: address little-endian, size.
void appendVars(Packet& p, const std::vector<Var>& vars)
{
    // The count travels in one byte, so more than 255 variables would wrap. An entry takes 5
    // bytes; two variables make 1 + 2 * 5 = 11.
    p.push_back(uint8_t(vars.size()));
    for (const Var& v : vars) {
        Packet a = le32(v.address);
        p.insert(p.end(), a.begin(), a.end());
        p.push_back(v.size);
    }
}

// Builds the parameter message: a period index instead of a time, three window lengths in ms, then
// the variables. Index 0 is 100 µs and index 3 is 1000 µs in the tests below. Nothing is validated
// here, so that refused requests can be built too.
Packet recorderParams(uint8_t periodIndex, uint16_t lengthMs, uint16_t preMs, uint16_t postMs, const std::vector<Var>& vars)
{
    Packet p{0xC0, 0x04, periodIndex};
    appendBe16(p, lengthMs);
    appendBe16(p, preMs);
    appendBe16(p, postMs);
    appendVars(p, vars);
    return p;
}

// Unlike recorderParams, this message carries the sampling period itself in µs, and it has a
// single duration instead of windows around a trigger.
Packet poweronConfig(uint16_t durationMs, uint8_t storage, uint16_t periodUs, const std::vector<Var>& vars)
{
    Packet p{0xC0, 0x0C};
    appendBe16(p, durationMs);
    p.push_back(storage);
    appendBe16(p, periodUs);
    appendVars(p, vars);
    return p;
}

// A trigger configuration message laid out as the master serialises it.
struct TriggerCondition
{
    // Operators as the cases below use them: 0 ==, 1 >=, 2 <=, 3 !=, 4 >, 5 <, 6 inside the range,
    // 7 outside it. The last two compare with lower and upper, the others with threshold.
    uint8_t op;
    // Position in the variable list of the same message, counted from 0.
    uint8_t varIndex;
    float threshold;
    float lower = 0.0f;
    float upper = 0.0f;
};
struct TriggerVariable
{
    const char* name;
    uint32_t address;
    uint8_t size;
    // Decides how the target reads the raw bytes: as an IEEE float, or as an integer, which the
    // cases with -1234 show to be signed.
    bool isFloat;
};

// Every variable, condition and the one group of all conditions, as the
// master serialises a record.
Packet triggerConfig(const std::vector<TriggerVariable>& vars, const std::vector<TriggerCondition>& conditions,
    uint8_t groupLogic, uint8_t globalLogic)
{
    auto appendFloat = [](Packet& p, float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Packet b = le32(bits);
        p.insert(p.end(), b.begin(), b.end());
    };
    // These 11 bytes and the variable count after them are the 12 in the length check of the
    // four-variable message further down.
    Packet p{0xC0, 0x05, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    p.push_back(uint8_t(vars.size()));
    for (const TriggerVariable& v : vars) {
        // The name field has a fixed 32 bytes. Copying at most 31 into a zeroed array keeps a
        // terminator and zero padding. With address, size and type a variable takes 32 + 4 + 1 + 1
        // = 38 bytes.
        char name[32] = {};
        std::strncpy(name, v.name, 31);
        p.insert(p.end(), name, name + 32);
        Packet a = le32(v.address);
        p.insert(p.end(), a.begin(), a.end());
        p.push_back(v.size);
        p.push_back(v.isFloat ? 1 : 0);
    }
    p.push_back(uint8_t(conditions.size()));
    // A condition takes 3 bytes, three floats of 4 bytes and 2 more bytes, 17 in all.
    for (const TriggerCondition& c : conditions) {
        p.push_back(c.op);
        p.push_back(c.varIndex);
        p.push_back(0);
        appendFloat(p, c.threshold);
        appendFloat(p, c.lower);
        appendFloat(p, c.upper);
        p.push_back(0);
        p.push_back(0);
    }
    // Without conditions the group count is 0 and the group's bytes are left out. Otherwise one
    // group lists the conditions by index; its logic byte is 0 for AND and 1 for OR.
    const uint8_t groupCount = conditions.empty() ? 0 : 1;
    p.push_back(groupCount);
    if (groupCount == 1) {
        p.push_back(groupLogic);
        p.push_back(uint8_t(conditions.size()));
        for (size_t i = 0; i < conditions.size(); ++i)
            p.push_back(uint8_t(i));
    }
    p.push_back(globalLogic);
    return p;
}

class TargetRecorderTest : public TargetSimTest
{
protected:
    // Vendor frames of one upload until the frame that ends it; the data
    // payloads are joined into `data`.
    std::vector<Packet> collectUpload(uint8_t dataCode, uint8_t statusCode, uint8_t endState, Packet& data)
    {
        std::vector<Packet> statusFrames;
        for (;;) {
            // The 5 s apply to each frame, not to the whole upload, so a long upload does not fail
            // as long as frames keep coming.
            Packet frame = link.nextAnswer(5000);
            if (frame.empty()) {
                ADD_FAILURE() << "upload did not end";
                return statusFrames;
            }
            if (frame.size() >= 2 && frame[0] == 0xC0 && frame[1] == dataCode) {
                // The two leading bytes, 0xC0 and the frame code, are not part of the recording.
                data.insert(data.end(), frame.begin() + 2, frame.end());
            } else if (frame.size() >= 3 && frame[0] == 0xC0 && frame[1] == statusCode) {
                statusFrames.push_back(frame);
                // The closing status frame is already in the list at this point, so callers can
                // inspect it as the last element.
                if (frame[2] == endState)
                    return statusFrames;
            } else {
                // Records the failure but reads on, so the rest of the upload is drained and does
                // not show up as answers to later commands.
                ADD_FAILURE() << "unexpected packet during the upload, first byte " << int(frame[0]);
            }
        }
    }

    Packet dump(const QString& command)
    {
        QString reply = sim.command(command);
        EXPECT_TRUE(reply.startsWith("OK")) << reply.toStdString();
        // Skips "OK " before the hex digits. A bare "OK" gives an empty packet.
        QByteArray bytes = QByteArray::fromHex(reply.mid(3).toLatin1());
        return Packet(bytes.begin(), bytes.end());
    }
};

// The low 32 bits of the loop's tick counter (one tick per 100 µs step) show
// the sampling period in the recorded data.
std::vector<uint32_t> tickColumn(const Packet& data, size_t sampleSize)
{
    std::vector<uint32_t> ticks;
    // The tick must be the first variable of a sample, since 4 bytes are read at the start of each
    // one. A partial sample at the end is ignored.
    for (size_t at = 0; at + sampleSize <= data.size(); at += sampleSize) {
        uint32_t t;
        std::memcpy(&t, &data[at], 4);
        ticks.push_back(t);
    }
    return ticks;
}

} // namespace

TEST_F(TargetRecorderTest, RecorderUploadsTheWindowAroundTheTrigger)
{
    connect();
    auto [tick, tickSize] = symbol("g_tickCount");
    auto [s16, s16Size] = symbol("g_testS16");
    // 1000 µs, record length 100 ms, 20 ms before and 10 ms after the trigger.
    ASSERT_EQ(link.transact(recorderParams(3, 100, 20, 10, {{tick, 4}, {s16, 2}})), RES);
    // The start answer repeats what the target will use, big-endian: 0x03E8 = 1000 µs, 0x0014 = 20
    // samples before and 0x000A = 10 after the trigger.
    EXPECT_EQ(link.transact({0xC0, 0x03}), (Packet{0xFF, 0x03, 0xE8, 0x00, 0x14, 0x00, 0x0A}));
    ASSERT_TRUE(waitTargetEvents(30)); // more than the pre-trigger window
    // Fires the trigger by command. The upload then starts by itself once the post-trigger samples
    // are in.
    ASSERT_EQ(link.transact({0xC0, 0x0A}), RES);

    Packet data;
    std::vector<Packet> status = collectUpload(0xD2, 0xD3, 5, data);
    ASSERT_GE(status.size(), 2u);
    const Packet& first = status.front();
    const Packet& last = status.back();
    // Layout of the status frame: 0xC0, the code, the state, then three 32-bit numbers for
    // samples, total bytes and bytes still to send.
    ASSERT_EQ(first.size(), 15u);
    EXPECT_EQ(first[2], 3) << "uploading";
    EXPECT_EQ(be32(first, 3), 30u) << "20 samples before and 10 after the trigger";
    EXPECT_EQ(be32(first, 7), 180u);
    EXPECT_EQ(be32(first, 11), 180u) << "nothing sent yet";
    EXPECT_EQ(be32(last, 11), 0u);
    ASSERT_EQ(data.size(), 180u);
    EXPECT_EQ(data, dump("rec dump")) << "the upload is what the target recorded";

    std::vector<uint32_t> ticks = tickColumn(data, 6);
    // 10 ticks of 100 µs make one period. The unsigned subtraction stays right even if the counter
    // wraps between two samples.
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i] - ticks[i - 1], 10u) << "one sample per 1000 µs, sample " << i;
    // The second variable lies at offset 4 of the sample and reads 0xFB2E, which is -1234,
    // throughout. A shifted sample layout would show here.
    for (size_t at = 0; at < data.size(); at += 6)
        EXPECT_EQ(data[at + 4] | (data[at + 5] << 8), 0xFB2E);
    EXPECT_EQ(field("rec state", "state"), 5);
    // A new start records again; stop returns to idle.
    EXPECT_EQ(link.transact({0xC0, 0x03}).size(), 7u);
    EXPECT_EQ(link.transact({0xC0, 0x09}), RES);
    EXPECT_EQ(field("rec state", "state"), 0);
}

TEST_F(TargetRecorderTest, RecorderRefusesBadRequestsAndLetsTheBufferDecideTheWindows)
{
    connect();
    auto [tick, tickSize] = symbol("g_tickCount");
    auto [arr, arrSize] = symbol("g_testArray");
    EXPECT_EQ(link.transact({0xC0, 0x03}), (Packet{0xFE, 0x29})) << "start before the parameters";
    EXPECT_EQ(link.transact({0xC0, 0x0A}), (Packet{0xFE, 0x29})) << "trigger while not recording";
    // Eleven variables are refused although their 44 bytes per sample would be small, so the
    // number of variables is limited on its own.
    std::vector<Var> eleven(11, Var{arr, 4});
    EXPECT_EQ(link.transact(recorderParams(3, 100, 10, 10, eleven)), (Packet{0xFE, 0x22}));
    EXPECT_EQ(link.transact(recorderParams(6, 100, 10, 10, {{arr, 4}})), (Packet{0xFE, 0x22})) << "period index";
    // Offset 30 plus 4 bytes ends at 34, beyond the 32 bytes of the array.
    EXPECT_EQ(link.transact(recorderParams(3, 100, 10, 10, {{arr + 30, 4}})), (Packet{0xFE, 0x24}));
    // The count still announces two variables, but the second entry has lost its last 3 bytes.
    Packet cut = recorderParams(3, 100, 10, 10, {{arr, 4}, {arr, 4}});
    cut.resize(cut.size() - 3);
    EXPECT_EQ(link.transact(cut), (Packet{0xFE, 0x21}));
    // An unknown subcommand gets a different code, 0x34, than the 0x20 for an unknown command
    // byte.
    EXPECT_EQ(link.transact({0xC0, 0x7F}), (Packet{0xFE, 0x34}));

    // 100 µs with 8-byte samples: 65536 / 8 = 8192 samples fit; the 60 s
    // windows shrink to that, in proportion.
    ASSERT_EQ(link.transact(recorderParams(0, 0, 60000, 60000, {{tick, 8}})), RES);
    Packet started = link.transact({0xC0, 0x03});
    ASSERT_EQ(started.size(), 7u);
    EXPECT_EQ(be16(started, 1), 100);
    EXPECT_EQ(be16(started, 3), 4096);
    EXPECT_EQ(be16(started, 5), 4096);
}

TEST_F(TargetRecorderTest, TriggerMonitorComparesLiveValuesAndFiresTheRecorder)
{
    connect();
    auto [f, fSize] = symbol("g_testFloat");  // -1.5
    auto [s16, s16Size] = symbol("g_testS16"); // -1234
    auto [arr, arrSize] = symbol("g_testArray");
    const TriggerVariable flt{"g_testFloat", f, 4, true};
    const TriggerVariable i16{"g_testS16", s16, 2, false};
    // The defaults describe the usual case: global logic 1 and both variables in the message.
    // holds is the verdict the monitor must report for the current values.
    struct Case
    {
        const char* what;
        std::vector<TriggerCondition> conditions;
        uint8_t groupLogic;
        int holds;
        uint8_t globalLogic = 1;
        bool oneVariable = false;
    };
    // The variables keep their initial values, -1.5 and -1234, so every verdict can be worked out
    // by hand: -1.5 > -1.6 holds, -1.5 <= -2.0 does not. The last two entries show that a bad
    // operator or index is stored without an error but never holds.
    const Case cases[] = {
        {"float ==", {{0, 0, -1.5f}}, 1, 1},
        {"float >=", {{1, 0, -1.5f}}, 1, 1},
        {"float <=", {{2, 0, -2.0f}}, 1, 0},
        {"float !=", {{3, 0, -1.5f}}, 1, 0},
        {"float >", {{4, 0, -1.6f}}, 1, 1},
        {"float <", {{5, 0, -1.5f}}, 1, 0},
        {"float in range", {{6, 0, 0.0f, -2.0f, -1.0f}}, 1, 1},
        {"float outside range", {{7, 0, 0.0f, -2.0f, -1.0f}}, 1, 0},
        {"signed int <", {{5, 1, -1000.0f}}, 1, 1},
        {"signed int ==", {{0, 1, -1234.0f}}, 1, 1},
        {"signed int >", {{4, 1, 0.0f}}, 1, 0},
        {"group AND: one fails", {{0, 0, -1.5f}, {4, 0, 0.0f}}, 0, 0, 1, true},
        {"group OR: one holds", {{0, 0, -1.5f}, {4, 0, 0.0f}}, 1, 1, 1, true},
        {"group AND: both hold", {{0, 0, -1.5f}, {5, 0, 0.0f}}, 0, 1, 1, true},
        // Conditions on two variables, with their group (a message longer
        // than 128 bytes).
        {"two variables, group OR", {{0, 0, -1.5f}, {4, 1, 0.0f}}, 1, 1},
        {"two variables, group AND", {{0, 0, -1.5f}, {4, 1, 0.0f}}, 0, 0},
        {"unknown operator", {{9, 0, 0.0f}}, 1, 0},
        {"variable index beyond the list", {{0, 5, -1.5f}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TriggerVariable> vars{flt};
        // The second variable makes the message longer: with two conditions it is 12 + 76 + 1 + 34
        // + 1 + 4 + 1 = 129 bytes, against 91 with one variable.
        if (!c.oneVariable)
            vars.push_back(i16);
        Packet message = triggerConfig(vars, c.conditions, c.groupLogic, c.globalLogic);
        ASSERT_EQ(link.transact(message), RES);
        EXPECT_EQ(field("trig state", "holds"), c.holds);
        EXPECT_EQ(field("trig state", "conditions"), qint64(c.conditions.size()));
        // Read back as it was stored.
        Packet stored = link.transact({0xC0, 0x06});
        // Must stop the test on failure, as begin() + 1 below needs at least one byte.
        ASSERT_FALSE(stored.empty());
        // The answer is 0xFF followed by the message without its two command bytes, so both sides
        // are compared from there on.
        EXPECT_EQ(Packet(stored.begin() + 1, stored.end()), Packet(message.begin() + 2, message.end()));
    }

    // Four variables and their conditions travel whole.
    Packet four = triggerConfig({flt, i16, i16, flt}, {{0, 0, -1.5f}, {0, 1, 0.0f}, {5, 2, 0.0f}, {4, 3, 0.0f}}, 0, 1);
    // The sum is 241 bytes: 12 up to the variable count, four variables, the condition count, four
    // conditions, the group count, a group of 2 + 4 bytes and the global logic.
    EXPECT_EQ(four.size(), 12u + 4 * 38 + 1 + 4 * 17 + 1 + 6 + 1);
    ASSERT_EQ(link.transact(four), RES);
    EXPECT_EQ(field("trig state", "variables"), 4);
    EXPECT_EQ(field("trig state", "conditions"), 4);
    EXPECT_EQ(field("trig state", "holds"), 0) << "-1.5 > 0 does not hold";
    // What the target cannot take it refuses and keeps what it had.
    Packet garbled = triggerConfig({flt}, {{0, 0, 1.0f}}, 1, 1);
    garbled.push_back(0x00);
    Packet tooMany = triggerConfig({flt}, std::vector<TriggerCondition>(9, TriggerCondition{0, 0, 1.0f}), 1, 1);
    Packet cutShort = four;
    cutShort.erase(cutShort.end() - 3, cutShort.end());
    for (const Packet& refused : {garbled, tooMany, cutShort}) {
        EXPECT_EQ(link.transact(refused), (Packet{0xFE, 0x21}));
        EXPECT_EQ(field("trig state", "variables"), 4) << "the stored configuration is kept";
    }

    // Live: g_testArray[0] > 100 fires the armed recorder.
    ASSERT_EQ(sim.command(QString("poke 0x%1 32000000").arg(arr, 0, 16)), "OK"); // 50
    ASSERT_EQ(link.transact(triggerConfig({{"g_testArray", arr, 4, false}}, {{4, 0, 100.0f}}, 1, 1)), RES);
    ASSERT_EQ(link.transact({0xC0, 0x07}), RES);
    ASSERT_EQ(link.transact(recorderParams(3, 50, 10, 5, {{arr, 4}})), RES);
    ASSERT_EQ(link.transact({0xC0, 0x03}).size(), 7u);
    ASSERT_TRUE(waitTargetEvents(50)); // 500 samples checked against the condition
    EXPECT_EQ(field("rec state", "state"), 1) << "50 is not above 100";
    ASSERT_EQ(sim.command(QString("poke 0x%1 c8000000").arg(arr, 0, 16)), "OK"); // 200
    Packet data;
    // No trigger command is sent here. The upload can only begin because the monitor saw the new
    // value 200.
    collectUpload(0xD2, 0xD3, 5, data);
    EXPECT_EQ(field("rec state", "monitor_fired"), 1);
    ASSERT_EQ(data.size() % 4, 0u);
    ASSERT_GE(data.size(), 4u * 5);
    // The last five samples (after the trigger) hold 200, the ones before 50.
    EXPECT_EQ(data[data.size() - 4], 0xC8);
    EXPECT_EQ(data[0], 0x32);
    // Disabled monitoring does not fire (on the value that fired it above).
    ASSERT_EQ(link.transact({0xC0, 0x08}), RES);
    ASSERT_EQ(link.transact({0xC0, 0x03}).size(), 7u);
    ASSERT_TRUE(waitTargetEvents(50));
    EXPECT_EQ(field("rec state", "state"), 1);
}

TEST_F(TargetRecorderTest, PoweronRecorderRecordsUploadsAndTakesTheAcknowledgement)
{
    connect();
    auto [tick, tickSize] = symbol("g_tickCount");
    auto [s16, s16Size] = symbol("g_testS16");
    // The 8-byte tick is refused here, although the triggered recorder accepts it.
    EXPECT_EQ(link.transact(poweronConfig(50, 0, 1000, {{tick, 8}})), (Packet{0xFE, 0x22})) << "sizes 1, 2, 4";
    EXPECT_EQ(link.transact(poweronConfig(50, 0, 150, {{tick, 4}})), (Packet{0xFE, 0x22})) << "period";
    EXPECT_EQ(link.transact({0xC0, 0x11}), (Packet{0xFE, 0x29})) << "nothing recorded";

    ASSERT_EQ(link.transact(poweronConfig(50, 0, 1000, {{tick, 4}, {s16, 2}})), (Packet{0xFF, 0x02}));
    // The configuration starts a recording at once, and the target reports its begin and end with
    // status frames nobody asked for. They have to be read in this order, before the next command,
    // or transact would take one for its answer.
    Packet recording = link.nextAnswer();
    ASSERT_EQ(recording.size(), 11u);
    EXPECT_EQ(recording[1], 0xD1);
    EXPECT_EQ(recording[2], 1) << "recording";
    Packet finished = link.nextAnswer(5000);
    ASSERT_EQ(finished.size(), 11u);
    EXPECT_EQ(finished[2], 2) << "recording finished";
    // The status frame holds the sample count at offset 3, the bytes at 5 and the period in µs at
    // 9. 50 ms at 1000 µs give 50 samples of 6 bytes, 300 in all.
    EXPECT_EQ(be16(finished, 3), 50);
    EXPECT_EQ(be32(finished, 5), 300u);
    EXPECT_EQ(be16(finished, 9), 1000);

    Packet started = link.transact({0xC0, 0x11});
    ASSERT_EQ(started.size(), 10u);
    // The answer that starts the upload repeats count and size, with the sample count in 32 bits
    // here instead of the 16 of the status frame.
    EXPECT_EQ(be32(started, 2), 50u);
    EXPECT_EQ(be32(started, 6), 300u);
    Packet data;
    std::vector<Packet> status = collectUpload(0xD0, 0xD1, 4, data);
    // Exactly two status frames frame the data: state 3 at the start and state 4 at the end.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status.front()[2], 3) << "uploading";
    EXPECT_EQ(data, dump("por dump"));
    ASSERT_EQ(data.size(), 300u);
    std::vector<uint32_t> ticks = tickColumn(data, 6);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i] - ticks[i - 1], 10u);

    // The last byte is the master's verdict. 0x00 accepts the upload and leaves the recording
    // complete; the next test sends 0x02, which returns it to state 2, ready to be uploaded again.
    EXPECT_EQ(link.transact({0xC0, 0x0F, 0x00}), RES);
    Packet query = link.transact({0xC0, 0x0D});
    ASSERT_EQ(query.size(), 11u);
    EXPECT_EQ(query[2], 4) << "complete";
}

TEST_F(TargetRecorderTest, PoweronConfigurationSurvivesPowerCyclesAndServesThePrerecording)
{
    connect();
    auto [u32, u32Size] = symbol("g_testU32");
    auto [s8, s8Size] = symbol("g_testS8");
    EXPECT_EQ(link.transact({0xC0, 0x10}), (Packet{0xFE, 0x27, 0x01})) << "no pre-recording configured";
    // 20 ms at 500 µs make 40 samples of 4 + 1 = 5 bytes, the 200 bytes expected after the power
    // cycle.
    ASSERT_EQ(link.transact(poweronConfig(20, 1, 500, {{u32, 4}, {s8, 1}})), (Packet{0xFF, 0x02}));

    ASSERT_EQ(sim.command("power off"), "OK");
    ASSERT_EQ(sim.command("power on"), "OK");
    link.clearReceived();
    connect();
    // The recording runs from power-on, independent of the CONNECT, so its end is polled over the
    // control line rather than taken from a status frame that may have come too early.
    ASSERT_TRUE(testsupport::waitFor([&] { return field("por state", "state") == 2; }, 5000));
    // Tells this recording apart from the one the configuration command started before the power
    // was cut.
    EXPECT_EQ(field("por state", "from_power_on"), 1);
    link.clearReceived(); // the unasked status frame, when the end came after the CONNECT

    Packet config = link.transact({0xC0, 0x10});
    // After 0xFF come the flags, the variable count 2, the duration 0x0014 = 20 ms, the storage
    // byte 1 and the period 0x01F4 = 500 µs, as they were configured.
    Packet expected{0xFF, 0x05, 0x02, 0x00, 0x14, 0x01, 0x01, 0xF4};
    // The addresses are written out by hand because this answer has them big-endian; le32 would
    // give the order of the request.
    for (const Var& v : {Var{u32, 4}, Var{s8, 1}}) {
        expected.push_back(uint8_t(v.address >> 24));
        expected.push_back(uint8_t(v.address >> 16));
        expected.push_back(uint8_t(v.address >> 8));
        expected.push_back(uint8_t(v.address));
        expected.push_back(v.size);
    }
    EXPECT_EQ(config, expected) << "flags: complete, from power-on; addresses big-endian";

    ASSERT_EQ(link.transact({0xC0, 0x11}).size(), 10u);
    Packet data;
    collectUpload(0xD0, 0xD1, 4, data);
    ASSERT_EQ(data.size(), 40u * 5);
    // Both variables are constant, so all 40 samples must be identical: DE AD BE EF reversed, then
    // 0xFF for -1.
    for (size_t at = 0; at < data.size(); at += 5)
        EXPECT_EQ(Packet(data.begin() + long(at), data.begin() + long(at) + 5), (Packet{0xEF, 0xBE, 0xAD, 0xDE, 0xFF}));
    // An aborted upload keeps the recording.
    EXPECT_EQ(link.transact({0xC0, 0x0F, 0x02}), RES);
    EXPECT_EQ(field("por state", "state"), 2);

    // The triggered recorder takes the shared buffer over.
    ASSERT_EQ(link.transact(recorderParams(3, 10, 5, 5, {{u32, 4}})), RES);
    ASSERT_EQ(link.transact({0xC0, 0x03}).size(), 7u);
    EXPECT_EQ(link.transact({0xC0, 0x10}), (Packet{0xFE, 0x04, 0x04}));
    EXPECT_EQ(link.transact({0xC0, 0x11}), (Packet{0xFE, 0x04, 0x04}));
}

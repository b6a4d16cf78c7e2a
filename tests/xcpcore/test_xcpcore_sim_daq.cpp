// The XCP master library against the simulated target over its
// pseudo-terminal: connect and disconnect, reads and writes of every size, DAQ of 1, 50 and 512
// variables with every decoded value checked, stop and restart, test mode, a
// lost DAQ packet and a target that vanishes while DAQ runs.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace xcptest;

namespace {

// Fixed test values and large globals of the firmware, cut into slices.
const char* const kGlobals[] = { "g_testDouble", "g_testS8",     "g_testU8",       "g_testS16",
                                 "g_testU16",    "g_testS32",    "g_testU32",      "g_testS64",
                                 "g_testU64",    "g_testFloat",  "g_testIq24",     "g_testIq15",
                                 "g_testArray",  "g_motor",      "g_adcSamples",   "g_currentHistory",
                                 "g_busVoltage", "g_dcLinkEnergy", "g_tickCount",  "g_positionCounts",
                                 "g_pwmPeriod",  "g_speedRefRpm", "g_vBusIq15" };

class XcpSimDaq : public XcpSimTest
{
protected:
    // `count` consecutive slices of the globals above, sized 8, 1, 2, 4, 1,
    // 2, 1, 1 bytes in turn (shorter where a global ends), starting again at
    // the first global when all are used.
    std::vector<Symbol> slices(int count)
    {
        static const int pattern[] = { 8, 1, 2, 4, 1, 2, 1, 1 };
        std::vector<Symbol> globals;
        for (const char* name : kGlobals) {
            globals.push_back(sym(name));
            EXPECT_GT(globals.back().size, 0) << name;
        }
        std::vector<Symbol> out;
        size_t g = 0;
        int at = 0;
        for (int i = 0; i < count; ++i) {
            if (at >= globals[g].size) {
                g = (g + 1) % globals.size();
                at = 0;
            }
            int n = std::min(pattern[i % 8], globals[g].size - at);
            out.push_back(Symbol{ globals[g].address + uint32_t(at), n });
            at += n;
        }
        return out;
    }

    // The simulator's bytes of each item, padded to the eight value bytes.
    std::vector<Bytes> expected(const Measurement& daq)
    {
        std::vector<Bytes> out;
        for (const _TXcpVarItem& item : daq.items) {
            Bytes b = peek(item.address, item.size);
            b.resize(8, 0);
            out.push_back(b);
        }
        return out;
    }

    // Every cycle in `cycles` from `first` on holds exactly `expect`.
    static ::testing::AssertionResult allMatch(const std::vector<std::vector<Bytes>>& cycles,
                                               const std::vector<Bytes>& expect, size_t first = 0)
    {
        for (size_t c = first; c < cycles.size(); ++c) {
            for (size_t i = 0; i < expect.size(); ++i) {
                if (cycles[c][i] != expect[i])
                    return ::testing::AssertionFailure() << "cycle " << c << " item " << i << ": "
                                                         << hex(cycles[c][i]) << "instead of "
                                                         << hex(expect[i]);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Connect and disconnect, twice: the target sees each, and state 1 and 0
// are reported.
TEST_F(XcpSimDaq, ConnectAndDisconnect)
{
    LibSession s;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(s.connect(device));
        EXPECT_EQ(value("stats", "connected"), 1u);
        size_t from = s.states.count();
        ASSERT_EQ(xcp_master_stop_all_and_disconnect(), 1);
        EXPECT_GE(s.states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000), 0);
        EXPECT_TRUE(waitUntil([&] { return value("stats", "connected") == 0; }, 10000));
    }
}

// Every size from 1 to 6 bytes at an odd and an even offset of a large
// global: synchronous and asynchronous reads return the simulator's bytes,
// and a synchronous write changes exactly those bytes and no neighbour.
TEST_F(XcpSimDaq, ReadsAndWritesOfEverySizeMatchTheTarget)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    Symbol motor = sym("g_motor");
    ASSERT_GE(motor.size, 32);
    uint8_t fill = 0x10;
    for (uint32_t offset : { 3u, 16u }) {
        for (int size = 1; size <= 6; ++size) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << size);
            const uint32_t at = motor.address + offset;
            _TXcpVarItem item{};
            item.address = at;
            item.size = uint16_t(size);

            unsigned char buf[6] = {};
            ASSERT_EQ(xcp_master_upload(&item, buf, uint8_t(size)), 1);
            EXPECT_EQ(hex(Bytes(buf, buf + size)), hex(peek(at, size)));

            AsyncRead done;
            item.userPtr = &done;
            ASSERT_EQ(xcp_master_upload_async(&item, &AsyncRead::done), 1);
            ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 10000));
            EXPECT_EQ(hex(Bytes(item.value, item.value + size)), hex(peek(at, size)));

            Bytes around = peek(at - 1, size + 2);
            Bytes data(static_cast<size_t>(size));
            for (uint8_t& b : data)
                b = fill++;
            ASSERT_EQ(xcp_master_download(&item, data.data(), uint8_t(size)), 1);
            Bytes want = around;
            std::copy(data.begin(), data.end(), want.begin() + 1);
            EXPECT_EQ(hex(peek(at - 1, size + 2)), hex(want));
        }
    }
}

class XcpSimDaqSize : public XcpSimDaq, public ::testing::WithParamInterface<int>
{
};

// DAQ of mixed-size variables with the target's loop frozen: every value of
// every decoded cycle equals the simulator's memory, 8-byte values whole.
TEST_P(XcpSimDaqSize, EveryDecodedValueIsWhatTheTargetHolds)
{
    const int count = GetParam();
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    std::vector<Symbol> vars = slices(count);
    int bytes = 0;
    for (const Symbol& v : vars)
        bytes += v.size;
    ASSERT_LE((bytes + 6) / 7, 192) << "the list must fit the packet identifiers";

    Measurement daq;
    ASSERT_TRUE(startLongSetUp(s, daq, vars, 5));
    ASSERT_TRUE(daq.stop(s));
    std::vector<Bytes> expect = expected(daq);
    if (count == 1) {
        // g_testDouble = 3.25, all eight bytes
        double d = 0;
        std::memcpy(&d, expect[0].data(), 8);
        EXPECT_EQ(d, 3.25);
    }
    std::vector<std::vector<Bytes>> cycles = daq.sink.all();
    ASSERT_GE(cycles.size(), 5u);
    EXPECT_TRUE(allMatch(cycles, expect));
}

INSTANTIATE_TEST_SUITE_P(Counts, XcpSimDaqSize, ::testing::Values(1, 50, 512));

// The set-up sends each command as soon as the last one was answered; a
// command the target refuses as busy goes out again after a pause, and the
// set-up still ends with every value right.
TEST_F(XcpSimDaq, BusyRefusalsInTheSetUpAreSentAgain)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    ASSERT_TRUE(ok("err D3 10 1"));
    ASSERT_TRUE(ok("err E1 10 2"));
    const uint64_t errors = value("stats", "error_answers");
    Measurement daq;
    ASSERT_TRUE(daq.start(s, slices(50), 3));
    EXPECT_EQ(value("stats", "error_answers") - errors, 3u);
    ASSERT_TRUE(daq.stop(s));
    EXPECT_TRUE(allMatch(daq.sink.all(), expected(daq)));
}

// DAQ stopped and started again on the same handle: no cycles while stopped,
// and after the restart the values are right again, including one the
// target changed meanwhile.
TEST_F(XcpSimDaq, StopAndRestartKeepValuesRight)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    Measurement daq;
    ASSERT_TRUE(daq.start(s, slices(20), 3));
    EXPECT_TRUE(cyclesWithin(daq.sink, 32)) << "cycles come while DAQ runs";
    ASSERT_TRUE(daq.stop(s));
    EXPECT_TRUE(allMatch(daq.sink.all(), expected(daq)));

    size_t stoppedAt = daq.sink.size();
    const _TXcpVarItem& changed = daq.items[3];
    Bytes newValue(changed.size, 0x5A);
    ASSERT_TRUE(ok(QString("poke 0x%1 %2")
                       .arg(changed.address, 0, 16)
                       .arg(QString::fromStdString(hex(newValue)).remove(' '))));
    EXPECT_FALSE(cyclesWithin(daq.sink, 32)) << "a cycle while stopped";
    EXPECT_EQ(daq.sink.size(), stoppedAt);

    size_t from = s.states.count();
    ASSERT_EQ(xcp_master_daq_start(daq.handle, &daq.cfg), 1);
    ASSERT_GE(s.states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 10000), 0);
    ASSERT_TRUE(daq.waitCycles(stoppedAt + 3));
    ASSERT_TRUE(daq.stop(s));
    std::vector<Bytes> expect = expected(daq);
    EXPECT_EQ(Bytes(expect[3].begin(), expect[3].begin() + changed.size), newValue);
    EXPECT_TRUE(allMatch(daq.sink.all(), expect, stoppedAt));
}

// The host may free its list as soon as a stop or a disconnect returns. The
// target's answer comes 100 ms late, and its list sends 20 more cycles (160
// ms) after the command, as packets already on a real line would, before
// the answer and after it: every one of them is dropped. Nothing reaches the
// sink after the call returned and no value byte of the list changes, seen
// behind the next CONNECT, whose answer comes after every packet sent before
// it; then the list is freed, so a late decode would also be a use after free
// under the sanitizers.
TEST_F(XcpSimDaq, TheListIsLetGoOfWhenAStopOrDisconnectReturns)
{
    struct Case {
        const char* name;
        int (*letGo)(void* handle);
        int stateAfter;
    };
    const Case cases[] = {
        { "stop", [](void* h) { return xcp_master_daq_stop(h); }, XCP_MASTER_STATE_DAQ_STOPPED },
        { "disconnect", [](void*) { return xcp_master_stop_all_and_disconnect(); }, XCP_MASTER_STATE_INACTIVE },
    };
    const uint8_t untouched = 0xA5;
    LibSession s;
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            ASSERT_TRUE(s.connect(device));
            auto daq = std::make_unique<Measurement>();
            ASSERT_TRUE(daq->start(s, slices(20), 2));
            ASSERT_TRUE(ok("delay 100"));
            ASSERT_TRUE(ok("lingerdto 20"));
            const uint64_t lingered = value("stats", "cycles_after_stop");
            const size_t from = s.states.count();
            ASSERT_EQ(c.letGo(daq->handle), 1);
            // The list is the host's own again: it may write it as it likes.
            const size_t cyclesAtReturn = daq->sink.size();
            const uint64_t sent = value("stats", "dtos_sent");
            for (_TXcpVarItem& item : daq->items)
                std::memset(item.value, untouched, sizeof item.value);
            ASSERT_GE(s.states.waitFor(c.stateAfter, from, 10000), 0);
            EXPECT_GT(value("stats", "dtos_sent"), sent) << "no packets while the answer was held";
            ASSERT_TRUE(ok("delay 0"));
            ASSERT_TRUE(waitUntil([&] { return value("stats", "cycles_after_stop") >= lingered + 20; }, 20000));
            // The CONNECT is answered behind every packet sent before it.
            ASSERT_TRUE(s.connect(device));
            EXPECT_EQ(daq->sink.size(), cyclesAtReturn) << "cycles decoded after the call returned";
            for (size_t i = 0; i < daq->items.size(); ++i) {
                const _TXcpVarItem& item = daq->items[i];
                EXPECT_EQ(hex(Bytes(item.value, item.value + sizeof item.value)),
                          hex(Bytes(sizeof item.value, untouched)))
                    << "item " << i << " written after the call returned";
            }
            daq.reset();
        }
    }
}

// Test mode is switched on and off in the target by USER_CMD 0x01 / 0x02.
TEST_F(XcpSimDaq, TestModeStartAndStop)
{
    LibSession s;
    LibraryLog::capture();
    ASSERT_TRUE(s.connect(device));
    EXPECT_EQ(value("stats", "test_mode"), 0u);
    ASSERT_EQ(xcp_master_test_mode_start(), 1);
    EXPECT_TRUE(waitUntil([&] { return value("stats", "test_mode") == 1; }, 10000));
    EXPECT_TRUE(waitUntil([] { return LibraryLog::has("test mode start command completed successfully"); }, 10000));
    ASSERT_EQ(xcp_master_test_mode_stop(), 1);
    EXPECT_TRUE(waitUntil([&] { return value("stats", "test_mode") == 0; }, 10000));
    EXPECT_TRUE(waitUntil([] { return LibraryLog::has("test mode stop command completed successfully"); }, 10000));
    EXPECT_EQ(s.states.last(), XCP_MASTER_STATE_CONNECTED);
}

// A DAQ packet lost in the middle of a cycle costs that cycle only: the
// running tick counter, measured in the first and in the last packet of the
// cycle, is the same in both places in every decoded cycle, and it keeps
// rising.
TEST_F(XcpSimDaq, LostDaqPacketDropsOnlyItsCycle)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    Symbol tick = sym("g_tickCount");
    ASSERT_EQ(tick.size, 8);
    std::vector<Symbol> vars{ tick };
    for (const Symbol& v : slices(8))
        vars.push_back(v);
    vars.push_back(tick); // about 36 bytes: packets 0 to 5
    Measurement daq;
    ASSERT_TRUE(daq.start(s, vars, 3));
    size_t before = daq.sink.size();
    ASSERT_TRUE(ok("dropdto 1 02"));
    ASSERT_TRUE(waitUntil([&] { return value("stats", "dtos_discarded") == 1; }, 10000));
    ASSERT_TRUE(daq.waitCycles(daq.sink.size() + 5));
    ASSERT_TRUE(daq.stop(s));

    std::vector<std::vector<Bytes>> cycles = daq.sink.all();
    const size_t last = vars.size() - 1;
    uint64_t previous = 0;
    int gaps = 0;
    uint64_t step = 0;
    for (size_t c = 0; c < cycles.size(); ++c) {
        ASSERT_EQ(hex(cycles[c][0]), hex(cycles[c][last])) << "cycle " << c << " mixes two samples";
        uint64_t t = 0;
        std::memcpy(&t, cycles[c][0].data(), 8);
        ASSERT_GT(t, previous) << "cycle " << c;
        if (c > 0) {
            if (step == 0 || t - previous < step)
                step = t - previous;
        }
        previous = t;
    }
    for (size_t c = 1; c < cycles.size(); ++c) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, cycles[c - 1][0].data(), 8);
        std::memcpy(&b, cycles[c][0].data(), 8);
        gaps += (b - a) > step;
    }
    EXPECT_GE(gaps, 1) << "the cycle with the lost packet was delivered";
    if (value("stats", "late_events") == 0 && value("stats", "dtos_dropped") == 0) {
        EXPECT_EQ(gaps, 1);
    }
    EXPECT_GT(cycles.size(), before);
}

// The target's device vanishes while DAQ runs: the library reports state 0
// with a log line, and every later call returns without hanging; the stop
// and the read, which cannot reach the target, fail.
TEST_F(XcpSimDaq, DeviceVanishingWhileDaqRuns)
{
    LibSession s;
    LibraryLog::capture();
    ASSERT_TRUE(s.connect(device));
    Measurement daq;
    ASSERT_TRUE(daq.start(s, slices(10), 3));
    size_t from = s.states.count();
    sim.stop();
    EXPECT_GE(s.states.waitFor(XCP_MASTER_STATE_INACTIVE, from, 10000), 0);
    EXPECT_TRUE(waitUntil([] { return LibraryLog::has("lost (hang-up or error)"); }, 5000));

    size_t frozen = daq.sink.size();
    EXPECT_EQ(xcp_master_daq_stop(daq.handle), 0);
    _TXcpVarItem item{};
    item.address = daq.items[0].address;
    item.size = 4;
    unsigned char buf[4];
    EXPECT_EQ(xcp_master_upload(&item, buf, 4), 0);
    EXPECT_EQ(daq.sink.size(), frozen);
    EXPECT_EQ(xcp_master_close_uart(), 1);
}

// The XCP master library end to end against the simulated target controller
// over its pseudo-terminal: memory access compared with the simulator's own
// view, DAQ on mixed variables, error answers, split and noisy lines, lost
// answers, forced disconnect, silence and coming back.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace xcptest;

// Every test global read through the library equals the simulator's own
// bytes; a write changes exactly what the simulator then shows.
TEST_F(XcpSimTest, ReadAndWriteMatchPeekAndPoke)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    for (const char* name : { "g_testS8", "g_testU8", "g_testS16", "g_testS32", "g_testU32",
                              "g_testFloat", "g_testDouble", "g_testS64", "g_busVoltage" }) {
        Symbol sy = sym(name);
        ASSERT_GT(sy.size, 0) << name;
        Bytes got;
        ASSERT_TRUE(read(sy.address, sy.size, got)) << name;
        EXPECT_EQ(hex(got), hex(peek(sy.address, sy.size))) << name;
    }
    Symbol u32 = sym("g_testU32");
    Bytes before = peek(u32.address, 4);
    EXPECT_EQ(before, (Bytes{ 0xEF, 0xBE, 0xAD, 0xDE }));
    _TXcpVarItem item{};
    item.address = u32.address;
    item.size = 4;
    const unsigned char value[4] = { 0x78, 0x56, 0x34, 0x12 };
    ASSERT_EQ(xcp_master_download(&item, value, 4), 1);
    EXPECT_EQ(peek(u32.address, 4), (Bytes{ 0x78, 0x56, 0x34, 0x12 }));

    // Asynchronous read of a value the simulator changed behind our back.
    ASSERT_TRUE(ok(QString("poke 0x%1 01020304").arg(u32.address, 0, 16)));
    AsyncRead done;
    item.userPtr = &done;
    std::memset(item.value, 0, sizeof item.value);
    ASSERT_EQ(xcp_master_upload_async(&item, &AsyncRead::done), 1);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 5000));
    EXPECT_EQ(Bytes(item.value, item.value + 4), (Bytes{ 1, 2, 3, 4 }));
}

// An 8-byte variable is read and written whole in one call, in as many
// commands as an 8-byte packet carries: every byte equals the simulator's,
// before and after each write, and a write changes only its own 8 bytes,
// also when a command in the middle of it has to be sent again.
TEST_F(XcpSimTest, EightByteVariablesAreReadAndWrittenWhole)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    struct Case {
        const char* name;
        Bytes written;
        const char* fault; // set for the write only
    };
    const Case cases[] = {
        { "g_testU64", { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00 }, nullptr },   // 2^53 + 1
        { "g_testS64", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F }, nullptr },   // INT64_MAX
        // 1.25, its second DOWNLOAD refused for the moment (busy): sent again,
        // the write starts at the first byte not confirmed, its own address.
        { "g_testDouble", { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x3F }, "err F0 10 1 skip 1" },
    };
    // Every 8-byte global as the simulator holds it: a write may change its own only.
    std::map<std::string, Bytes> held;
    for (const Case& c : cases)
        held[c.name] = peek(sym(c.name).address, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Symbol sy = sym(c.name);
        ASSERT_EQ(sy.size, 8);
        _TXcpVarItem item{};
        item.address = sy.address;
        item.size = 8;
        unsigned char buffer[8] = {};
        ASSERT_EQ(xcp_master_upload(&item, buffer, 8), 1);
        EXPECT_EQ(hex(Bytes(buffer, buffer + 8)), hex(peek(sy.address, 8)));

        if (c.fault)
            ASSERT_TRUE(ok(c.fault));
        const uint64_t refusals = value("stats", "error_answers");
        ASSERT_EQ(xcp_master_download(&item, c.written.data(), 8), 1);
        EXPECT_EQ(value("stats", "error_answers") - refusals, c.fault ? 1u : 0u);
        held[c.name] = c.written;
        for (const Case& other : cases)
            EXPECT_EQ(hex(peek(sym(other.name).address, 8)), hex(held[other.name])) << other.name;

        AsyncRead done;
        item.userPtr = &done;
        std::memset(item.value, 0, sizeof item.value);
        ASSERT_EQ(xcp_master_upload_async(&item, &AsyncRead::done), 1);
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 5000));
        EXPECT_EQ(hex(Bytes(item.value, item.value + 8)), hex(c.written));
    }
}

// DAQ on variables of 1, 2, 4 and 8 bytes spread over several ODTs: every
// decoded value equals the simulator's memory while its loop is frozen, and
// the cycle keeps coming until the stop.
TEST_F(XcpSimTest, DaqOnMixedVariablesDecodesWhatTheTargetHolds)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    const char* names[] = { "g_testS8",    "g_testS16", "g_testS32", "g_testU32", "g_testFloat",
                            "g_testDouble", "g_testS64", "g_testU8",  "g_busVoltage", "g_pwmPeriod" };
    const int n = int(sizeof names / sizeof names[0]);
    std::vector<Symbol> symbols;
    for (const char* name : names) {
        symbols.push_back(sym(name));
        ASSERT_GT(symbols.back().size, 0) << name;
    }
    Measurement m;
    ASSERT_TRUE(m.start(s, symbols, 5));
    std::vector<_TXcpVarItem>& items = m.items;
    CycleSink& sink = m.sink;
    void* handle = m.handle;
    size_t from;
    std::vector<Bytes> values = sink.last();
    for (int i = 0; i < n; ++i) {
        Bytes expect = peek(items[size_t(i)].address, items[size_t(i)].size);
        Bytes got(values[size_t(i)].begin(), values[size_t(i)].begin() + long(expect.size()));
        EXPECT_EQ(hex(got), hex(expect)) << names[i];
    }
    EXPECT_EQ(items[0].value[0], 0xFF); // g_testS8 = -1

    // Cycles come within 32 of the target's events while DAQ runs, and none
    // after the stop.
    EXPECT_TRUE(cyclesWithin(sink, 32));
    from = s.states.count();
    ASSERT_EQ(xcp_master_daq_stop(handle), 1);
    ASSERT_GE(s.states.waitFor(2, from), 0);
    EXPECT_FALSE(cyclesWithin(sink, 32)) << "a cycle after the stop";
}

// Error answers: a refused read is a failed read whose item carries the
// target's error code, synchronous or not (an address outside the firmware).
TEST_F(XcpSimTest, ErrorAnswersReachTheCaller)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    Symbol sy = sym("g_testS32");
    ASSERT_TRUE(ok("err F4 22"));
    Bytes got;
    EXPECT_FALSE(read(sy.address, 4, got));
    // A synchronous read the target refused carries its code too.
    _TXcpVarItem refused{};
    refused.address = sy.address;
    refused.size = 4;
    unsigned char bytes[8] = {};
    EXPECT_EQ(xcp_master_upload(&refused, bytes, 4), 0);
    EXPECT_EQ(refused.status, 0x22u);
    ASSERT_TRUE(ok("err off"));
    ASSERT_TRUE(read(sy.address, 4, got));
    EXPECT_EQ(got, peek(sy.address, 4));

    _TXcpVarItem item{};
    item.address = 0x10;
    item.size = 4;
    AsyncRead done;
    item.userPtr = &done;
    ASSERT_EQ(xcp_master_upload_async(&item, &AsyncRead::done), 1);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 5000));
    EXPECT_EQ(item.status, 0x24u);
}

// Every frame written one byte at a time with noise between frames: the
// link, the reads and the DAQ cycles work as on a clean line.
TEST_F(XcpSimTest, SplitWritesAndNoise)
{
    ASSERT_TRUE(ok("chunk 1"));
    ASSERT_TRUE(ok("garbage on"));
    // Before the session: the library decodes into the measurement's list
    // until it is closed with the session (a stop may not have been answered
    // yet on a loaded machine, when every byte is written on its own).
    Measurement m;
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    Symbol sy = sym("g_testDouble");
    Bytes got;
    ASSERT_TRUE(read(sy.address, 8, got));
    EXPECT_EQ(got, peek(sy.address, 8));

    Symbol s32 = sym("g_testS32"), f = sym("g_testFloat");
    ASSERT_TRUE(m.start(s, { s32, f }, 3));
    std::vector<Bytes> v = m.sink.last();
    EXPECT_EQ(Bytes(v[0].begin(), v[0].begin() + 4), peek(s32.address, 4));
    EXPECT_EQ(Bytes(v[1].begin(), v[1].begin() + 4), peek(f.address, 4));
    xcp_master_daq_stop(m.handle);
}

// A lost answer ends its read with a failure after the response time-out;
// the next read works. Error answers to a write are retried, and the third in
// a row tears the link down; once the target behaves, the link comes back.
TEST_F(XcpSimTest, LostAnswersRetriesAndForcedDisconnect)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    Symbol sy = sym("g_testU32");
    Bytes got;
    ASSERT_TRUE(ok("drop 1"));
    EXPECT_FALSE(read(sy.address, 4, got));
    ASSERT_TRUE(read(sy.address, 4, got));
    EXPECT_EQ(got, peek(sy.address, 4));

    ASSERT_TRUE(ok("err F6 10"));
    uint64_t errorsBefore = value("stats", "error_answers");
    size_t from = s.states.count();
    _TXcpVarItem item{};
    item.address = sy.address;
    item.size = 4;
    const unsigned char value[4] = { 1, 1, 1, 1 };
    EXPECT_EQ(xcp_master_download(&item, value, 4), 0);
    EXPECT_GE(s.states.waitFor(0, from), 0);
    EXPECT_EQ(XcpSimTest::value("stats", "error_answers") - errorsBefore, 3u);
    EXPECT_EQ(peek(sy.address, 4), (Bytes{ 0xEF, 0xBE, 0xAD, 0xDE }));

    ASSERT_TRUE(ok("err off"));
    ASSERT_TRUE(s.connect(device));
    EXPECT_EQ(xcp_master_download(&item, value, 4), 1);
    EXPECT_EQ(peek(sy.address, 4), (Bytes{ 1, 1, 1, 1 }));
}

// A silent target (powered off): the running measurement stops delivering,
// a connect attempt fails with state 0; after power on the link comes back.
TEST_F(XcpSimTest, SilenceAndComingBack)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    Measurement m;
    ASSERT_TRUE(m.start(s, { sym("g_tickCount") }, 3));
    CycleSink& sink = m.sink;
    size_t from;

    EXPECT_TRUE(m.waitCycles(sink.size() + 1)) << "cycles come while the target runs";
    ASSERT_TRUE(ok("power off"));
    // A read that gets no answer has waited past everything the target sent
    // before it went silent; after that nothing more comes.
    Symbol probe = sym("g_testU32");
    Bytes none;
    EXPECT_FALSE(read(probe.address, 4, none));
    size_t frozen = sink.size();
    EXPECT_FALSE(read(probe.address, 4, none));
    EXPECT_EQ(sink.size(), frozen);

    from = s.states.count();
    ASSERT_EQ(xcp_master_connect_uart_xcp(device.c_str(), 115200), 1);
    EXPECT_GE(s.states.waitFor(0, from, 10000), 0);

    ASSERT_TRUE(ok("power on"));
    ASSERT_TRUE(s.connect(device));
    Bytes got;
    Symbol u32 = sym("g_testU32");
    ASSERT_TRUE(read(u32.address, 4, got));
    EXPECT_EQ(got, peek(u32.address, 4));
}

// A new DAQ set-up while a measurement runs restarts DAQ on the new list, in
// both orders a host uses: stop, then set up (with a slow read ahead of the
// stop, so that the old list keeps streaming for a while), and set up with no
// stop. From the moment the set-up is accepted the old measurement gets no
// more cycles, the state reports follow the restart, and every cycle of the
// new list holds what the target holds. The lists differ in sizes and order,
// so that packets decoded with the other list's layout would show.
TEST_F(XcpSimTest, SetUpWhileDaqRunsRestartsOnTheNewList)
{
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    auto peekFn = [this](uint32_t address, int len) { return peek(address, len); };
    const std::vector<Symbol> listA = { sym("g_testS64"), sym("g_testDouble"), sym("g_testS32"),
                                        sym("g_testFloat") };                  // 4 ODTs
    const std::vector<Symbol> listB = { sym("g_testU32"), sym("g_testS16"), sym("g_testU8"),
                                        sym("g_testS8"), sym("g_testDouble") }; // 3 ODTs
    const std::vector<Symbol> listC = { sym("g_testFloat"), sym("g_testU16"), sym("g_testS64"),
                                        sym("g_testU8") };                      // 3 ODTs
    for (const auto* l : { &listA, &listB, &listC })
        for (const Symbol& sy : *l)
            ASSERT_GT(sy.size, 0);
    Symbol u16 = sym("g_testU16");

    // After state report number `after`: DAQ starts again, every cycle of
    // the new list holds the target's values, and the old list got nothing
    // beyond the `oldCycles` it had when the set-up was accepted.
    auto expectRestart = [&](int after, Measurement& old, size_t oldCycles, Measurement& fresh) {
        ASSERT_GE(s.states.waitFor(5, size_t(after) + 1, 30000), 0) << "DAQ did not start again";
        ASSERT_TRUE(waitUntil([&] { return fresh.sink.size() >= 5; }, 10000)) << "no cycles of the new list";
        EXPECT_EQ(old.sink.size(), oldCycles) << "the old measurement got cycles after the new set-up";
        EXPECT_TRUE(fresh.everyCycleMatches(peekFn));
    };

    Measurement a, b, c;
    ASSERT_TRUE(a.start(s, listA, 3));

    // Stop, then set up, while a read whose answer is held keeps the stop
    // waiting and the old list streaming.
    ASSERT_TRUE(ok("delay 300"));
    _TXcpVarItem slow{};
    slow.address = u16.address;
    slow.size = uint16_t(u16.size);
    AsyncRead read;
    slow.userPtr = &read;
    ASSERT_EQ(xcp_master_upload_async(&slow, &AsyncRead::done), 1);
    size_t from = s.states.count();
    ASSERT_EQ(xcp_master_daq_stop(a.handle), 1);
    ASSERT_EQ(b.setUp(listB), 1);
    const size_t aCycles = a.sink.size();
    ASSERT_TRUE(waitUntil([&] { return read.count() == 1; }, 5000));
    ASSERT_TRUE(ok("delay 0"));
    int stopped = s.states.waitFor(2, from, 10000);
    ASSERT_GE(stopped, 0) << "no report of the stop";
    ASSERT_NO_FATAL_FAILURE(expectRestart(stopped, a, aCycles, b));

    // Set up with no stop: the library leaves the running DAQ (reported as
    // connected), sets the new list up and starts it.
    from = s.states.count();
    ASSERT_EQ(c.setUp(listC), 1);
    const size_t bCycles = b.sink.size();
    int left = s.states.waitFor(1, from, 10000);
    ASSERT_GE(left, 0) << "leaving the running DAQ was not reported";
    ASSERT_NO_FATAL_FAILURE(expectRestart(left, b, bCycles, c));
    EXPECT_EQ(value("stats", "daq_running"), 1u);

    from = s.states.count();
    ASSERT_EQ(xcp_master_daq_stop(c.handle), 1);
    EXPECT_GE(s.states.waitFor(2, from), 0);
    EXPECT_EQ(value("stats", "daq_running"), 0u);
}

// A set-up the library refuses (nothing to measure) while DAQ runs leaves the
// running measurement as it was.
TEST_F(XcpSimTest, RefusedSetUpLeavesTheRunningMeasurementAlone)
{
    Measurement a; // before the session: the library decodes into it until it is closed
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    ASSERT_TRUE(ok("freeze on"));
    ASSERT_TRUE(a.start(s, { sym("g_testS32"), sym("g_testU16"), sym("g_testDouble") }, 3));
    Symbol empty = sym("g_testU8");
    empty.size = 0;
    Measurement refused;
    EXPECT_EQ(refused.setUp({ empty, empty }), 0);
    const size_t before = a.sink.size();
    ASSERT_TRUE(waitUntil([&] { return a.sink.size() >= before + 5; }, 10000))
        << "the running measurement stopped delivering";
    EXPECT_TRUE(a.everyCycleMatches([this](uint32_t address, int len) { return peek(address, len); }));
    EXPECT_EQ(s.states.last(), 5);
    ASSERT_EQ(xcp_master_daq_stop(a.handle), 1);
}

// Polling reads and writes leave no line per command above the debug level
// ("xcp rcv short upload" and its kind are debug lines, which the workbench
// logs as such), so what the user must see is not buried; the connection's
// own line still comes as information.
TEST_F(XcpSimTest, PerCommandTracesStayBelowTheInformationLevel)
{
    LibraryLog::capture();
    LibSession s;
    ASSERT_TRUE(s.connect(device));
    Symbol s16 = sym("g_testS16");
    for (int i = 0; i < 20; ++i) {
        Bytes got;
        ASSERT_TRUE(read(s16.address, s16.size, got));
    }
    _TXcpVarItem item{};
    item.address = s16.address;
    item.size = 2;
    const unsigned char value[2] = { 0xFE, 0xFF };
    ASSERT_EQ(xcp_master_download(&item, value, 2), 1);
    EXPECT_FALSE(LibraryLog::linesWith("成功").empty()) << "the port's opening is reported";
    for (const char* trace : { "xcp rcv short upload", "sync read completed", "sync write completed",
                               "SET_MTA command", "DOWNLOAD", "addr=0x" }) {
        const std::vector<std::string> lines = LibraryLog::linesWith(trace);
        EXPECT_FALSE(lines.empty()) << trace << " is traced at the debug level";
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("[DEBUG] ", 0), 0u) << line;
    }
}

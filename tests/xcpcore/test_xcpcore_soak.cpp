// Fault soak of the XCP master library against the simulated target: while
// DAQ of 128 variables runs and two threads read several variables, the
// simulator's fault switches change at random (lost, late, refused and
// garbled answers, split output, lost DAQ packets, power cuts). No read may
// return another value than the target's, no DAQ cycle may decode a wrong
// value, and once the faults stop (the last one a power cut, so that the
// measurement has to be set up again) DAQ must flow again within seconds.
//
// CTest runs it for KELTA_SOAK_SECONDS (default 20 s of faults); by hand:
//   KELTA_SOAK_SECONDS=600 build-test/bin/test_xcpcore_soak
// It prints its figures as "[ soak ] ..." lines.
#include "XcpSimTest.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace xcptest;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The firmware's fixed test values: they never change, so every read and
// every decoded DAQ value can be compared with what the target held at the
// start.
const char* const kConstants[] = { "g_testS8",  "g_testU8",    "g_testS16",    "g_testU16",  "g_testS32",
                                   "g_testU32", "g_testFloat", "g_testDouble", "g_testS64",  "g_testU64",
                                   "g_testIq24", "g_testIq15" };

struct Expected {
    uint32_t address = 0;
    int size = 0;
    Bytes bytes;
};

// A DAQ list whose items never move in memory (the library decodes into them
// while a new set-up may be queued), and a sink that checks every cycle.
struct SoakDaq {
    std::vector<_TXcpVarItem> items;
    std::vector<Bytes> expect;
    _TXcpVarList list{};
    _TXcpDaqConfig cfg{};
    void* handle = nullptr;
    std::atomic<uint64_t> cycles{ 0 };
    std::atomic<uint64_t> wrongValues{ 0 };
    std::mutex firstWrongMutex;
    std::string firstWrong;

    void build(const std::vector<Expected>& vars, int count)
    {
        items.assign(size_t(count), _TXcpVarItem{});
        expect.clear();
        for (int i = 0; i < count; ++i) {
            const Expected& e = vars[size_t(i) % vars.size()];
            items[size_t(i)].address = e.address;
            items[size_t(i)].size = uint16_t(e.size);
            list.items[i] = &items[size_t(i)];
            expect.push_back(e.bytes);
        }
        list.count = count;
        cfg.dataCallback = &SoakDaq::onData;
        cfg.userData = this;
    }

    static int onData(_TXcpVarList* list, void* user, char*, int, int)
    {
        auto* self = static_cast<SoakDaq*>(user);
        for (int i = 0; i < list->count; ++i) {
            const _TXcpVarItem* item = list->items[i];
            const Bytes& want = self->expect[size_t(i)];
            if (std::memcmp(item->value, want.data(), want.size()) != 0) {
                if (self->wrongValues++ == 0) {
                    std::lock_guard<std::mutex> lock(self->firstWrongMutex);
                    self->firstWrong = "item " + std::to_string(i) + ": " + hex(Bytes(item->value, item->value + want.size()))
                                       + "instead of " + hex(want);
                }
            }
        }
        self->cycles++;
        return 0;
    }
};

struct ReadFigures {
    std::atomic<uint64_t> ok{ 0 };
    std::atomic<uint64_t> failed{ 0 };
    std::atomic<uint64_t> wrong{ 0 };
    std::mutex mutex;
    std::string firstWrong;

    void check(const Expected& e, const Bytes& got, int n)
    {
        if (std::memcmp(got.data(), e.bytes.data(), size_t(n)) == 0) {
            ok++;
            return;
        }
        if (wrong++ == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            firstWrong = "read at 0x" + QString::number(e.address, 16).toStdString() + " gave " + hex(got)
                         + "instead of " + hex(Bytes(e.bytes.begin(), e.bytes.begin() + n));
        }
    }
};

// Completion of an asynchronous read: status stays at its mark when the
// target answered with the value.
constexpr uint32_t kUnanswered = 0xFFFFu;

struct AsyncProbe {
    _TXcpVarItem item{};
    std::atomic<bool> done{ false };
    static int onDone(_TXcpVarItem* item, void*)
    {
        static_cast<AsyncProbe*>(item->userPtr)->done = true;
        return 0;
    }
};

class XcpSoak : public XcpSimTest
{
};

} // namespace

TEST_F(XcpSoak, RandomFaultsNeverGiveAWrongValueAndDaqComesBack)
{
    const int faultSeconds = qEnvironmentVariableIsSet("KELTA_SOAK_SECONDS")
                                 ? qEnvironmentVariableIntValue("KELTA_SOAK_SECONDS")
                                 : 20;
    std::vector<Expected> constants;
    for (const char* name : kConstants) {
        Symbol s = sym(name);
        ASSERT_GT(s.size, 0) << name;
        constants.push_back(Expected{ s.address, s.size, peek(s.address, s.size) });
    }

    // What the library may still use lives longer than the library: the DAQ
    // list, and asynchronous reads it dropped without completing them (a
    // dropped link abandons its queue).
    SoakDaq daq;
    daq.build(constants, 128);
    std::vector<std::unique_ptr<AsyncProbe>> abandoned;
    LibSession session;
    ASSERT_TRUE(session.connect(device));

    std::atomic<bool> run{ true };
    ReadFigures reads;
    std::atomic<uint64_t> asyncReads{ 0 };
    // Two readers: synchronous reads, and asynchronous reads waited for.
    std::thread syncReader([&] {
        std::mt19937 rnd(7);
        while (run) {
            const Expected& e = constants[rnd() % constants.size()];
            const int n = std::min(e.size, 6);
            _TXcpVarItem item{};
            item.address = e.address;
            item.size = uint16_t(n);
            Bytes got(size_t(n), 0);
            if (xcp_master_upload(&item, got.data(), uint8_t(n)) == 1)
                reads.check(e, got, n);
            else
                reads.failed++;
        }
    });
    std::thread asyncReader([&] {
        std::mt19937 rnd(11);
        while (run) {
            const Expected& e = constants[rnd() % constants.size()];
            const int n = std::min(e.size, 6);
            auto probe = std::make_unique<AsyncProbe>();
            probe->item.address = e.address;
            probe->item.size = uint16_t(n);
            probe->item.status = kUnanswered;
            probe->item.userPtr = probe.get();
            if (xcp_master_upload_async(&probe->item, &AsyncProbe::onDone) != 1) {
                reads.failed++;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // The item must outlive the read: wait for its completion (a read
            // the link gave up on completes without the callback).
            if (!waitUntil([&] { return probe->done.load() || !run; }, 30000) || !probe->done) {
                abandoned.push_back(std::move(probe));
                reads.failed++;
                continue;
            }
            asyncReads++;
            if (probe->item.status == kUnanswered)
                reads.check(e, Bytes(probe->item.value, probe->item.value + n), n);
            else
                reads.failed++;
        }
    });

    const auto start = Clock::now();
    // The host: when the link was dropped it connects again (only a connect
    // opens the port); whenever DAQ does not run, or has delivered nothing
    // for 3 s (a target that restarted streams nothing, and no command of a
    // running measurement could notice), it sets DAQ up again. Figures of the
    // outages.
    uint64_t setUps = 0;
    auto lastSetUpAt = Clock::now();
    auto lastConnectAt = Clock::now();
    double longestGap = 0;
    auto gapStart = Clock::now();
    bool flowing = false;
    uint64_t lastCycles = 0;
    auto lastCycleAt = Clock::now();
    auto host = [&] {
        const uint64_t c = daq.cycles.load();
        if (c != lastCycles) {
            lastCycles = c;
            lastCycleAt = Clock::now();
            if (!flowing) {
                longestGap = std::max(longestGap, secondsSince(gapStart));
                flowing = true;
            }
        } else if (flowing && secondsSince(lastCycleAt) > 0.5) {
            flowing = false;
            gapStart = lastCycleAt;
        }
        if (session.states.last() == XCP_MASTER_STATE_INACTIVE) {
            // A connect under way reports its outcome within seconds.
            if (secondsSince(lastConnectAt) > 3) {
                xcp_master_connect_uart_xcp(device.c_str(), 115200);
                lastConnectAt = Clock::now();
            }
            return;
        }
        const bool stalled = secondsSince(lastCycleAt) > 3 && secondsSince(lastSetUpAt) > 3;
        if ((session.states.last() != XCP_MASTER_STATE_DAQ_RUNNING || stalled)
            && xcp_master_daq_init(&daq.list, &daq.cfg, &daq.handle) == 1) {
            setUps++;
            lastSetUpAt = Clock::now();
        }
    };

    // Faults: every 0.3 to 2.5 s one of these. Lost answers and refusals are
    // one-shot; late answers, line noise and split output last a while and
    // end; a power cut and three refusals in a row (the link is dropped) now
    // and then. They come while DAQ runs (a set-up of 128 variables takes
    // about ten seconds, and one lost answer ends it); one in five comes at
    // any moment, also in the middle of a set-up.
    struct Fault {
        const char* on;
        const char* off; // null: one-shot
        int weight;
    };
    const Fault faults[] = {
        { "drop 1", nullptr, 4 },          { "drop 2", nullptr, 2 },          { "delay 50", "delay 0", 2 },
        { "delay 400", "delay 0", 2 },     { "delay 1200", "delay 0", 2 },    { "delay 2500", "delay 0", 2 },
        { "garbage on", "garbage off", 3 }, { "chunk 7", "chunk 0", 2 },      { "chunk 1", "chunk 0", 1 },
        { "dropdto 3", nullptr, 3 },       { "dropdto 1 05", nullptr, 2 },    { "err F4 10 1", nullptr, 2 },
        { "err F4 22 1", nullptr, 2 },     { "err E1 10 1", nullptr, 2 },     { "err D3 31 2", nullptr, 2 },
        { "err F4 10 3", nullptr, 1 },     { "power cut", nullptr, 1 },
    };
    int totalWeight = 0;
    for (const Fault& f : faults)
        totalWeight += f.weight;
    std::mt19937 rnd(2024);
    std::map<std::string, uint64_t> applied;
    while (!flowing && secondsSince(start) < 120) {
        host();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(flowing) << "DAQ did not start";
    // What one undisturbed set-up of the list takes on this machine as it is
    // loaded now: the measure of "within seconds" after the faults.
    const double setUpSeconds = secondsSince(start);
    // The library's check of the silent link that finds the restarted target
    // unconnected (silence 1 s, GET_STATUS 1 s, SYNCH 5 s), a loaded machine's
    // slower answers, one set-up.
    const double recoveryLimit = 2 * setUpSeconds + 15;
    const auto faultsStart = Clock::now();
    auto nextFault = faultsStart;
    const char* pendingOff = nullptr;
    auto offAt = faultsStart;
    bool anyMoment = false; // drawn once for each fault that is due
    double flowingSeconds = 0;
    auto tick = Clock::now();
    while (secondsSince(faultsStart) < faultSeconds) {
        host();
        if (flowing)
            flowingSeconds += secondsSince(tick);
        tick = Clock::now();
        if (pendingOff && Clock::now() >= offAt) {
            ASSERT_TRUE(ok(pendingOff)) << pendingOff;
            pendingOff = nullptr;
        }
        if (!pendingOff && Clock::now() >= nextFault && (flowing || anyMoment)) {
            int pick = int(rnd() % unsigned(totalWeight));
            const Fault* f = faults;
            while (pick >= f->weight)
                pick -= (f++)->weight;
            applied[f->on]++;
            if (std::string(f->on) == "power cut") {
                ASSERT_TRUE(ok("power off"));
                std::this_thread::sleep_for(std::chrono::milliseconds(200 + rnd() % 800));
                ASSERT_TRUE(ok("power on"));
            } else {
                ASSERT_TRUE(ok(f->on)) << f->on;
            }
            if (f->off) {
                pendingOff = f->off;
                offAt = Clock::now() + std::chrono::milliseconds(200 + rnd() % 1800);
            }
            nextFault = Clock::now() + std::chrono::milliseconds(300 + rnd() % 2200);
            anyMoment = rnd() % 5 == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The faults stop, the last one a power cut that ends the measurement:
    // DAQ must flow again within seconds.
    ASSERT_TRUE(ok("power off"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    applied["power cut"]++;
    for (const char* clear : { "delay 0", "drop 0", "garbage off", "chunk 0", "dropdto 0", "err off", "power on" })
        ASSERT_TRUE(ok(clear)) << clear;
    const auto quiet = Clock::now();
    const uint64_t cyclesAtQuiet = daq.cycles.load();
    bool back = false;
    uint64_t setUpsAtQuiet = setUps;
    while (secondsSince(quiet) < 2 * recoveryLimit && !back) {
        host();
        back = setUps > setUpsAtQuiet && daq.cycles.load() >= cyclesAtQuiet + 20
               && session.states.last() == XCP_MASTER_STATE_DAQ_RUNNING;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double recovery = secondsSince(quiet);
    run = false;
    syncReader.join();
    asyncReader.join();
    const uint64_t readsAtEnd = reads.ok.load();
    Bytes got;
    EXPECT_TRUE(read(constants[4].address, 4, got) && got == constants[4].bytes) << "a read after the faults";

    std::cout << "[ soak ] " << faultSeconds << " s of faults, DAQ flowing " << int(100 * flowingSeconds / faultSeconds)
              << " % of them; " << secondsSince(start) << " s in all" << std::endl;
    std::cout << "[ soak ] faults:";
    for (const auto& kv : applied)
        std::cout << " '" << kv.first << "' x" << kv.second;
    std::cout << std::endl;
    std::cout << "[ soak ] reads: " << readsAtEnd << " right, " << reads.wrong.load() << " wrong, "
              << reads.failed.load() << " failed (" << asyncReads.load() << " asynchronous completed)" << std::endl;
    std::cout << "[ soak ] DAQ: " << daq.cycles.load() << " cycles of 128 variables, " << daq.wrongValues.load()
              << " with a wrong value; " << setUps << " set-ups accepted; longest gap " << longestGap
              << " s; flowing again " << recovery << " s after the faults stopped (one set-up: " << setUpSeconds
              << " s)" << std::endl;

    EXPECT_EQ(reads.wrong.load(), 0u) << reads.firstWrong;
    EXPECT_EQ(daq.wrongValues.load(), 0u) << daq.firstWrong;
    // The reads went on through the faults (a loaded machine makes fewer;
    // the long run by hand makes hundreds of thousands).
    EXPECT_GT(readsAtEnd, 20u);
    EXPECT_TRUE(back) << "DAQ did not flow again after the faults stopped";
    EXPECT_LT(recovery, recoveryLimit) << "one set-up took " << setUpSeconds << " s";
    for (const Expected& e : constants)
        EXPECT_EQ(peek(e.address, e.size), e.bytes) << "the target's test values changed";
    xcp_master_daq_stop(daq.handle);
}

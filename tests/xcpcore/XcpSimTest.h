#pragma once
// Fixture for tests against the simulated target controller: starts
// targetsim (skips when it is not built) and offers its control lines.

#include "XcpTestPeer.h"

#include "TargetSimProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace xcptest {

// Counts the completions of asynchronous reads whose item's userPtr points at it.
struct AsyncRead {
    std::mutex mutex;
    int calls = 0;
    static int done(_TXcpVarItem* item, void*)
    {
        auto* self = static_cast<AsyncRead*>(item->userPtr);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls++;
        return 0;
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Every decoded DAQ cycle: the eight value bytes of each item.
struct CycleSink {
    std::mutex mutex;
    std::vector<std::vector<Bytes>> cycles;
    static int onData(_TXcpVarList* list, void* user, char*, int, int)
    {
        auto* self = static_cast<CycleSink*>(user);
        std::vector<Bytes> values;
        values.reserve(size_t(list->count));
        for (int i = 0; i < list->count; ++i)
            values.emplace_back(list->items[i]->value, list->items[i]->value + 8);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->cycles.push_back(std::move(values));
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cycles.size();
    }
    std::vector<Bytes> last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cycles.back();
    }
    std::vector<std::vector<Bytes>> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cycles;
    }
};

struct Symbol {
    uint32_t address = 0;
    int size = 0;
};

// A DAQ measurement on a list of symbols, decoded into a CycleSink.
struct Measurement {
    std::vector<_TXcpVarItem> items;
    _TXcpVarList list{};
    CycleSink sink;
    _TXcpDaqConfig cfg{};
    void* handle = nullptr;

    // Hands the list to the library's DAQ set-up; its result.
    int setUp(const std::vector<Symbol>& symbols)
    {
        items.assign(symbols.size(), _TXcpVarItem{});
        for (size_t i = 0; i < symbols.size(); ++i) {
            items[i].address = symbols[i].address;
            items[i].size = uint16_t(symbols[i].size);
            list.items[i] = &items[i];
        }
        list.count = int(symbols.size());
        cfg.dataCallback = &CycleSink::onData;
        cfg.userData = &sink;
        return xcp_master_daq_init(&list, &cfg, &handle);
    }

    // Sets DAQ up and waits until `cycles` cycles arrived. A set-up of
    // hundreds of variables sends about a thousand commands.
    ::testing::AssertionResult start(LibSession& s, const std::vector<Symbol>& symbols, size_t cycles)
    {
        size_t from = s.states.count();
        if (setUp(symbols) != 1)
            return ::testing::AssertionFailure() << "DAQ set-up refused";
        if (s.states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 60000) < 0)
            return ::testing::AssertionFailure() << "DAQ did not start";
        return waitCycles(cycles);
    }

    ::testing::AssertionResult waitCycles(size_t n)
    {
        if (!waitUntil([&] { return sink.size() >= n; }, 20000))
            return ::testing::AssertionFailure() << "only " << sink.size() << " of " << n << " cycles";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult stop(LibSession& s)
    {
        size_t from = s.states.count();
        if (xcp_master_daq_stop(handle) != 1)
            return ::testing::AssertionFailure() << "stop refused";
        if (s.states.waitFor(XCP_MASTER_STATE_DAQ_STOPPED, from, 10000) < 0)
            return ::testing::AssertionFailure() << "no state 2 after stop";
        return ::testing::AssertionSuccess();
    }

    // Every cycle received holds, per item, the bytes the (frozen)
    // simulator has at the item's address.
    ::testing::AssertionResult everyCycleMatches(const std::function<Bytes(uint32_t, int)>& peek)
    {
        std::vector<Bytes> expect;
        for (const _TXcpVarItem& item : items)
            expect.push_back(peek(item.address, item.size));
        std::lock_guard<std::mutex> lock(sink.mutex);
        for (size_t c = 0; c < sink.cycles.size(); ++c) {
            for (size_t i = 0; i < items.size(); ++i) {
                Bytes got(sink.cycles[c][i].begin(), sink.cycles[c][i].begin() + long(expect[i].size()));
                if (got != expect[i])
                    return ::testing::AssertionFailure()
                           << "cycle " << c << " item " << i << ": " << hex(got) << " instead of "
                           << hex(expect[i]);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

class XcpSimTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // Address and size of a firmware global.
    Symbol sym(const char* name);
    // The simulator's own bytes at `address`.
    Bytes peek(uint32_t address, int len);
    // Hex text of an "OK <hex>" reply as bytes.
    Bytes hexReply(const QString& line);
    bool ok(const QString& line);
    // A number from "stats" or another "OK key=value ..." reply.
    uint64_t value(const QString& line, const QString& key);
    // Reads `len` bytes (any length) through the library, 6 bytes at a time.
    bool read(uint32_t address, int len, Bytes& out);
    // Waits until the target's control loop has run `n` more events (1 ms
    // each unless "period" changed it): target time, also on a loaded
    // machine. A DAQ list with prescaler 8 sends a cycle every 8 events.
    bool waitTargetEvents(uint64_t n, int timeoutMs = 20000);
    // Whether `sink` gets at least one more cycle within `events` events.
    bool cyclesWithin(CycleSink& sink, uint64_t events);
    // Sets DAQ of `symbols` up for `m` and waits until it runs and `cycles`
    // cycles came. A set-up of hundreds of variables is hundreds of commands,
    // which the library paces, so it takes tens of seconds and longer on a
    // loaded machine: the wait goes on while the target receives the set-up's
    // commands and fails once none came for `stallMs`.
    ::testing::AssertionResult startLongSetUp(LibSession& s, Measurement& m, const std::vector<Symbol>& symbols,
                                              size_t cycles, int stallMs = 10000);

    TargetSimProcess sim;
    std::string device;
};

} // namespace xcptest

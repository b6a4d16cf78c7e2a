#pragma once
// Fixture for tests against the simulated target controller: starts
// targetsim (skips when it is not built) and offers its control lines.

#include "XcpTestPeer.h"

#include "TargetSimProcess.h"

#include <gtest/gtest.h>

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

    TargetSimProcess sim;
    std::string device;
};

} // namespace xcptest

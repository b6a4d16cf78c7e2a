#pragma once
// Fixture for tests against the simulated target controller: starts
// targetsim (skips when it is not built) and offers its control lines.

#include "XcpTestPeer.h"

#include "TargetSimProcess.h"

#include <gtest/gtest.h>

namespace xcptest {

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

/*
 * Runs tests against a simulated target that is reached two ways: by text control lines to its
 * process, and by the XCP library over its device path. Comparing the two shows whether the
 * library reports what the simulator holds. The helpers parse the control replies, which begin
 * with OK on success, and the waits measure progress by the target's own event and frame counters
 * rather than by elapsed time alone.
 */
#include "XcpSimTest.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QStringList>

#include <chrono>

namespace xcptest {

void XcpSimTest::SetUp()
{
    if (!QFileInfo::exists(testsupport::binDir() + "/targetsim"))
        GTEST_SKIP() << "targetsim is not built";
    ASSERT_TRUE(sim.start());
    device = sim.devicePath().toStdString();
}

Symbol XcpSimTest::sym(const char* name)
{
    // A reply like "OK 20000010 4" gives address 0x20000010 and size 4. With any other form both
    // stay 0.
    QStringList f = sim.command(QString("sym ") + name).split(' ');
    Symbol s;
    if (f.size() == 3 && f[0] == "OK") {
        s.address = f[1].toUInt(nullptr, 16);
        s.size = f[2].toInt();
    }
    return s;
}

Bytes XcpSimTest::hexReply(const QString& line)
{
    QString reply = sim.command(line);
    if (!reply.startsWith("OK"))
        return {};
    // An empty result can mean a refused command or an OK without bytes.
    QByteArray raw = QByteArray::fromHex(reply.mid(2).remove(' ').toLatin1());
    return Bytes(raw.begin(), raw.end());
}

Bytes XcpSimTest::peek(uint32_t address, int len)
{
    return hexReply(QString("peek 0x%1 %2").arg(address, 0, 16).arg(len));
}

bool XcpSimTest::ok(const QString& line)
{
    return sim.command(line).startsWith("OK");
}

uint64_t XcpSimTest::value(const QString& line, const QString& key)
{
    for (const QString& kv : sim.command(line).split(' ')) {
        // The "=" belongs to the match, so the key "events" does not pick up "events_x=5".
        if (kv.startsWith(key + "="))
            return kv.mid(key.size() + 1).toULongLong();
    }
    return 0;
}

bool XcpSimTest::waitTargetEvents(uint64_t n, int timeoutMs)
{
    const uint64_t from = value("stats", "events");
    return waitUntil([&] { return value("stats", "events") >= from + n; }, timeoutMs);
}

bool XcpSimTest::cyclesWithin(CycleSink& sink, uint64_t events)
{
    const size_t before = sink.size();
    // A time-out is recorded as a test failure of its own, so a stalled target is not mistaken for
    // a missing cycle.
    if (!waitTargetEvents(events))
        ADD_FAILURE() << "the target's loop did not run " << events << " events";
    return sink.size() > before;
}

::testing::AssertionResult XcpSimTest::startLongSetUp(LibSession& s, Measurement& m,
                                                      const std::vector<Symbol>& symbols, size_t cycles,
                                                      int stallMs)
{
    // Taken before the set-up starts, so a running report that comes early still counts and one
    // from an earlier measurement does not.
    const size_t from = s.states.count();
    if (m.setUp(symbols) != 1)
        return ::testing::AssertionFailure() << "DAQ set-up refused";
    uint64_t frames = value("stats", "frames_received");
    auto lastFrame = std::chrono::steady_clock::now();
    while (s.states.waitFor(XCP_MASTER_STATE_DAQ_RUNNING, from, 500) < 0) {
        if (xcp_master_daq_setup_outcome() == 0)
            return ::testing::AssertionFailure() << "the set-up failed";
        const uint64_t now = value("stats", "frames_received");
        // Any change of the frame counter restarts the stall time, so the total wait has no fixed
        // limit.
        if (now != frames) {
            frames = now;
            lastFrame = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastFrame > std::chrono::milliseconds(stallMs)) {
            return ::testing::AssertionFailure() << "no command reached the target for " << stallMs
                                                 << " ms and DAQ did not start";
        }
    }
    return m.waitCycles(cycles);
}

bool XcpSimTest::read(uint32_t address, int len, Bytes& out)
{
    out.clear();
    for (int done = 0; done < len;) {
        // A length of 14 is read as 6, 6 and 2 bytes. If a piece fails, out keeps the pieces
        // before it.
        int n = std::min(6, len - done);
        _TXcpVarItem item{};
        item.address = address + uint32_t(done);
        item.size = uint16_t(n);
        unsigned char buf[6];
        if (xcp_master_upload(&item, buf, static_cast<unsigned char>(n)) != 1)
            return false;
        out.insert(out.end(), buf, buf + n);
        done += n;
    }
    return true;
}

} // namespace xcptest

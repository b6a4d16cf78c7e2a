// The exact bytes the XCP master puts on the wire for each command, frame
// included, read from the far end of a real pseudo-terminal; and how variable
// lists are packed into ODTs and fragments.
#include "XcpTestPeer.h"
#include "xcp_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

using namespace xcptest;

namespace {

// The library started in a private folder, connected to the far end of a
// pseudo-terminal that the test reads byte by byte.
class XcpWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_fd, 0);
        char name[128];
        ASSERT_EQ(grantpt(m_fd), 0);
        ASSERT_EQ(unlockpt(m_fd), 0);
        ASSERT_EQ(ptsname_r(m_fd, name, sizeof name), 0);
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_lib = std::make_unique<LibSession>();

        ASSERT_EQ(xcp_master_connect_uart_xcp(name, 115200), 1);
        ASSERT_EQ(hex(take(6)), hex(frame({ 0xFF, 0x00 })));
        answer(frame({ 0xFF }));
        // SYNCH puts the new line in step before the link is connected.
        ASSERT_EQ(hex(take(5)), hex(frame({ 0xFC })));
        answer(frame({ 0xFE, 0x00 }));
        ASSERT_GE(m_lib->states.waitFor(XCP_MASTER_STATE_CONNECTED), 0);
    }

    void TearDown() override
    {
        m_lib.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The next `n` bytes the library wrote (fewer on time-out).
    Bytes take(size_t n, int timeoutMs = 3000)
    {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            struct pollfd p = { m_fd, POLLIN, 0 };
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buf[8192];
            ssize_t got = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0)
                out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // Nothing more arrives within `ms`.
    bool quiet(int ms = 100) { return take(1, ms).empty(); }

    void answer(const Bytes& b) { ASSERT_EQ(::write(m_fd, b.data(), b.size()), ssize_t(b.size())); }

private:
    int m_fd = -1;
    std::unique_ptr<LibSession> m_lib;
};

struct BuilderCase {
    const char* name;
    std::function<int()> send;
    Bytes wire;        // the whole frame
    uint16_t awaited;  // code whose answer is awaited afterwards
};

} // namespace

// Every command builder: the frame on the wire (start byte, big-endian
// length, packet with its fields least significant byte first, end byte)
// and the answer code the dispatch then waits for.
TEST_F(XcpWire, CommandBuildersPutExactFramesOnTheWire)
{
    const uint8_t six[6] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 };
    const BuilderCase cases[] = {
        { "CONNECT", [] { return XcpMstrCmdConnect(); },
          { 0xAA, 0x00, 0x02, 0xFF, 0x00, 0x55 }, 0xFF },
        { "SHORT_UPLOAD", [] { return XcpMstrCmdShortUpload(4, 0x20001234u); },
          { 0xAA, 0x00, 0x08, 0xF4, 0x04, 0x00, 0x00, 0x34, 0x12, 0x00, 0x20, 0x55 }, 0xF4 },
        { "SET_MTA", [] { return XcpMstrCmdSetMta(0x89ABCDEFu); },
          { 0xAA, 0x00, 0x08, 0xF6, 0x00, 0x00, 0x00, 0xEF, 0xCD, 0xAB, 0x89, 0x55 }, 0xF6 },
        { "DOWNLOAD 1", [&] { return XcpMstrCmdDwnld(1, six); },
          { 0xAA, 0x00, 0x03, 0xF0, 0x01, 0x11, 0x55 }, 0xF0 },
        { "DOWNLOAD 6", [&] { return XcpMstrCmdDwnld(6, six); },
          { 0xAA, 0x00, 0x08, 0xF0, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x55 }, 0xF0 },
        { "USER_CMD test mode start", [] { return XcpMstrCmdUsrCmdWithSubCmd(0x01); },
          { 0xAA, 0x00, 0x02, 0xF1, 0x01, 0x55 }, 0xF1 },
        { "USER_CMD test mode stop", [] { return XcpMstrCmdUsrCmdWithSubCmd(0x02); },
          { 0xAA, 0x00, 0x02, 0xF1, 0x02, 0x55 }, 0xF1 },
        { "FREE_DAQ", [] { return XcpMstrCmdFreeDaq(); },
          { 0xAA, 0x00, 0x01, 0xD6, 0x55 }, 0xD6 },
        { "ALLOC_DAQ", [] { return XcpMstrCmdAllocDaq(0x0102); },
          { 0xAA, 0x00, 0x04, 0xD5, 0x00, 0x02, 0x01, 0x55 }, 0xD5 },
        { "ALLOC_ODT", [] { return XcpMstrCmdAllocOdt(0x0304, 0xBF); },
          { 0xAA, 0x00, 0x06, 0xD4, 0x00, 0x04, 0x03, 0xBF, 0x00, 0x55 }, 0xD4 },
        { "ALLOC_ODT_ENTRY", [] { return XcpMstrCmdAllocOdtEntry(0x0001, 0x07, 0x03); },
          { 0xAA, 0x00, 0x06, 0xD3, 0x00, 0x01, 0x00, 0x07, 0x03, 0x55 }, 0xD3 },
        { "SET_DAQ_PTR", [] { return XcpMstrCmdSetDaqLstPtr(0x0200, 0xBE, 0x06); },
          { 0xAA, 0x00, 0x06, 0xE2, 0x00, 0x00, 0x02, 0xBE, 0x06, 0x55 }, 0xE2 },
        { "WRITE_DAQ", [] { return XcpMstrCmdWrtDaqLst(7, 0x12345678u); },
          { 0xAA, 0x00, 0x08, 0xE1, 0x00, 0x07, 0x00, 0x78, 0x56, 0x34, 0x12, 0x55 }, 0xE1 },
        { "SET_DAQ_LIST_MODE", [] { return XcpMstrCmdSetDaqLstMode(0x10, 0x0001, 0x0203, 8, 9); },
          { 0xAA, 0x00, 0x08, 0xE0, 0x10, 0x01, 0x00, 0x03, 0x02, 0x08, 0x09, 0x55 }, 0xE0 },
        { "START_STOP_DAQ_LIST start",
          [] {
              g_XcpStartStopDaqLst.mode = 1;
              g_XcpStartStopDaqLst.daqListNo = 0x0102;
              return XcpMstrCmdStartStopDaqLst();
          },
          { 0xAA, 0x00, 0x04, 0xDE, 0x01, 0x02, 0x01, 0x55 }, 0xDE },
        { "START_STOP_DAQ_LIST stop",
          [] {
              g_XcpStartStopDaqLst.mode = 0;
              g_XcpStartStopDaqLst.daqListNo = 0;
              return XcpMstrCmdStartStopDaqLst();
          },
          { 0xAA, 0x00, 0x04, 0xDE, 0x00, 0x00, 0x00, 0x55 }, 0xDE },
        // DISCONNECT leaves the awaited code as it was (the last one above).
        { "DISCONNECT", [] { return XcpMstrCmdDisConnect(); },
          { 0xAA, 0x00, 0x01, 0xFE, 0x55 }, 0xDE },
    };
    for (const BuilderCase& c : cases) {
        xcp_core_lock();
        int rc = c.send();
        uint16_t awaited = g_iWaitRspMsgId;
        xcp_core_unlock();
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(hex(take(c.wire.size())), hex(c.wire)) << c.name;
        EXPECT_EQ(awaited, c.awaited) << c.name;
    }
    EXPECT_TRUE(quiet());

    // The host's direct USER_CMD goes out at once with its sub-command.
    ASSERT_EQ(xcp_master_user_cmd(0x7E), 1);
    EXPECT_EQ(hex(take(6)), hex({ 0xAA, 0x00, 0x02, 0xF1, 0x7E, 0x55 }));
}

// Frame size limits: a 4096-byte packet leaves as one 4100-byte frame with
// its length high byte first; empty and longer packets are refused and
// nothing is written.
TEST_F(XcpWire, FrameLengthLimits)
{
    Bytes big(4097);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    EXPECT_EQ(xcpmaster_send_packet(big.data(), 4096), 0);
    Bytes wire = take(4100);
    ASSERT_EQ(wire.size(), 4100u);
    EXPECT_EQ(hex(Bytes(wire.begin(), wire.begin() + 3)), hex({ 0xAA, 0x10, 0x00 }));
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 4096, wire.begin() + 3));
    EXPECT_EQ(wire.back(), 0x55);

    EXPECT_EQ(xcpmaster_send_packet(big.data(), 4097), 1);
    EXPECT_EQ(xcpmaster_send_packet(big.data(), 0), 1);
    EXPECT_EQ(xcpmaster_send_packet(nullptr, 4), 1);
    EXPECT_TRUE(quiet());
}

// The DAQ set-up refuses what it cannot measure: more than 512 items, and
// lists that need more ODTs than there are DAQ packet identifiers (192).
TEST_F(XcpWire, DaqListLimits)
{
    static _TXcpVarList list;
    std::vector<_TXcpVarItem> items(513);
    _TXcpDaqConfig cfg{};
    cfg.dataCallback = [](_TXcpVarList*, void*, char*, int, int) { return 0; };
    void* handle = nullptr;
    auto fill = [&](int count, uint16_t size) {
        list = _TXcpVarList{};
        for (int i = 0; i < count; ++i) {
            items[size_t(i)] = _TXcpVarItem{};
            items[size_t(i)].address = 0x1000u + uint32_t(i) * 8u;
            items[size_t(i)].size = size;
            list.items[i] = &items[size_t(i)];
        }
        list.count = count;
    };
    fill(513, 1);
    EXPECT_EQ(xcp_master_daq_init(&list, &cfg, &handle), 0);
    fill(193, 7); // 193 ODTs
    EXPECT_EQ(xcp_master_daq_init(&list, &cfg, &handle), 0);
    fill(2, 0); // nothing to measure
    EXPECT_EQ(xcp_master_daq_init(&list, &cfg, &handle), 0);
    EXPECT_TRUE(quiet(200)) << "a refused set-up sends nothing";

    fill(192, 7); // exactly 192 ODTs
    EXPECT_EQ(xcp_master_daq_init(&list, &cfg, &handle), 1);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(hex(take(5)), hex({ 0xAA, 0x00, 0x01, 0xD6, 0x55 })) << "FREE_DAQ first";
    EXPECT_EQ(list.items[191]->fragCount, 1);
    EXPECT_EQ(list.items[191]->frags[0].pid, 191);
}

namespace {

struct Frag {
    int pid, offset, size;
};

struct PackCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> vars;   // address, size
    std::vector<std::vector<Frag>> frags;               // per item
    std::vector<std::vector<std::pair<uint32_t, int>>> odts; // entries: address, size
};

} // namespace

// Packing of variable lists into ODTs of 7 payload bytes: which entries each
// ODT holds, and which packet identifier, offset and size each fragment of
// each item gets.
TEST(XcpDaqPacking, ItemsToOdtsAndFragments)
{
    const PackCase cases[] = {
        { "two 4-byte variables",
          { { 0x100, 4 }, { 0x200, 4 } },
          { { { 0, 0, 4 } }, { { 0, 4, 3 }, { 1, 0, 1 } } },
          { { { 0x100, 4 }, { 0x200, 3 } }, { { 0x203, 1 } } } },
        { "7 bytes fill an ODT exactly",
          { { 0x100, 7 }, { 0x200, 2 } },
          { { { 0, 0, 7 } }, { { 1, 0, 2 } } },
          { { { 0x100, 7 } }, { { 0x200, 2 } } } },
        { "8-byte variable after a 4-byte one",
          { { 0x100, 4 }, { 0x200, 8 } },
          { { { 0, 0, 4 } }, { { 0, 4, 3 }, { 1, 0, 5 } } },
          { { { 0x100, 4 }, { 0x200, 3 } }, { { 0x203, 5 } } } },
        { "8-byte variable starting an ODT",
          { { 0x300, 8 } },
          { { { 0, 0, 7 }, { 1, 0, 1 } } },
          { { { 0x300, 7 } }, { { 0x307, 1 } } } },
        { "eight single bytes",
          { { 0x10, 1 }, { 0x11, 1 }, { 0x12, 1 }, { 0x13, 1 }, { 0x14, 1 }, { 0x15, 1 }, { 0x16, 1 }, { 0x17, 1 } },
          { { { 0, 0, 1 } }, { { 0, 1, 1 } }, { { 0, 2, 1 } }, { { 0, 3, 1 } }, { { 0, 4, 1 } }, { { 0, 5, 1 } },
            { { 0, 6, 1 } }, { { 1, 0, 1 } } },
          { { { 0x10, 1 }, { 0x11, 1 }, { 0x12, 1 }, { 0x13, 1 }, { 0x14, 1 }, { 0x15, 1 }, { 0x16, 1 } },
            { { 0x17, 1 } } } },
        { "a size-0 item adds nothing",
          { { 0x100, 2 }, { 0x200, 0 }, { 0x300, 2 } },
          { { { 0, 0, 2 } }, {}, { { 0, 2, 2 } } },
          { { { 0x100, 2 }, { 0x300, 2 } } } },
        { "the same variable twice gets its own bytes each time",
          { { 0x100, 4 }, { 0x100, 4 } },
          { { { 0, 0, 4 } }, { { 0, 4, 3 }, { 1, 0, 1 } } },
          { { { 0x100, 4 }, { 0x100, 3 } }, { { 0x103, 1 } } } },
        { "a long variable keeps its first four fragments",
          { { 0x100, 5 }, { 0x400, 30 } },
          { { { 0, 0, 5 } }, { { 0, 5, 2 }, { 1, 0, 7 }, { 2, 0, 7 }, { 3, 0, 7 } } },
          { { { 0x100, 5 }, { 0x400, 2 } }, { { 0x402, 7 } }, { { 0x409, 7 } }, { { 0x410, 7 } },
            { { 0x417, 7 } } } },
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        xcp_proc_reset_daq_state();
        XcpDaq* daq = nullptr;
        std::vector<_TXcpVarItem> items(c.vars.size());
        for (size_t i = 0; i < c.vars.size(); ++i) {
            items[i].address = c.vars[i].first;
            items[i].size = c.vars[i].second;
            items[i].fragCount = 9; // must be overwritten
            ASSERT_EQ(xcpMstrMakeDaqs(&daq, items[i].address, items[i].size), 0);
            xcp_fill_daq_info(daq, &items[i]);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].fragCount, c.frags[i].size()) << "item " << i;
            EXPECT_EQ(items[i].daqList, 0);
            for (size_t f = 0; f < c.frags[i].size(); ++f) {
                EXPECT_EQ(items[i].frags[f].pid, c.frags[i][f].pid) << "item " << i << " frag " << f;
                EXPECT_EQ(items[i].frags[f].offset, c.frags[i][f].offset) << "item " << i << " frag " << f;
                EXPECT_EQ(items[i].frags[f].size, c.frags[i][f].size) << "item " << i << " frag " << f;
            }
        }
        ASSERT_NE(daq, nullptr);
        ASSERT_EQ(xcp_daq_odt_count(daq), int(c.odts.size()));
        size_t n = 0;
        for (const XcpOdt* odt = daq->first; odt; odt = odt->next, ++n) {
            std::vector<std::pair<uint32_t, int>> entries;
            for (const XcpOdtEntry* e = odt->first; e; e = e->next)
                entries.emplace_back(e->address, e->size);
            EXPECT_EQ(entries, c.odts[n]) << "ODT " << n;
            int used = 0;
            for (const auto& e : entries)
                used += e.second;
            EXPECT_EQ(odt->used, uint32_t(used)) << "ODT " << n;
            EXPECT_LE(used, 7) << "ODT " << n;
        }
    }
    xcp_proc_reset_daq_state();
}

namespace {

int g_decodedCycles;

int countCycle(_TXcpVarList*, void*, char*, int, int)
{
    ++g_decodedCycles;
    return 0;
}

// The value an item gets from a cycle whose ODT n carries byte
// `pattern(n, k)` at payload offset k: its fragments in order, as long as
// they fit the eight value bytes; a fragment the packet is too short for
// leaves its bytes at 0.
std::vector<uint8_t> expectedValue(const _TXcpVarItem& item, const std::vector<int>& lengths)
{
    std::vector<uint8_t> value(8, 0);
    int v = 0;
    for (int f = 0; f < item.fragCount && f < 4; ++f) {
        const _TXcpVarFrag& fr = item.frags[f];
        if (v + fr.size > 8)
            break;
        if (fr.offset + fr.size <= lengths[fr.pid] - 1)
            for (int k = 0; k < fr.size; ++k)
                value[size_t(v + k)] = uint8_t(fr.pid * 16 + fr.offset + k);
        v += fr.size;
    }
    return value;
}

} // namespace

// Decoding of DAQ packets into the items of the list: every item gets the
// bytes of its own fragments from the packets of their ODTs, also where items
// share an address, span ODTs, are longer than the eight value bytes or meet
// a packet shorter than their fragment; a cycle that lost a packet is not
// handed on.
TEST(XcpDaqPacking, PacketsFillTheirItemsByOdt)
{
    const std::vector<std::vector<std::pair<uint32_t, uint16_t>>> layouts = {
        { { 0x100, 4 }, { 0x200, 8 }, { 0x300, 2 }, { 0x400, 1 }, { 0x500, 4 } },
        { { 0x100, 4 }, { 0x100, 4 }, { 0x104, 2 } },
        { { 0x100, 5 }, { 0x400, 30 }, { 0x500, 3 } },
        { { 0x10, 1 }, { 0x11, 0 }, { 0x12, 2 }, { 0x13, 6 }, { 0x14, 7 }, { 0x15, 8 }, { 0x16, 1 } },
    };
    for (size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE("layout " + std::to_string(l));
        xcp_proc_reset_daq_state();
        XcpDaq* daq = nullptr;
        std::vector<_TXcpVarItem> items(layouts[l].size());
        static _TXcpVarList list;
        std::memset(&list, 0, sizeof list);
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].address = layouts[l][i].first;
            items[i].size = layouts[l][i].second;
            ASSERT_EQ(xcpMstrMakeDaqs(&daq, items[i].address, items[i].size), 0);
            xcp_fill_daq_info(daq, &items[i]);
            list.items[i] = &items[i];
        }
        list.count = int(items.size());
        ASSERT_NE(daq, nullptr);
        daq->list = &list;
        xcp_master_reset_daqs(daq);
        g_XcpProcControl.daqHandle = daq;
        g_XcpProcControl.dataCallback = countCycle;
        const int odts = xcp_daq_odt_count(daq);

        // A whole cycle, then one whose second packet is short (when there
        // is one), then one that loses its last packet.
        for (int round = 0; round < 3; ++round) {
            std::vector<int> lengths(size_t(odts), 8);
            if (round == 1 && odts > 1)
                lengths[1] = 4;
            g_decodedCycles = 0;
            for (int pid = 0; pid < odts; ++pid) {
                if (round == 2 && pid == odts - 1 && odts > 1)
                    break;
                uint8_t packet[8] = { uint8_t(pid) };
                for (int k = 0; k < 7; ++k)
                    packet[1 + k] = uint8_t(pid * 16 + k);
                var_make_value_scope_mode(&list, packet, lengths[size_t(pid)]);
            }
            if (round == 2 && odts > 1) {
                EXPECT_EQ(g_decodedCycles, 0);
                continue;
            }
            ASSERT_EQ(g_decodedCycles, 1) << "round " << round;
            for (size_t i = 0; i < items.size(); ++i)
                EXPECT_EQ(std::vector<uint8_t>(items[i].value, items[i].value + 8), expectedValue(items[i], lengths))
                    << "round " << round << " item " << i;
        }
    }
    g_XcpProcControl.daqHandle = nullptr;
    g_XcpProcControl.dataCallback = nullptr;
    xcp_proc_reset_daq_state();
}

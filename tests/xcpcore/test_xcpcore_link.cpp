// The XCP master library over a real pseudo-terminal against a scripted peer:
// split and noisy answers, failed writes, error answers, DAQ decoding.
#include "XcpTestPeer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace xcptest;

namespace {

const Bytes kOk{ 0xFF };

bool connectWithAutoAnswer(LibSession& s, PtyPeer& peer)
{
    peer.startAutoAnswer(answerAllOk);
    bool ok = s.connect(peer.devicePath());
    peer.stopAutoAnswer();
    return ok;
}

} // namespace

// The CONNECT answer arrives in pieces of every size, behind line noise: the
// library still sees it, puts the line in step with SYNCH and reports the
// connection once SYNCH is answered.
TEST(XcpLink, ConnectAnswerInPiecesBehindNoise)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    const Bytes answer = frame(kOk);
    for (size_t piece = 1; piece <= answer.size() + 2; ++piece) {
        size_t from = s.states.count();
        ASSERT_EQ(xcp_master_connect_uart_xcp(peer.devicePath().c_str(), 115200), 1);
        Bytes cmd;
        ASSERT_TRUE(peer.readPacket(cmd)) << "piece " << piece;
        ASSERT_EQ(cmd, (Bytes{ 0xFF, 0x00 }));
        Bytes noisy{ 0x13, 0x55, 0x00 };
        noisy.insert(noisy.end(), answer.begin(), answer.end());
        peer.writeSplit(noisy, piece, 3);
        ASSERT_TRUE(peer.readPacket(cmd)) << "piece " << piece;
        ASSERT_EQ(cmd, (Bytes{ 0xFC }));
        EXPECT_LT(s.states.waitFor(1, from, 0), 0) << "connected before the line was in step";
        peer.writeRaw(frame({ 0xFE, 0x00 }));
        EXPECT_GE(s.states.waitFor(1, from), 0) << "piece " << piece;
    }
}

// A synchronous read returns the target's bytes; an error answer is a failed
// read (0) and leaves the caller's buffer alone; a write goes out as SET_MTA
// then DOWNLOAD with the bytes.
TEST(XcpLink, SyncReadWriteAndErrorAnswer)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));

    std::atomic<int> mode{ 0 };
    peer.startAutoAnswer([&](const Bytes& p) -> std::vector<Bytes> {
        if (p[0] == 0xF4 && mode == 0)
            return { Bytes{ 0x01 }, frame({ 0xFF, 0x11, 0x22, 0x33, 0x44 }) };
        if (p[0] == 0xF4)
            return { frame({ 0xFE, 0x24 }) };
        return { frame(kOk) };
    });
    _TXcpVarItem item{};
    item.address = 0x20001000;
    item.size = 4;
    unsigned char buf[4] = { 0, 0, 0, 0 };
    ASSERT_EQ(xcp_master_upload(&item, buf, 4), 1);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{ 0x11, 0x22, 0x33, 0x44 }));

    mode = 1;
    unsigned char untouched[4] = { 9, 9, 9, 9 };
    EXPECT_EQ(xcp_master_upload(&item, untouched, 4), 0);
    EXPECT_EQ(Bytes(untouched, untouched + 4), (Bytes{ 9, 9, 9, 9 }));

    const unsigned char data[3] = { 0xAB, 0xCD, 0xEF };
    EXPECT_EQ(xcp_master_download(&item, data, 3), 1);
    peer.stopAutoAnswer();
    std::vector<Bytes> got = peer.received();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], (Bytes{ 0xF4, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20 }));
    EXPECT_EQ(got[got.size() - 2], (Bytes{ 0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20 }));
    EXPECT_EQ(got.back(), (Bytes{ 0xF0, 0x03, 0xAB, 0xCD, 0xEF }));

    // Sizes the item cannot hold are refused before anything is sent.
    unsigned char big[9] = {};
    EXPECT_EQ(xcp_master_upload(&item, big, 9), 0);
    EXPECT_EQ(xcp_master_download(&item, big, 9), 0);
}

// Eight bytes do not fit one 8-byte packet: a read is two SHORT_UPLOADs (7
// bytes, then the last one at its own address), a write one SET_MTA and two
// DOWNLOADs (6 bytes, then 2, the target moving its pointer on), all of one
// call, with nothing of another call between them.
TEST(XcpLink, EightBytesTravelInCommandsThatFitThePacket)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));
    peer.startAutoAnswer([&](const Bytes& p) -> std::vector<Bytes> {
        if (p[0] == 0xF4 && p[1] == 7)
            return { frame({ 0xFF, 1, 2, 3, 4, 5, 6, 7 }) };
        if (p[0] == 0xF4 && p[1] == 1)
            return { frame({ 0xFF, 8 }) };
        return { frame(kOk) };
    });
    _TXcpVarItem item{};
    item.address = 0x20001000;
    item.size = 8;
    unsigned char buf[8] = {};
    ASSERT_EQ(xcp_master_upload(&item, buf, 8), 1);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{ 1, 2, 3, 4, 5, 6, 7, 8 }));
    const unsigned char data[8] = { 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7 };
    ASSERT_EQ(xcp_master_download(&item, data, 8), 1);
    peer.stopAutoAnswer();
    std::vector<Bytes> got = peer.received();
    ASSERT_GE(got.size(), 5u);
    const std::vector<Bytes> tail(got.end() - 5, got.end());
    EXPECT_EQ(tail[0], (Bytes{ 0xF4, 0x07, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20 }));
    EXPECT_EQ(tail[1], (Bytes{ 0xF4, 0x01, 0x00, 0x00, 0x07, 0x10, 0x00, 0x20 }));
    EXPECT_EQ(tail[2], (Bytes{ 0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20 }));
    EXPECT_EQ(tail[3], (Bytes{ 0xF0, 0x06, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5 }));
    EXPECT_EQ(tail[4], (Bytes{ 0xF0, 0x02, 0xA6, 0xA7 }));
}

// A target that answers a write with errors: the third error in a row tears
// the link down, the waiting caller gets 0 at once (not after its 10 s
// time-out) and state 0 is reported.
TEST(XcpLink, ConsecutiveErrorsForceDisconnectAndReleaseWaiter)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));
    peer.startAutoAnswer([](const Bytes& p) -> std::vector<Bytes> {
        if (p[0] == 0xF6)
            return { frame({ 0xFE, 0x10 }) };
        return { frame(kOk) };
    });
    size_t from = s.states.count();
    _TXcpVarItem item{};
    item.address = 0x1000;
    item.size = 2;
    const unsigned char data[2] = { 1, 2 };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(xcp_master_download(&item, data, 2), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 9000);
    EXPECT_GE(s.states.waitFor(0, from), 0);
    peer.stopAutoAnswer();
    size_t setMta = 0;
    for (const Bytes& p : peer.received())
        setMta += p[0] == 0xF6;
    EXPECT_EQ(setMta, 3u);
}

// When the far end is gone, sends report failure instead of success.
TEST(XcpLink, WritesToVanishedPeerReportFailure)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));
    peer.close();

    _TXcpVarItem item{};
    item.address = 0x1000;
    item.size = 4;
    _TXcpVarList list{};
    list.count = 1;
    list.items[0] = &item;
    EXPECT_EQ(xcp_master_recorder_mode_set_params(1000, 100, 10, 10, &list), 0);
    EXPECT_EQ(xcp_master_poweron_send_ack(0), 0);
    int dummy = 1;
    EXPECT_EQ(xcp_master_trigger_enable(&dummy), 0);
    const unsigned char data[1] = { 7 };
    EXPECT_EQ(xcp_master_download(&item, data, 1), 0);
}

// A port that cannot be opened is reported by the connect call itself.
TEST(XcpLink, ConnectToMissingDeviceFails)
{
    LibSession s;
    QString missing = s.workDir() + "/no-such-tty";
    EXPECT_EQ(xcp_master_connect_uart_xcp(missing.toUtf8().constData(), 115200), 0);
    XcpDeviceInfo info{};
    std::strcpy(info.port, missing.toUtf8().constData());
    info.baudRate = 115200;
    EXPECT_EQ(xcp_master_set_device(0, &info), 1);
    _TXcpVarItem item{};
    item.address = 0x1000;
    item.size = 4;
    unsigned char buf[4];
    EXPECT_EQ(xcp_master_upload(&item, buf, 4), 0);
}

namespace {

// A slave that answers every command in order, as a real one does, but holds
// its answers until the test lets them go (all at once, in order):
// SHORT_UPLOAD with bytes that name the address read, SYNCH with
// ERR_CMD_SYNCH, anything else with 0xFF.
class HeldAnswers
{
public:
    explicit HeldAnswers(PtyPeer& peer) : m_peer(peer)
    {
        peer.startAutoAnswer([this](const Bytes& p) -> std::vector<Bytes> {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held.push_back(frame(answerTo(p)));
            if (!m_holding)
                return takeAll();
            return {};
        });
    }
    ~HeldAnswers() { m_peer.stopAutoAnswer(); }

    static Bytes valueAt(uint32_t address, int size)
    {
        Bytes v{ uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24), 0xA5, 0x5A };
        v.resize(size_t(size));
        return v;
    }
    // Holding stops: what was held goes now, later answers at once.
    void hold(bool on)
    {
        std::vector<Bytes> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = on;
            if (!on)
                out = takeAll();
        }
        for (const Bytes& f : out)
            m_peer.writeRaw(f);
    }

private:
    static Bytes answerTo(const Bytes& p)
    {
        if (p.size() >= 8 && p[0] == 0xF4) {
            Bytes a{ 0xFF };
            const uint32_t address = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
            for (uint8_t b : valueAt(address, p[1]))
                a.push_back(b);
            return a;
        }
        if (!p.empty() && p[0] == 0xFC)
            return { 0xFE, 0x00 };
        return { 0xFF };
    }
    std::vector<Bytes> takeAll()
    {
        std::vector<Bytes> out;
        out.swap(m_held);
        return out;
    }

    PtyPeer& m_peer;
    std::mutex m_mutex;
    std::vector<Bytes> m_held;
    bool m_holding = true;
};

// One asynchronous read and what came of it.
struct TrackedRead {
    _TXcpVarItem item{};
    std::atomic<int> calls{ 0 };
    static int done(_TXcpVarItem* item, void*)
    {
        static_cast<TrackedRead*>(item->userPtr)->calls++;
        return 0;
    }
};

} // namespace

// The order that once let a late answer through: a read given up on, SYNCH
// unanswered for a while, reads queued behind it. Only one SYNCH is ever out
// and nothing else goes out while it is (a second SYNCH's answer could not
// be told from the first's, and an answer ahead of either would reach a later
// read): the reads behind it wait unsent for the verdict of the link check
// the lost answer started. Only after 5 s does SYNCH count as lost and go
// out again, which shows that the same wait would have seen it. When the
// answers come, in order, every read that waited gets its own value.
TEST(XcpLink, OnlyOneSynchIsOutAndNothingGoesOutBehindIt)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));
    LibraryLog::capture();
    HeldAnswers slave(peer);
    auto sent = [&](uint8_t code) {
        int n = 0;
        for (const Bytes& p : peer.received())
            n += !p.empty() && p[0] == code;
        return n;
    };
    std::deque<TrackedRead> reads;
    auto queueRead = [&](uint32_t address) -> TrackedRead& {
        reads.emplace_back();
        TrackedRead& r = reads.back();
        r.item.address = address;
        r.item.size = 4;
        r.item.status = 0xFFFF;
        r.item.userPtr = &r;
        EXPECT_EQ(xcp_master_upload_async(&r.item, &TrackedRead::done), 1);
        return r;
    };

    for (uint32_t a = 0x20000000; a < 0x20000040; a += 0x10)
        queueRead(a);
    ASSERT_TRUE(waitUntil([&] { return sent(0xF4) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return sent(0xFC) == 1; }, 5000)) << "no SYNCH after the read was given up";
    ASSERT_TRUE(waitUntil([&] { return LibraryLog::has("sending it again"); }, 8000));
    TrackedRead& e = queueRead(0x20000040);
    ASSERT_TRUE(waitUntil([&] { return sent(0xFC) == 2; }, 5000)) << "SYNCH not sent again once lost";
    // On the line: the read, SYNCH, and only after the first SYNCH counted as
    // lost (the library's lines are in order) the second.
    const std::vector<Bytes> onLine = peer.received();
    ASSERT_GE(onLine.size(), 3u);
    EXPECT_EQ(onLine[0][0], 0xF4);
    EXPECT_EQ(onLine[1][0], 0xFC);
    EXPECT_EQ(onLine[2][0], 0xFC) << "a read went out behind the unanswered SYNCH";
    std::vector<std::string> order;
    for (const std::string& line : LibraryLog::linesWith("SYNCH"))
        order.push_back(line.find("sending it again") != std::string::npos ? "lost" : line.find("(SYNCH)") != std::string::npos ? "sent" : "");
    order.erase(std::remove(order.begin(), order.end(), std::string()), order.end());
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), (std::vector<std::string>{ "sent", "lost", "sent" }))
        << "a second SYNCH while the first was out";
    // The answers come now, in order: the first read's, then both SYNCHs'.
    slave.hold(false);
    Bytes last(4);
    _TXcpVarItem item{};
    item.address = 0x30000000;
    item.size = 4;
    ASSERT_TRUE(waitUntil([&] { return xcp_master_upload(&item, last.data(), 4) == 1; }, 30000));
    EXPECT_EQ(last, HeldAnswers::valueAt(0x30000000, 4));
    // Every read is called back once: the one given up without its answer,
    // the others with their values.
    for (const TrackedRead& r : reads) {
        EXPECT_EQ(r.calls, 1) << std::hex << r.item.address;
        if (&r == &reads.front())
            EXPECT_EQ(r.item.status, XCP_MASTER_STATUS_NO_ANSWER);
        else
            EXPECT_EQ(hex(Bytes(r.item.value, r.item.value + 4)), hex(HeldAnswers::valueAt(r.item.address, 4)));
    }
    EXPECT_EQ(e.calls, 1);
}

namespace {

struct DaqSink {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> cycles;

    static int onData(_TXcpVarList* list, void* user, char*, int, int)
    {
        auto* self = static_cast<DaqSink*>(user);
        uint32_t a = 0, b = 0;
        std::memcpy(&a, list->items[0]->value, 4);
        std::memcpy(&b, list->items[1]->value, 4);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->cycles.emplace_back(a, b);
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cycles.size();
    }
};

Bytes dto(uint8_t pid, const Bytes& payload)
{
    Bytes p{ pid };
    p.insert(p.end(), payload.begin(), payload.end());
    return frame(p);
}

} // namespace

// Two 4-byte variables: ODT 0 carries the first and three bytes of the
// second, ODT 1 the last byte. A lost packet drops only its own cycle; the
// cycles after it decode correctly.
TEST(XcpLink, DaqDecodingSurvivesLostPacket)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    LibSession s;
    ASSERT_TRUE(connectWithAutoAnswer(s, peer));

    _TXcpVarItem a{}, b{};
    a.address = 0x100;
    a.size = 4;
    b.address = 0x200;
    b.size = 4;
    _TXcpVarList list{};
    list.count = 2;
    list.items[0] = &a;
    list.items[1] = &b;
    DaqSink sink;
    _TXcpDaqConfig cfg{};
    cfg.dataCallback = &DaqSink::onData;
    cfg.userData = &sink;

    std::vector<Bytes> setup;
    std::mutex setupMutex;
    peer.startAutoAnswer([&](const Bytes& p) -> std::vector<Bytes> {
        std::lock_guard<std::mutex> lock(setupMutex);
        setup.push_back(p);
        return { frame(kOk) };
    });
    void* handle = nullptr;
    size_t from = s.states.count();
    ASSERT_EQ(xcp_master_daq_init(&list, &cfg, &handle), 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(s.states.waitFor(5, from, 10000), 0);
    peer.stopAutoAnswer();

    EXPECT_EQ(b.fragCount, 2);
    EXPECT_EQ(b.frags[0].pid, 0);
    EXPECT_EQ(b.frags[0].offset, 4);
    EXPECT_EQ(b.frags[0].size, 3);
    EXPECT_EQ(b.frags[1].pid, 1);
    EXPECT_EQ(b.frags[1].offset, 0);
    EXPECT_EQ(b.frags[1].size, 1);
    {
        std::lock_guard<std::mutex> lock(setupMutex);
        // FREE_DAQ, ALLOC_DAQ, ALLOC_ODT(2), 2x ALLOC_ODT_ENTRY, 3x (SET_DAQ_PTR,
        // WRITE_DAQ), SET_DAQ_LIST_MODE, START_STOP_DAQ_LIST.
        ASSERT_EQ(setup.size(), 13u);
        EXPECT_EQ(setup[0], (Bytes{ 0xD6 }));
        EXPECT_EQ(setup[1], (Bytes{ 0xD5, 0x00, 0x01, 0x00 }));
        EXPECT_EQ(setup[2], (Bytes{ 0xD4, 0x00, 0x00, 0x00, 0x02, 0x00 }));
        EXPECT_EQ(setup[3], (Bytes{ 0xD3, 0x00, 0x00, 0x00, 0x00, 0x02 }));
        EXPECT_EQ(setup[4], (Bytes{ 0xD3, 0x00, 0x00, 0x00, 0x01, 0x01 }));
        EXPECT_EQ(setup[5], (Bytes{ 0xE2, 0x00, 0x00, 0x00, 0x00, 0x00 }));
        EXPECT_EQ(setup[6], (Bytes{ 0xE1, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00 }));
        EXPECT_EQ(setup[8], (Bytes{ 0xE1, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00 }));
        EXPECT_EQ(setup[9], (Bytes{ 0xE2, 0x00, 0x00, 0x00, 0x01, 0x00 }));
        EXPECT_EQ(setup[10], (Bytes{ 0xE1, 0x00, 0x01, 0x00, 0x03, 0x02, 0x00, 0x00 }));
        EXPECT_EQ(setup[11], (Bytes{ 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08 }));
        EXPECT_EQ(setup[12], (Bytes{ 0xDE, 0x01, 0x00, 0x00 }));
    }

    Bytes stream;
    auto add = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(dto(0, { 0x01, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C }));
    add(dto(1, { 0x0D }));
    add(dto(0, { 0x02, 0x00, 0x00, 0x00, 0x1A, 0x1B, 0x1C })); // its ODT 1 is lost
    add(dto(0, { 0x03, 0x00, 0x00, 0x00, 0x2A, 0x2B, 0x2C }));
    add(dto(1, { 0x2D }));
    add(dto(1, { 0x3D })); // ODT 1 without its ODT 0
    add(dto(0, { 0x04, 0x00, 0x00, 0x00, 0x4A, 0x4B, 0x4C }));
    add(dto(1, { 0x4D }));
    // A last, complete cycle: once it is decoded, every packet before it
    // has been taken, so the cycles before it are all there are.
    add(dto(0, { 0x05, 0x00, 0x00, 0x00, 0x5A, 0x5B, 0x5C }));
    add(dto(1, { 0x5D }));
    peer.writeSplit(stream, 5, 1);

    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return !sink.cycles.empty() && sink.cycles.back().first == 5u;
    }, 10000));
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.cycles.size(), 4u);
    EXPECT_EQ(sink.cycles[0], std::make_pair(1u, 0x0D0C0B0Au));
    EXPECT_EQ(sink.cycles[1], std::make_pair(3u, 0x2D2C2B2Au));
    EXPECT_EQ(sink.cycles[2], std::make_pair(4u, 0x4D4C4B4Au));
    EXPECT_EQ(sink.cycles[3], std::make_pair(5u, 0x5D5C5B5Au));
}

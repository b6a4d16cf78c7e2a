// Receive framing of the XCP master, fed directly with chunks as serial reads
// deliver them.
#include "xcp_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

// The framer's wait for the rest of a frame, as the wait table has it.
static const unsigned kStaleMs = unsigned(xcp_wait_timeout(XCP_MASTER_WAIT_FRAME_REST));

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const Bytes& payload)
{
    Bytes f{ 0xAA, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size()) };
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0x55);
    return f;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Collector {
    XcpFramer framer{};
    std::vector<Bytes> packets;

    Collector() { xcp_framer_init(&framer, &Collector::onPacket, this); }

    static void onPacket(const uint8_t* p, int n, void* user)
    {
        static_cast<Collector*>(user)->packets.emplace_back(p, p + n);
    }

    void feed(const Bytes& b, size_t from, size_t to, uint64_t now = 0)
    {
        if (to > from)
            xcp_framer_feed(&framer, b.data() + from, to - from, now);
    }
};

Bytes counting(size_t n, uint8_t start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(start + i) == 0xAA ? 0x11 : static_cast<uint8_t>(start + i);
    return b;
}

const Bytes kRes{ 0xFF };
const Bytes kUpload{ 0xFF, 0x01, 0x02, 0x03, 0x04 };
const Bytes kDto{ 0x00, 0xAA, 0x55, 0xAA, 0x55, 0x10, 0x20, 0x30 }; // start/end bytes as data

} // namespace

// Two back-to-back frames and an empty one, split into two chunks at every
// possible point: every payload arrives once, in order, whatever the split.
TEST(XcpFraming, EverySplitPointDeliversAllFramesInOrder)
{
    const Bytes stream = join({ frame(kRes), frame(kDto), frame({}), frame(kUpload) });
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Collector c;
        c.feed(stream, 0, cut);
        c.feed(stream, cut, stream.size());
        ASSERT_EQ(c.packets.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(c.packets[0], kRes);
        EXPECT_EQ(c.packets[1], kDto);
        EXPECT_EQ(c.packets[2], kUpload);
        EXPECT_EQ(c.framer.fill, 0u);
    }
}

TEST(XcpFraming, ThreeWaySplitsAndSingleBytes)
{
    const Bytes stream = join({ frame(kDto), frame(kUpload) });
    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); ++b) {
            Collector c;
            c.feed(stream, 0, a);
            c.feed(stream, a, b);
            c.feed(stream, b, stream.size());
            ASSERT_EQ(c.packets.size(), 2u) << a << "/" << b;
            EXPECT_EQ(c.packets[1], kUpload);
        }
    }
    Collector one;
    for (size_t i = 0; i < stream.size(); ++i)
        one.feed(stream, i, i + 1);
    EXPECT_EQ(one.packets.size(), 2u);
}

// The largest frame (4096 payload bytes) behind noise, fed in random chunk
// sizes, arrives whole; the reassembly never throws bytes away for lack of
// room.
TEST(XcpFraming, LargestFrameBehindNoiseInRandomChunks)
{
    const Bytes big = counting(XCP_MAX_PACKET, 3);
    const Bytes stream = join({ Bytes{ 0x01, 0x02, 0x03 }, frame(big), frame(kRes) });
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        Collector c;
        size_t pos = 0;
        while (pos < stream.size()) {
            size_t n = 1 + rng() % 1024;
            size_t end = std::min(stream.size(), pos + n);
            c.feed(stream, pos, end);
            pos = end;
        }
        ASSERT_EQ(c.packets.size(), 2u);
        EXPECT_EQ(c.packets[0], big);
        EXPECT_EQ(c.packets[1], kRes);
    }
}

// Damaged input in front of a good frame: the good frame is still found.
TEST(XcpFraming, ResynchronisesBehindDamagedInput)
{
    struct Case {
        const char* what;
        Bytes junk;
        unsigned long badFrames;
    } cases[] = {
        { "noise without start byte", { 0x00, 0x13, 0x55, 0x7F }, 0 },
        { "wrong end byte", { 0xAA, 0x00, 0x02, 0x01, 0x02, 0x77 }, 1 },
        { "length above 4096", { 0xAA, 0x10, 0x01, 0x00 }, 1 },
        { "length 0xFFFF", { 0xAA, 0xFF, 0xFF }, 1 },
        { "start byte with truncated frame", { 0xAA, 0x00, 0x03, 0xFF }, 1 },
    };
    for (const Case& k : cases) {
        const Bytes stream = join({ k.junk, frame(kUpload), frame(kRes) });
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            Collector c;
            c.feed(stream, 0, cut);
            c.feed(stream, cut, stream.size());
            ASSERT_GE(c.packets.size(), 2u) << k.what << " cut " << cut;
            EXPECT_EQ(c.packets[c.packets.size() - 2], kUpload) << k.what;
            EXPECT_EQ(c.packets.back(), kRes) << k.what;
            EXPECT_GE(c.framer.badFrames, k.badFrames) << k.what;
        }
    }
}

// A start byte in noise that announces a long frame holds the frames behind
// it back; when the line goes quiet the framer gives up on it and finds them.
TEST(XcpFraming, StalePartialFrameIsGivenUpWhenTheLineIsQuiet)
{
    const Bytes stream = join({ Bytes{ 0xAA, 0x0F, 0xFF }, frame(kRes) });
    Collector c;
    c.feed(stream, 0, stream.size(), 1000);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(xcp_framer_idle(&c.framer, 1000 + kStaleMs / 2, kStaleMs), 0);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(xcp_framer_idle(&c.framer, 1000 + kStaleMs, kStaleMs), 1);
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0], kRes);
}

// A sender that pauses in the middle of a frame for longer than the framer
// waits (a busy target, a slow adapter) loses nothing: with no whole frame
// behind it the partial frame is kept, however often the line is found quiet,
// and its rest completes it.
TEST(XcpFraming, AFramePausedLongerThanTheStaleTimeIsKeptWhole)
{
    const Bytes stream = join({ frame(kUpload), frame(kRes) });
    for (size_t cut = 1; cut < frame(kUpload).size(); ++cut) {
        Collector c;
        c.feed(stream, 0, cut, 1000);
        for (uint64_t quiet = 1; quiet <= 5; ++quiet)
            EXPECT_EQ(xcp_framer_idle(&c.framer, 1000 + quiet * kStaleMs, kStaleMs), 0)
                << "cut " << cut;
        c.feed(stream, cut, stream.size(), 1000 + 6 * kStaleMs);
        ASSERT_EQ(c.packets.size(), 2u) << "cut " << cut;
        EXPECT_EQ(c.packets[0], kUpload);
        EXPECT_EQ(c.packets[1], kRes);
    }
}

TEST(XcpFraming, FlushForgetsPartialFrame)
{
    const Bytes f = frame(kUpload);
    Collector c;
    c.feed(f, 0, 4);
    xcp_framer_flush(&c.framer);
    c.feed(f, 4, f.size());
    EXPECT_TRUE(c.packets.empty());
    c.feed(f, 0, f.size());
    EXPECT_EQ(c.packets.size(), 1u);
}

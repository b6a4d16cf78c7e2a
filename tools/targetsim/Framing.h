#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace targetsim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t FRAME_START = 0xAA;
constexpr uint8_t FRAME_END = 0x55;
constexpr size_t FRAME_MAX_PAYLOAD = 4096;

// One payload in its serial envelope: 0xAA, big-endian length, payload, 0x55.
Bytes encodeFrame(const Bytes& payload);

// Turns the received byte stream back into payloads. Anything that is not a
// well-formed frame is skipped byte by byte, so the decoder finds the next
// frame after noise, a wrong length or a wrong end byte. A frame that stays
// incomplete for longer than the stall limit is given up, so that a stray
// start byte cannot hold back the frames behind it.
class FrameDecoder
{
public:
    // Appends received bytes; complete payloads are appended to `out`.
    void feed(const uint8_t* data, size_t length, int64_t nowMs, std::vector<Bytes>& out);
    // Gives up a partial frame that has waited longer than `stallMs`.
    void checkStall(int64_t nowMs, std::vector<Bytes>& out, int64_t stallMs = 100);
    void clear();

    uint64_t badFrames() const { return m_badFrames; }
    uint64_t skippedBytes() const { return m_skippedBytes; }
    size_t pending() const { return m_buffer.size(); }

private:
    void scan(std::vector<Bytes>& out);

    Bytes m_buffer;
    int64_t m_lastByteMs = 0;
    uint64_t m_badFrames = 0;
    uint64_t m_skippedBytes = 0;
};

} // namespace targetsim

/*
 * Wraps payloads for the serial line and recovers them from a byte stream that may arrive in
 * arbitrary parts. The decoder collects bytes in one buffer; scan() moves complete payloads out
 * and leaves an unfinished frame at the front, which checkStall() gives up after a time without
 * new bytes.
 */
#include "Framing.h"

namespace targetsim {

Bytes encodeFrame(const Bytes& payload)
{
    Bytes frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(FRAME_START);
    // A payload of 300 bytes gives 0x01, 0x2C. The caller must keep within 1 to FRAME_MAX_PAYLOAD
    // bytes, since scan() rejects other lengths.
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(FRAME_END);
    return frame;
}

void FrameDecoder::feed(const uint8_t* data, size_t length, int64_t nowMs, std::vector<Bytes>& out)
{
    if (!data || length == 0)
        return;
    m_buffer.insert(m_buffer.end(), data, data + length);
    m_lastByteMs = nowMs;
    scan(out);
}

void FrameDecoder::checkStall(int64_t nowMs, std::vector<Bytes>& out, int64_t stallMs)
{
    if (m_buffer.empty() || nowMs - m_lastByteMs < stallMs)
        return;
    // The frame at the front never completed: drop its start byte and look
    // for a frame among the bytes that followed it.
    ++m_badFrames;
    ++m_skippedBytes;
    m_buffer.erase(m_buffer.begin());
    // The next candidate frame gets a full stall period of its own.
    m_lastByteMs = nowMs;
    scan(out);
    if (!m_buffer.empty() && m_buffer.front() != FRAME_START) {
        m_skippedBytes += m_buffer.size();
        m_buffer.clear();
    }
}

void FrameDecoder::clear()
{
    m_buffer.clear();
}

void FrameDecoder::scan(std::vector<Bytes>& out)
{
    size_t pos = 0;
    while (pos < m_buffer.size()) {
        if (m_buffer[pos] != FRAME_START) {
            ++pos;
            ++m_skippedBytes;
            continue;
        }
        if (m_buffer.size() - pos < 3)
            break; // length not complete yet
        size_t length = (static_cast<size_t>(m_buffer[pos + 1]) << 8) | m_buffer[pos + 2];
        if (length == 0 || length > FRAME_MAX_PAYLOAD) {
            ++m_badFrames;
            ++m_skippedBytes;
            ++pos;
            continue;
        }
        // With pos 0 and length 2, the payload is at 3 and 4 and the end byte at 5.
        size_t end = pos + 3 + length; // index of the end byte
        if (end >= m_buffer.size())
            break; // frame not complete yet
        if (m_buffer[end] != FRAME_END) {
            ++m_badFrames;
            ++m_skippedBytes;
            // Only the start byte is passed over, because a real frame may begin inside the
            // supposed payload.
            ++pos;
            continue;
        }
        out.emplace_back(m_buffer.begin() + static_cast<long>(pos + 3), m_buffer.begin() + static_cast<long>(end));
        pos = end + 1;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(pos));
}

} // namespace targetsim

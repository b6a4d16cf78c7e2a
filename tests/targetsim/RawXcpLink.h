#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

// A deliberately small, independent XCP-on-serial peer for the simulator's
// tests: writes framed packets to the device and reads framed packets back.
class RawXcpLink
{
public:
    using Packet = std::vector<uint8_t>;

    ~RawXcpLink();
    bool open(const QString& device);
    void close();

    void send(const Packet& payload);
    void sendRaw(const QByteArray& bytes);
    // The next answer (RES, ERR or vendor frame), skipping DAQ packets, which
    // are kept for `nextDto`. Empty when nothing arrives within `timeoutMs`.
    Packet nextAnswer(int timeoutMs = 3000);
    Packet nextDto(int timeoutMs = 3000);
    // Sends `payload` and waits for its answer.
    Packet transact(const Packet& payload, int timeoutMs = 3000);
    // Bytes read from the line so far, in arrival order, and the number of
    // reads that delivered them.
    const QByteArray& rawReceived() const { return m_raw; }
    int readCount() const { return m_reads; }
    void clearReceived();

private:
    bool pump(int timeoutMs);
    Packet nextFrom(std::deque<Packet>& queue, int timeoutMs);
    void extractFrames();

    int m_fd = -1;
    QByteArray m_buffer;
    QByteArray m_raw;
    int m_reads = 0;
    std::deque<Packet> m_answers;
    std::deque<Packet> m_dtos;
};

namespace rawxcp {
RawXcpLink::Packet le32(uint32_t value);
RawXcpLink::Packet shortUpload(uint32_t address, uint8_t size);
RawXcpLink::Packet setMta(uint32_t address);
RawXcpLink::Packet download(const RawXcpLink::Packet& data);
} // namespace rawxcp

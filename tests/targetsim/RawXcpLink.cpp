/*
 * Talks framed packets over a raw-mode tty: 0xAA, a two-byte big-endian length, the payload, then
 * 0x55. Received bytes pass through pump into a raw log and a parse buffer, and extractFrames
 * sorts finished packets into an answer queue and a DTO queue. No thread reads in the background,
 * so bytes are taken from the device only while a caller waits for a packet or clears the link.
 */
#include "RawXcpLink.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

RawXcpLink::~RawXcpLink()
{
    close();
}

bool RawXcpLink::open(const QString& device)
{
    close();
    m_fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    struct termios tio;
    if (tcgetattr(m_fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    return true;
}

void RawXcpLink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RawXcpLink::sendRaw(const QByteArray& bytes)
{
    qsizetype at = 0;
    QElapsedTimer timer;
    timer.start();
    // The descriptor is non-blocking, so a write may take part of the bytes or none. The rest is
    // retried after 1 ms, and after 3 s it is dropped without a report.
    while (m_fd >= 0 && at < bytes.size() && timer.elapsed() < 3000) {
        ssize_t n = ::write(m_fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (n > 0)
            at += n;
        else
            usleep(1000);
    }
}

void RawXcpLink::send(const Packet& payload)
{
    QByteArray frame;
    frame.append(char(0xAA));
    frame.append(char(payload.size() >> 8));
    frame.append(char(payload.size() & 0xFF));
    for (uint8_t b : payload)
        frame.append(char(b));
    frame.append(char(0x55));
    sendRaw(frame);
}

bool RawXcpLink::pump(int timeoutMs)
{
    struct pollfd pfd = {m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    char chunk[4096];
    ssize_t n = ::read(m_fd, chunk, sizeof(chunk));
    if (n <= 0)
        return false;
    ++m_reads;
    m_raw.append(chunk, static_cast<int>(n));
    m_buffer.append(chunk, static_cast<int>(n));
    extractFrames();
    return true;
}

void RawXcpLink::extractFrames()
{
    for (;;) {
        int start = m_buffer.indexOf(char(0xAA));
        if (start < 0) {
            m_buffer.clear();
            return;
        }
        m_buffer.remove(0, start);
        if (m_buffer.size() < 3)
            return;
        int length = (uint8_t(m_buffer[1]) << 8) | uint8_t(m_buffer[2]);
        // Start byte, two length bytes and end byte make 4 around the payload. An incomplete frame
        // stays buffered until the next read.
        if (m_buffer.size() < length + 4)
            return;
        // Only the false start byte is dropped, so a real frame that begins inside the rejected
        // bytes is still found. Refusing length 0 also keeps packet[0] valid below.
        if (length == 0 || uint8_t(m_buffer[length + 3]) != 0x55) {
            m_buffer.remove(0, 1);
            continue;
        }
        Packet packet(m_buffer.begin() + 3, m_buffer.begin() + 3 + length);
        m_buffer.remove(0, length + 4);
        if (packet[0] >= 0xC0)
            m_answers.push_back(packet);
        else
            m_dtos.push_back(packet);
    }
}

RawXcpLink::Packet RawXcpLink::nextFrom(std::deque<Packet>& queue, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (queue.empty()) {
        qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return {};
        // The result is ignored because a read may bring half a frame or a packet for the other
        // queue; the deadline alone ends the wait.
        pump(static_cast<int>(left));
    }
    Packet packet = queue.front();
    queue.pop_front();
    return packet;
}

RawXcpLink::Packet RawXcpLink::nextAnswer(int timeoutMs)
{
    return nextFrom(m_answers, timeoutMs);
}

RawXcpLink::Packet RawXcpLink::nextDto(int timeoutMs)
{
    return nextFrom(m_dtos, timeoutMs);
}

RawXcpLink::Packet RawXcpLink::transact(const Packet& payload, int timeoutMs)
{
    send(payload);
    return nextAnswer(timeoutMs);
}

void RawXcpLink::clearReceived()
{
    // Drains what has already arrived. An unfinished frame stays in m_buffer, so its remaining
    // bytes can still complete it.
    while (pump(0)) {
    }
    m_raw.clear();
    m_reads = 0;
    m_answers.clear();
    m_dtos.clear();
}

namespace rawxcp {
RawXcpLink::Packet le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

RawXcpLink::Packet shortUpload(uint32_t address, uint8_t size)
{
    RawXcpLink::Packet p{0xF4, size, 0x00, 0x00};
    RawXcpLink::Packet a = le32(address);
    p.insert(p.end(), a.begin(), a.end());
    return p;
}

RawXcpLink::Packet setMta(uint32_t address)
{
    RawXcpLink::Packet p{0xF6, 0x00, 0x00, 0x00};
    RawXcpLink::Packet a = le32(address);
    p.insert(p.end(), a.begin(), a.end());
    return p;
}

RawXcpLink::Packet download(const RawXcpLink::Packet& data)
{
    RawXcpLink::Packet p{0xF0, uint8_t(data.size())};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}
} // namespace rawxcp

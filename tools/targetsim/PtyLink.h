#pragma once

#include "Framing.h"

#include <cstdint>
#include <deque>
#include <string>

namespace targetsim {

// The target's serial line: the master side of a pseudo-terminal in raw mode.
// Outgoing bytes wait in a queue of writes; each queued piece is written with
// its own write call, and with chunking on, one piece per millisecond so that
// the peer really receives the frame in parts.
class PtyLink
{
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens the pseudo-terminal; `linkPath` (optional) becomes a symbolic link
    // to its device. Returns false with `error` set on failure.
    bool open(const std::string& linkPath, std::string& error);
    void close();

    int fd() const { return m_master; }
    const std::string& devicePath() const { return m_slavePath; }

    // Reads what the peer sent; returns the count, 0 when nothing is there.
    size_t readAvailable(uint8_t* buffer, size_t capacity);

    // Queues one frame, cut into pieces of `chunkSize` bytes (0: whole).
    void queue(const Bytes& bytes, size_t chunkSize);
    // Writes what may be written now. With `paced`, at most one piece per call.
    void flush(bool paced);
    void discardQueued();

    size_t queuedBytes() const { return m_queuedBytes; }
    uint64_t writeCalls() const { return m_writeCalls; }

private:
    int m_master = -1;
    int m_slaveKeeper = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    std::deque<Bytes> m_pieces;
    size_t m_queuedBytes = 0;
    uint64_t m_writeCalls = 0;
};

} // namespace targetsim

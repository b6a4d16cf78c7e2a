#pragma once

#include "Framing.h"

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace targetsim {

// What the bootloader needs of the simulator around it.
class BootloaderHost
{
public:
    virtual ~BootloaderHost() = default;
    virtual void writeLine(const Bytes& bytes) = 0; // bytes onto the serial line
    virtual void hangUp() = 0;                      // the device goes away
    virtual void leaveBootloader() = 0;             // restart into the application (XCP)
};

// The target's serial UDS bootloader (ISO 14229 services on bare bytes: no
// length, no checksum). A request ends when its service implies its length,
// else after a quiet gap on the line. It keeps the received image in memory
// and, at transfer exit, in a file. A fault script (control lines "boot
// fault ...") bends its answers for tests.
class UdsBootloader
{
public:
    enum class Session { Default = 1, Programming = 2, Extended = 3 };

    struct Options
    {
        std::string imagePath;  // where a completed download is stored
        std::string keysPath;   // seed-to-key constants (INI, [algorithm1])
        uint32_t maxBlockLength = 0x4002; // counts service byte and counter
        int64_t gapUs = 50000;  // quiet time that ends a request of open length
        uint32_t baud = 0;      // 0: unpaced; else answers wait for line time
        uint32_t capacity = 1u << 20;
    };

    explicit UdsBootloader(BootloaderHost& host);

    // Reads the key file; false with `error` on a bad file.
    bool configure(const Options& options, std::string& error);
    // Entered after reset: default session, locked, nothing received.
    void enter(int64_t nowUs);
    void feed(const uint8_t* data, size_t length, int64_t nowUs);
    // Ends requests by the gap, sends due answers; returns the next time (µs)
    // it wants to run (INT64_MAX: none).
    int64_t advance(int64_t nowUs);
    // One "boot ..." control line (words after "boot"); the reply line.
    std::string control(const std::vector<std::string>& args);

private:
    enum class Action { None, Nrc, Pending, PendingSilent, Silent, Split, Stray, Unasked, HangUp, Reset, Delay };
    struct Fault
    {
        Bytes prefix; // empty: any request
        uint64_t skip = 0;
        uint64_t times = 0; // 0: unlimited
        Action action = Action::None;
        uint8_t nrc = 0;
        int64_t ms = 0;
        Bytes bytes;
    };
    enum class OutKind { Bytes, HangUp, Leave };
    struct Out
    {
        int64_t dueUs;
        OutKind kind;
        Bytes bytes;
    };
    struct Keys
    {
        bool loaded = false;
        int shift = 0;
        uint16_t mask = 0, addend = 0, defaultKey = 0;
    };

    long requestLength(const Bytes& rx) const;
    void handleRequest(const Bytes& request);
    Fault takeFault(const Bytes& request);
    Bytes answer(const Bytes& request, bool& leaveAfter);
    Bytes onSession(const Bytes& r);
    Bytes onReset(const Bytes& r, bool& leaveAfter);
    Bytes onSecurity(const Bytes& r);
    Bytes onRoutine(const Bytes& r);
    Bytes onRequestDownload(const Bytes& r);
    Bytes onTransferData(const Bytes& r);
    Bytes onTransferExit(const Bytes& r);
    Bytes onReadIdentifier(const Bytes& r);
    void send(const Bytes& bytes, int64_t extraUs = 0);
    void sendAt(int64_t dueUs, OutKind kind, const Bytes& bytes = {});
    int64_t lineTimeUs(size_t bytes) const;
    bool storeImage(std::string& error);
    std::string state() const;
    std::string parseFault(const std::vector<std::string>& args);
    uint16_t expectedKey(uint16_t seed) const;

    BootloaderHost& m_host;
    Options m_options;
    Keys m_keys;
    std::mt19937 m_random;

    Bytes m_rx;
    int64_t m_lastByteUs = 0;
    int64_t m_rxDoneUs = 0; // when the bytes received so far have crossed the line
    int64_t m_nowUs = 0;
    std::deque<Out> m_out;
    std::vector<Fault> m_faults;
    std::vector<uint64_t> m_faultMatches;

    Session m_session = Session::Default;
    bool m_unlocked = false;
    bool m_seedIssued = false;
    uint16_t m_seed = 0;
    int m_failedKeys = 0;
    bool m_erased = false;
    bool m_downloading = false;
    uint32_t m_downloadSize = 0;
    uint8_t m_expectedCounter = 1;
    int m_lastCounter = -1;
    size_t m_lastBlockLength = 0;
    Bytes m_image;
    bool m_imageComplete = false;
    char m_activePartition = 'A';
    std::vector<uint8_t> m_blockLog; // counters of the accepted blocks
    uint64_t m_requests = 0;
    uint64_t m_imageWrites = 0;
    std::string m_lastStoreError;
};

uint32_t crc32Of(const uint8_t* data, size_t length);

} // namespace targetsim

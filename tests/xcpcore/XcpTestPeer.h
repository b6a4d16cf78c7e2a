#pragma once
// Test helpers for the XCP master library: a scripted peer on a real
// pseudo-terminal (with a frame reader of its own, independent of the
// library), a recorder of the library's state reports, and a session fixture
// that starts the library in a private working folder.

#include "xcpcore/xcp_master.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xcptest {

using Bytes = std::vector<uint8_t>;

Bytes frame(const Bytes& payload);
std::string hex(const Bytes& b);

// The far end of a pseudo-terminal: the library opens the device path, the
// test reads what the library sends and writes what the target answers.
class PtyPeer
{
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_fd >= 0; }
    std::string devicePath() const { return m_path; }
    // The next packet the library sent, unframed; false on time-out.
    bool readPacket(Bytes& out, int timeoutMs = 3000);
    void writeRaw(const Bytes& bytes);
    // Writes `bytes` in pieces of `chunk` bytes with a pause between them.
    void writeSplit(const Bytes& bytes, size_t chunk, int pauseMs);
    // Answers every packet the library sends with what `answer` returns
    // (a list of whole frames' bytes), on a thread of its own.
    void startAutoAnswer(std::function<std::vector<Bytes>(const Bytes& packet)> answer);
    void stopAutoAnswer();
    // Every packet received since the last startAutoAnswer.
    std::vector<Bytes> received();
    void close();

private:
    bool fillFromDevice(int timeoutMs);

    int m_fd = -1;
    std::string m_path;
    Bytes m_rx;
    std::thread m_thread;
    std::atomic<bool> m_run{ false };
    std::mutex m_mutex;
    std::vector<Bytes> m_received;
};

// What a slave that takes every command answers: SYNCH with ERR_CMD_SYNCH
// (as every XCP slave does), anything else with the one-byte positive answer.
std::vector<Bytes> answerAllOk(const Bytes& packet);

// Collects the library's state reports.
class StateLog
{
public:
    static void callback(int state, void* user);
    // Waits until a report equal to `state` arrived after report number
    // `from`; its index or -1.
    int waitFor(int state, size_t from = 0, int timeoutMs = 5000);
    size_t count();
    int last();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_states;
};

// Every answer or frame handed to a recorder or power-on response callback.
class ResponseLog
{
public:
    static void callback(const uint8_t* data, uint32_t length, void* user);
    size_t size();
    Bytes at(size_t i);

private:
    std::mutex m_mutex;
    std::vector<Bytes> m_got;
};

// Every line the library hands to its print callback, one entry per line.
class LibraryLog
{
public:
    // Makes this the library's print callback (call it after the library was
    // started in its folder, by a LibSession: registering starts it).
    static void capture();
    static std::vector<std::string> linesWith(const char* text);
    static bool has(const char* text) { return !linesWith(text).empty(); }
};

// One group of all the record's conditions, combined by logic 1 (as the GUI's
// trigger subsystem writes it).
void groupAllConditions(XcpMasterTrig_Config_t& c);

// Polls `cond` until it holds or `ms` passed.
bool waitUntil(const std::function<bool()>& cond, int ms = 3000);

// The library started in a private working folder (its log file goes
// there), with the state callback on a StateLog; ended in the destructor.
class LibSession
{
public:
    LibSession();
    ~LibSession();
    StateLog states;
    QString workDir() const { return m_dir.path(); }
    // Opens `device` and connects; true when state 1 was reported.
    bool connect(const std::string& device, int baud = 115200, int timeoutMs = 5000);

private:
    QTemporaryDir m_dir;
    QString m_oldDir;
};

} // namespace xcptest

/*
 * Plays the device end of an XCP serial line and records what the library reports. PtyPeer
 * collects raw bytes from a pseudo-terminal, cuts them into packets and can answer them on its own
 * thread. The logs are filled by callbacks and read under a mutex, so a test can wait for or
 * inspect reports made on another thread. LibSession ties the library's lifetime to a temporary
 * working folder and to its StateLog.
 */
#include "XcpTestPeer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace xcptest {

Bytes frame(const Bytes& payload)
{
    // The length goes high byte first and counts the payload alone: FF 00 becomes AA 00 02 FF 00
    // 55.
    Bytes f{ 0xAA, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size()) };
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0x55);
    return f;
}

std::string hex(const Bytes& b)
{
    std::string s;
    // Room for two digits, the space and the terminating zero. The text therefore ends in a space,
    // which does not matter when two results of this function are compared.
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

PtyPeer::PtyPeer()
{
    m_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_fd < 0)
        return;
    char name[128];
    if (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0 || ptsname_r(m_fd, name, sizeof name) != 0) {
        ::close(m_fd);
        // Marks the peer as unusable, so ok() is false and the destructor does not close the
        // descriptor again.
        m_fd = -1;
        return;
    }
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_path = name;
}

PtyPeer::~PtyPeer()
{
    // The answering thread uses the descriptor and must have ended before it is closed.
    stopAutoAnswer();
    close();
}

void PtyPeer::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool PtyPeer::fillFromDevice(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    struct pollfd pfd = { m_fd, POLLIN, 0 };
    int r = poll(&pfd, 1, timeoutMs);
    if (r <= 0 || !(pfd.revents & POLLIN)) {
        if (r > 0)
            usleep(1000); // hang-up while the device is not open: no spin
        return false;
    }
    uint8_t buf[4096];
    ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    // m_rx has no lock, so a test must not call readPacket while the answering thread is running.
    m_rx.insert(m_rx.end(), buf, buf + n);
    return true;
}

bool PtyPeer::readPacket(Bytes& out, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Drop anything before a start byte, then take a complete frame.
        while (!m_rx.empty() && m_rx[0] != 0xAA)
            m_rx.erase(m_rx.begin());
        if (m_rx.size() >= 3) {
            size_t len = (size_t(m_rx[1]) << 8) | m_rx[2];
            // Four bytes surround the payload: start, two for the length, end. With length 2 the
            // frame takes 6 bytes and its end byte is at index 5.
            if (m_rx.size() >= len + 4) {
                bool good = m_rx[len + 3] == 0x55;
                if (good)
                    out.assign(m_rx.begin() + 3, m_rx.begin() + 3 + long(len));
                // With a wrong end byte only the start byte is dropped, because the real frame may
                // begin inside the bytes just taken for one.
                m_rx.erase(m_rx.begin(), m_rx.begin() + (good ? long(len) + 4 : 1));
                if (good)
                    return true;
                continue;
            }
        }
        auto now = std::chrono::steady_clock::now();
        // Checked only once the buffer holds no complete frame, so a packet already received is
        // returned even with a time-out of 0.
        if (now >= deadline)
            return false;
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        fillFromDevice(std::min(left, 50));
    }
}

void PtyPeer::writeRaw(const Bytes& bytes)
{
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // The descriptor is non-blocking, so a write may take just part of the bytes or fail with
        // EAGAIN while the buffer is full. The loop goes on from where it got to, and other errors
        // end it silently.
        ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            usleep(500);
    }
}

void PtyPeer::writeSplit(const Bytes& bytes, size_t chunk, int pauseMs)
{
    // Ten bytes in chunks of 4 go out as 4, 4 and 2, with a pause after the last piece too. A
    // chunk of 0 would never advance.
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        writeRaw(Bytes(bytes.begin() + long(i), bytes.begin() + long(std::min(bytes.size(), i + chunk))));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

void PtyPeer::startAutoAnswer(std::function<std::vector<Bytes>(const Bytes&)> answer)
{
    // Assigning to a std::thread that is still joinable ends the program, and the old thread could
    // also add packets after the list is cleared.
    stopAutoAnswer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    m_run = true;
    // The thread keeps its own copy of answer, but whatever that refers to must live until
    // stopAutoAnswer returns.
    m_thread = std::thread([this, answer]() {
        while (m_run) {
            Bytes pkt;
            // The short time-out lets the loop notice a cleared m_run soon, which keeps the join
            // in stopAutoAnswer brief.
            if (!readPacket(pkt, 20))
                continue;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before it is answered, so a test that sees the effect of an answer also
                // finds its packet in received(). The lock is released first, so answer may call
                // received() itself.
                m_received.push_back(pkt);
            }
            for (const Bytes& out : answer(pkt))
                writeRaw(out);
        }
    });
}

void PtyPeer::stopAutoAnswer()
{
    m_run = false;
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<Bytes> PtyPeer::received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void StateLog::callback(int state, void* user)
{
    auto* self = static_cast<StateLog*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_states.push_back(state);
    self->m_cv.notify_all();
}

int StateLog::waitFor(int state, size_t from, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    int found = -1;
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() {
        // The index from is included. A caller that takes count() before an action therefore sees
        // just the reports that follow it, and one that arrived before the wait began is found at
        // once.
        for (size_t i = from; i < m_states.size(); ++i) {
            if (m_states[i] == state) {
                found = int(i);
                return true;
            }
        }
        return false;
    });
    return found;
}

size_t StateLog::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states.size();
}

int StateLog::last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states.empty() ? -1 : m_states.back();
}

void ResponseLog::callback(const uint8_t* data, uint32_t length, void* user)
{
    auto* self = static_cast<ResponseLog*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // Copies the bytes, so the entry does not depend on the caller's buffer afterwards.
    self->m_got.emplace_back(data, data + length);
}

size_t ResponseLog::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_got.size();
}

Bytes ResponseLog::at(size_t i)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Throws std::out_of_range when there is no such entry, so check size() first.
    return m_got.at(i);
}

namespace {
std::mutex g_libraryLogMutex;
// Shared by the whole process and not cleared here, so linesWith also finds lines from earlier
// sessions.
std::vector<std::string> g_libraryLog;

int libraryLogLine(const char* format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    // Lines longer than 4095 characters are cut.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_libraryLogMutex);
    g_libraryLog.emplace_back(line);
    return 0;
}
} // namespace

void LibraryLog::capture()
{
    xcp_master_set_print(&libraryLogLine);
}

std::vector<std::string> LibraryLog::linesWith(const char* text)
{
    std::lock_guard<std::mutex> lock(g_libraryLogMutex);
    std::vector<std::string> out;
    for (const std::string& line : g_libraryLog) {
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

void groupAllConditions(XcpMasterTrig_Config_t& c)
{
    // Only group 0 is written; with a count of 1, later entries keep their old content.
    c.groups[0].groupLogic = 1;
    for (uint8_t i = 0; i < c.condCount && i < XCP_TRIG_MAX_MEMBERS; ++i)
        c.groups[0].members[i] = i;
    c.groups[0].memberCount = c.condCount;
    c.groupCount = 1;
    c.globalLogic = 1;
}

bool waitUntil(const std::function<bool()>& cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so it is tried at least once even with a limit of
    // 0.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

LibSession::LibSession()
{
    // KELTA_KEEP_TEST_DIRS=1 keeps the folder with the library's log.
    m_dir.setAutoRemove(qEnvironmentVariableIntValue("KELTA_KEEP_TEST_DIRS") == 0);
    m_oldDir = QDir::currentPath();
    // Must come before the library starts, since its log file goes to the current folder.
    QDir::setCurrent(m_dir.path());
    xcp_master_init();
    xcp_master_set_state_callback(&StateLog::callback, &states);
}

LibSession::~LibSession()
{
    xcp_master_close_uart();
    xcp_master_exit();
    // The library holds a pointer to states, which is destroyed right after this body.
    xcp_master_set_state_callback(nullptr, nullptr);
    // Leaves the temporary folder before m_dir removes it.
    QDir::setCurrent(m_oldDir);
}

std::vector<Bytes> answerAllOk(const Bytes& packet)
{
    // A frame of length 0 arrives as an empty packet, which has no first byte to look at.
    if (!packet.empty() && packet[0] == 0xFC)
        return { frame({ 0xFE, 0x00 }) };
    return { frame({ 0xFF }) };
}

bool LibSession::connect(const std::string& device, int baud, int timeoutMs)
{
    // Taken before connecting, so that state 1 from an earlier connection in this session is not
    // taken for the new one.
    size_t from = states.count();
    if (!xcp_master_connect_uart_xcp(device.c_str(), baud))
        return false;
    int i = states.waitFor(1, from, timeoutMs);
    return i >= 0;
}

} // namespace xcptest

/*
 * Provides the simulator's serial line as a pseudo-terminal, with an optional symbolic link that
 * gives the peer a fixed path. After open(), both reading and writing return at once, so the owner
 * has to call readAvailable() and flush() repeatedly. Outgoing bytes stay in m_pieces until the
 * line accepts them, and m_queuedBytes follows their total.
 */
#include "PtyLink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace targetsim {

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(const std::string& linkPath, std::string& error)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    const char* name = ptsname(m_master);
    if (!name) {
        error = "cannot get the pseudo-terminal's name";
        close();
        return false;
    }
    m_slavePath = name;

    // The simulator keeps the device open itself, so that the line stays up
    // while no peer has it open (a real controller's line does not vanish).
    m_slaveKeeper = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios tio;
    if (m_slaveKeeper < 0 || tcgetattr(m_slaveKeeper, &tio) != 0) {
        error = std::string("cannot configure the pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    // Raw mode keeps the terminal layer from echoing, buffering by line or translating bytes,
    // which would damage binary frames.
    cfmakeraw(&tio);
    tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    // Existing flags are read first so that adding O_NONBLOCK does not drop them.
    int flags = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);

    if (!linkPath.empty()) {
        struct stat st;
        // lstat() looks at the link itself, so a leftover link whose device is gone is still found
        // and replaced.
        if (lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = "link path exists and is not a symbolic link: " + linkPath;
                close();
                return false;
            }
            ::unlink(linkPath.c_str());
        }
        if (::symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
            error = "cannot create the link " + linkPath + ": " + std::strerror(errno);
            close();
            return false;
        }
        // Stored only once the link exists, so close() on an earlier failure leaves the path
        // alone.
        m_linkPath = linkPath;
    }
    return true;
}

void PtyLink::close()
{
    if (!m_linkPath.empty()) {
        // Remove the link only while it still points at this simulator's device.
        char target[4096];
        // readlink() does not terminate the string, hence the byte kept free for the zero.
        ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            if (m_slavePath == target)
                ::unlink(m_linkPath.c_str());
        }
        m_linkPath.clear();
    }
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    if (m_master >= 0)
        ::close(m_master);
    m_slaveKeeper = -1;
    m_master = -1;
    discardQueued();
}

size_t PtyLink::readAvailable(uint8_t* buffer, size_t capacity)
{
    if (m_master < 0)
        return 0;
    ssize_t n = ::read(m_master, buffer, capacity);
    // End of file and errors, including "nothing to read yet", all come back as 0.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void PtyLink::queue(const Bytes& bytes, size_t chunkSize)
{
    if (bytes.empty())
        return;
    if (chunkSize == 0 || chunkSize >= bytes.size()) {
        m_pieces.push_back(bytes);
    } else {
        // Ten bytes with a chunk size of 4 become pieces of 4, 4 and 2.
        for (size_t at = 0; at < bytes.size(); at += chunkSize) {
            size_t n = std::min(chunkSize, bytes.size() - at);
            m_pieces.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        }
    }
    m_queuedBytes += bytes.size();
}

void PtyLink::flush(bool paced)
{
    while (m_master >= 0 && !m_pieces.empty()) {
        Bytes& piece = m_pieces.front();
        ssize_t n = ::write(m_master, piece.data(), piece.size());
        if (n <= 0)
            return; // the line's buffer is full: try again later
        ++m_writeCalls;
        m_queuedBytes -= static_cast<size_t>(n);
        // After a partial write the unsent rest stays at the front, so the byte order holds and
        // the next flush() continues there.
        if (static_cast<size_t>(n) < piece.size()) {
            piece.erase(piece.begin(), piece.begin() + n);
            return;
        }
        m_pieces.pop_front();
        // Pacing comes from the caller: one piece goes out per call, so the interval between calls
        // sets the gap between pieces.
        if (paced)
            return;
    }
}

void PtyLink::discardQueued()
{
    m_pieces.clear();
    m_queuedBytes = 0;
}

} // namespace targetsim

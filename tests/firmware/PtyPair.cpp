/*
 * Makes pseudo-terminals whose master side the test drives directly, and joins two of them for
 * tests with a port at each end. Masters are non-blocking, so the read loops stop when nothing is
 * waiting and writes can let the event loop run. The bridge forwards bytes only while that loop
 * runs.
 */
#include "PtyPair.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_keeper >= 0)
        ::close(m_keeper);
}

bool PtyPair::open()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return false;
    const char* name = ptsname(m_master);
    if (!name)
        return false;
    // ptsname() returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    m_path = QString::fromLocal8Bit(name);
    // Holding the device side open keeps reads on the master from failing with EIO while no port
    // has it open.
    m_keeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios tio;
    if (m_keeper < 0 || tcgetattr(m_keeper, &tio) != 0)
        return false;
    // Without raw mode the terminal would echo bytes back and translate some, such as 0x0d to
    // 0x0a.
    cfmakeraw(&tio);
    tcsetattr(m_keeper, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

bool PtyPair::write(const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // A write may take only part of the bytes, so the rest is offered again from the new
        // offset.
        if (n > 0)
            done += n;
        else
            QCoreApplication::processEvents(); // the reader makes room
    }
    return true;
}

QByteArray PtyPair::read(int count, int timeoutMs)
{
    QByteArray got;
    // Each check drains all that is waiting, so the result can be longer than count, or shorter
    // after a timeout.
    testsupport::waitFor(
        [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(m_master, buffer, sizeof(buffer))) > 0)
                got.append(buffer, static_cast<int>(n));
            return got.size() >= count;
        },
        timeoutMs);
    return got;
}

bool PtyBridge::open()
{
    if (!m_a.open() || !m_b.open())
        return false;
    auto* fromA = new QSocketNotifier(m_a.masterFd(), QSocketNotifier::Read, this);
    auto* fromB = new QSocketNotifier(m_b.masterFd(), QSocketNotifier::Read, this);
    connect(fromA, &QSocketNotifier::activated, this, [this] { relay(m_a, m_b); });
    connect(fromB, &QSocketNotifier::activated, this, [this] { relay(m_b, m_a); });
    return true;
}

void PtyBridge::relay(PtyPair& from, PtyPair& to)
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from.masterFd(), buffer, sizeof(buffer))) > 0)
        to.write(QByteArray(buffer, static_cast<int>(n)));
}

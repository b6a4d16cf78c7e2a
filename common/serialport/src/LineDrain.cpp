/*
 * Asks the operating system about an open device handle: how much output its driver still holds,
 * and whether the peer is gone. Outside Unix the answers are -1 and false.
 */
#include "LineDrain.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace linedrain {

qint64 driverPendingBytes(qintptr handle)
{
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int pending = 0;
    if (handle >= 0 && ::ioctl(static_cast<int>(handle), TIOCOUTQ, &pending) == 0)
        return pending;
#else
    Q_UNUSED(handle);
#endif
    return -1;
}

bool peerHungUp(qintptr handle)
{
#ifdef Q_OS_UNIX
    if (handle < 0)
        return false;
    struct pollfd fd = {static_cast<int>(handle), POLLIN, 0};
    // The zero timeout makes this a probe that does not wait.
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

} // namespace linedrain

/*
 * Creates a file that only its owner can read or write, and reports success only after the bytes,
 * the optional fsync and the close have all succeeded; otherwise the partial file is removed.
 */
#include "servicelink/PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// 0 when every byte went out, else the error (ENOSPC for a write that
// stopped without one).
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        // After a short write the loop goes on with the rest: 60 of 100 bytes written leaves 40.
        data += written;
        left -= written;
    }
    return 0;
}

} // namespace

namespace PrivateFile {

bool writeNew(const QString& path, const QByteArray& bytes, Sync sync, QString* reason)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes an existing name an error, so nothing is overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = systemError(errno);
        return false;
    }
    int error = writeAll(fd, bytes);
    if (error == 0 && sync == Sync::Yes && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed in either case, but an earlier error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        *reason = systemError(error);
        ::unlink(name.constData());
        return false;
    }
    return true;
}

} // namespace PrivateFile

/*
 * Builds the new content of a file in QSaveFile's temporary file and swaps it in on commit, so the
 * target keeps its old content until then. The order is open(), then plain writes or
 * appendRange(), then commit(). The first failure is kept in m_failed and m_error, cancels the
 * write and makes later appendRange() and commit() calls return false. Written and copied bytes
 * are both reported to wroteUpTo(), which pushes them to disk along the way and leaves less for
 * the final fsync.
 */
#include "FileReplacer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
// 32 MiB; it also caps what one copy_file_range call is asked to copy.
constexpr qint64 WRITE_BEHIND_WINDOW = 32 << 20;
}

qint64 FileReplacer::WriteBehindFile::writeData(const char* data, qint64 len)
{
    const qint64 written = QSaveFile::writeData(data, len);
    // QIODevice moves pos() only after writeData returns, so the new end is the sum.
    if (written > 0)
        wroteUpTo(pos() + written);
    return written;
}

// Starts the writeback of each completed window and waits for the one before
// it; pages still in Qt's buffer are simply not dirty yet.
void FileReplacer::WriteBehindFile::wroteUpTo(qint64 end)
{
    // With 70 MiB written from 0, the first turn starts [0, 32), the second starts [32, 64) and
    // waits for [0, 32), and the last 6 MiB stay for later. Errors are ignored here because
    // commit() relies on its own fsync.
    while (end - m_windowStart >= WRITE_BEHIND_WINDOW) {
        const int fd = handle();
        ::sync_file_range(fd, m_windowStart, WRITE_BEHIND_WINDOW, SYNC_FILE_RANGE_WRITE);
        if (m_windowStart >= WRITE_BEHIND_WINDOW)
            ::sync_file_range(fd, m_windowStart - WRITE_BEHIND_WINDOW, WRITE_BEHIND_WINDOW,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_windowStart += WRITE_BEHIND_WINDOW;
    }
}

FileReplacer::FileReplacer(const QString& targetPath) : m_targetPath(targetPath), m_file(targetPath) {}

FileReplacer::~FileReplacer()
{
    if (m_file.isOpen())
        m_file.cancelWriting(); // the temporary file goes; the target stays untouched
}

bool FileReplacer::failWith(const QString& what)
{
    // Later failures may just follow from the first, so its reason is kept.
    if (!m_failed) {
        m_failed = true;
        m_error = what;
    }
    m_file.cancelWriting();
    return false;
}

bool FileReplacer::open()
{
    if (!m_file.open(QIODevice::WriteOnly))
        return failWith(m_file.errorString());
    return true;
}

bool FileReplacer::appendRangeByCopy(QFile& source, qint64 offset, qint64 length)
{
    if (!source.seek(offset))
        return failWith(source.errorString());
    std::vector<char> buffer(qMin<qint64>(length, 4 << 20));
    for (qint64 left = length; left > 0;) {
        const qint64 n = source.read(buffer.data(), qMin<qint64>(left, qint64(buffer.size())));
        if (n <= 0)
            return failWith(QStringLiteral("short read: %1").arg(source.errorString()));
        if (m_file.write(buffer.data(), n) != n)
            return failWith(m_file.errorString());
        left -= n;
    }
    return true;
}

bool FileReplacer::appendRange(QFile& source, qint64 offset, qint64 length)
{
    if (m_failed)
        return false;
    if (length <= 0)
        return true;
    // copy_file_range bypasses Qt's buffer, so buffered bytes must reach the file first or they
    // would be written after the copied range.
    if (!m_file.flush())
        return failWith(m_file.errorString());
    const qint64 start = m_file.pos();
    // Passing offsets makes the kernel advance these two variables and not the descriptors'
    // positions. The fallback can therefore still start at the old position.
    loff_t in = offset;
    loff_t out = start;
    qint64 left = length;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(source.handle(), &in, m_file.handle(), &out,
                                            size_t(qMin(left, WRITE_BEHIND_WINDOW)), 0);
        if (n > 0) {
            left -= n;
            m_file.wroteUpTo(out);
            continue;
        }
        if (n == 0)
            return failWith(QStringLiteral("short read while copying"));
        const int error = errno;
        if (error == EINTR)
            continue;
        // Not possible between these files: copy through memory instead.
        if (left == length
            && (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF))
            return appendRangeByCopy(source, offset, length);
        // Also reached when part of the range is already copied: the fallback would start the
        // range over.
        return failWith(QString::fromLocal8Bit(std::strerror(error)));
    }
    // Qt has not noticed the copied bytes; without the seek the next write would overwrite them.
    if (!m_file.seek(start + length))
        return failWith(m_file.errorString());
    return true;
}

bool FileReplacer::commit()
{
    if (m_failed)
        return false;
    if (!m_file.flush())
        return failWith(m_file.errorString());
    // QSaveFile would rename even when the data could not reach the disk.
    if (::fsync(m_file.handle()) != 0)
        return failWith(QString::fromLocal8Bit(std::strerror(errno)));
    if (!m_file.commit()) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    // Makes the rename itself durable; the new content is complete either way.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_targetPath).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

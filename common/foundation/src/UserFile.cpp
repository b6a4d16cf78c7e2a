/*
 * Writes, copies, renames and removes files so that a target path goes from old to new content in
 * one step. New content is gathered in a temporary file in the target's folder, synced, and then
 * linked or renamed into place. The caller's Leave says which state of the target may be
 * overwritten; a Writer checks it at open() and again at commit(). Between the two it is filled
 * through device() or appendRange(), or a callback produces the file by name in commitProduced().
 * Results carry a Problem for the user and, on success, the stamp of the file now there.
 */
#include "foundation/UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace userfile {

namespace {

// 32 MiB, the unit in which written data is pushed to the disk, and also the most that one
// copy_file_range call is asked to copy.
constexpr qint64 WRITE_BEHIND_WINDOW = 32 << 20;
constexpr qint64 BUFFER_SIZE = 1 << 20;
// Links that point at each other would otherwise be followed forever; after this many steps
// finalPath returns the path it has reached.
constexpr int MAX_LINK_DEPTH = 40;

// The returned array is a temporary: a constData() pointer taken from it inside a call lasts until
// the end of that statement and must not be stored.
QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Stamp stampOfStat(const struct stat& st)
{
    Stamp stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

// The file a path finally names: a link's target (followed through further
// links), made absolute against the folder of the link that named it.
QString finalPath(const QString& path)
{
    // Renaming over a link would replace the link itself, so writers work on the file it leads to.
    // Its folder is then also where the temporary file goes, which keeps both in one folder for
    // the rename.
    QString current = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        QString target = info.symLinkTarget();
        if (target.isEmpty()) {
            // A link whose target is missing: QFileInfo gives no target for
            // some of those; read the link itself.
            char buffer[4096];
            const ssize_t n = ::readlink(encoded(current).constData(), buffer, sizeof(buffer) - 1);
            if (n <= 0)
                return current;
            // readlink adds no terminating zero, so the length has to be passed along.
            target = QFile::decodeName(QByteArray(buffer, int(n)));
            // For a link /a/b holding "../c" this gives /a/../c, which cleanPath turns into /c.
            if (QDir::isRelativePath(target))
                target = info.absolutePath() + QLatin1Char('/') + target;
        }
        current = QDir::cleanPath(target);
    }
    return current;
}

Result outcome(Status status, Problem problem, const QString& path, const QString& text = {})
{
    Result result;
    result.status = status;
    result.problem = problem;
    result.path = path;
    result.systemText = text;
    return result;
}

Result failure(int error, const QString& path)
{
    // The error arrives as an argument, so calls made after the failure can't change it by
    // overwriting errno.
    return outcome(Status::Failed, problemOfErrno(error), path, systemText(error));
}

// Whether the leave covers putting a new file at `target` (the final path)
// now. `named` is the path as the caller named it: a link there, even a
// dangling one, is a name another file holds.
Result checkLeave(const QString& named, const QString& target, const Leave& leave)
{
    // stat follows links and lstat does not: a dangling link makes the first fail and the second
    // succeed, and so counts as a taken name without there being a file to replace.
    struct stat st {};
    const bool exists = ::stat(encoded(target).constData(), &st) == 0;
    struct stat linkSt {};
    const bool nameTaken = exists || ::lstat(encoded(named).constData(), &linkSt) == 0;
    // Checked before the leave, because no kind of leave lets a file take the place of a folder.
    if (exists && S_ISDIR(st.st_mode))
        return outcome(Status::Failed, Problem::IsFolder, target);
    switch (leave.kind) {
    case Leave::Kind::NewFile:
        if (nameTaken)
            return outcome(Status::Refused, Problem::Exists, target);
        break;
    case Leave::Kind::Confirmed:
        break;
    case Leave::Kind::Document:
        // The caller found no file when it last looked, so whatever holds the name now is unknown
        // to it.
        if (!leave.expected.exists) {
            if (nameTaken)
                return outcome(Status::Refused, Problem::Exists, target);
        } else if (!exists) {
            return outcome(Status::Refused, Problem::Gone, target);
        } else if (stampOfStat(st) != leave.expected) {
            return outcome(Status::Refused, Problem::Changed, target);
        }
        break;
    }
    // Written means no more than "allowed" here. The stamp describes the file about to be
    // replaced; open() takes its permissions over and commit() compares its size.
    Result ok = outcome(Status::Written, Problem::None, target);
    if (exists)
        ok.stamp = stampOfStat(st);
    return ok;
}

bool sameContent(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Another size settles it without reading. A file that can't be opened counts as different, so
    // the write goes ahead.
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}

// The permissions a new file gets: those of the file it replaces, else what
// the process's umask leaves of rw for everyone (a temporary file would
// otherwise keep its private 0600).
mode_t newFileMode(const Stamp& replaced, const QString& target)
{
    struct stat st {};
    if (replaced.exists && ::stat(encoded(target).constData(), &st) == 0)
        return st.st_mode & 07777;
    // Used when the umask can't be read below. The umask() call returns the old value just by
    // setting a new one, which would change it for the whole process for a moment, hence the
    // detour through /proc.
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "Umask: 0022" gives 022, and 0666 without those bits is
                // 0644.
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

void syncFolder(const QString& folder)
{
    // A rename or link changes the folder, and syncing the file does not make its new name
    // durable. Errors are ignored, as the change itself has already been made.
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts the finished temporary file in place. A new file never replaces one
// that appeared meanwhile (RENAME_NOREPLACE, or link+unlink where the file
// system lacks it).
int putInPlace(const QString& temp, const QString& target, bool mayReplace)
{
    const QByteArray from = encoded(temp);
    const QByteArray to = encoded(target);
    if (mayReplace)
        return std::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the flag or the call isn't supported. Other errors, such as EEXIST for a
    // taken name, are the answer itself.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link fails with EEXIST on a taken name, so the rule against replacing holds here too. For a
    // moment the file has both names.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// A device over the temporary file's descriptor that keeps the errno of a
// failed write, and hands what was written to the disk as it goes (at most
// two windows of dirty pages), so that the final sync is short.
class TempDevice : public QIODevice {
public:
    // The descriptor is borrowed: Writer::Private closes it, after this device is gone.
    explicit TempDevice(int fd) : m_fd(fd) { m_buffer.reserve(int(BUFFER_SIZE)); }
    bool isSequential() const override { return true; }
    int error() const { return m_error; }
    // Where the next byte will land, buffered ones included: 3 MiB written and 10 bytes buffered
    // give 3145738.
    qint64 end() const { return m_written + m_buffer.size(); }

    bool flushBuffer()
    {
        const char* data = m_buffer.constData();
        qint64 left = m_buffer.size();
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        while (left > 0 && m_error == 0) {
            const ssize_t n = ::write(m_fd, data, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                break;
            }
            if (n == 0) {
                // Treated as a full disk, since trying again could loop without end.
                m_error = ENOSPC;
                break;
            }
            data += n;
            left -= n;
            m_written += n;
        }
        // Emptied after a failure as well. The error stays set and writeData refuses from then on,
        // so nothing can be appended behind the lost bytes.
        m_buffer.clear();
        writeBehind(m_written);
        return m_error == 0;
    }

    // Counts bytes the caller put into the file behind the device's back.
    bool skipTo(qint64 offset)
    {
        if (!flushBuffer())
            return false;
        // Moves the count but not the descriptor's position; appendRange seeks before it calls
        // this, and commitProduced writes nothing afterwards.
        m_written = offset;
        writeBehind(m_written);
        return true;
    }

    void writeBehind(qint64 upTo)
    {
        // Starts writing each full window and waits for the one before it. At 70 MiB from a start
        // of 0, it starts 0-32, then starts 32-64 and waits for 0-32; the last 6 MiB stay for
        // later. Results are ignored because this is just a head start: the fsync in commit() is
        // what counts.
        while (upTo - m_windowStart >= WRITE_BEHIND_WINDOW) {
            ::sync_file_range(m_fd, m_windowStart, WRITE_BEHIND_WINDOW, SYNC_FILE_RANGE_WRITE);
            if (m_windowStart >= WRITE_BEHIND_WINDOW)
                ::sync_file_range(m_fd, m_windowStart - WRITE_BEHIND_WINDOW, WRITE_BEHIND_WINDOW,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            m_windowStart += WRITE_BEHIND_WINDOW;
        }
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        if (m_error != 0)
            return -1;
        // Flushes first when the new bytes don't fit: 1000000 buffered and 100000 more exceed
        // 1048576.
        if (m_buffer.size() + length > BUFFER_SIZE && !flushBuffer())
            return -1;
        if (length >= BUFFER_SIZE) {
            // Large blocks skip the copy. The buffer is empty at this point, so the order of bytes
            // holds, and the array merely points at the caller's memory, which is why it must be
            // written out and dropped before returning.
            m_buffer = QByteArray::fromRawData(data, int(length));
            const bool ok = flushBuffer();
            m_buffer = QByteArray();
            m_buffer.reserve(int(BUFFER_SIZE));
            return ok ? length : -1;
        }
        m_buffer.append(data, int(length));
        return length;
    }

private:
    int m_fd;
    // The first errno of a failed write; once set it is not cleared.
    int m_error = 0;
    qint64 m_written = 0;
    // Start of the first window not yet handed to the disk, a multiple of WRITE_BEHIND_WINDOW.
    qint64 m_windowStart = 0;
    QByteArray m_buffer;
};

} // namespace

bool Stamp::operator==(const Stamp& other) const
{
    // Two missing files are equal whatever their other fields hold. Inode and device tell apart a
    // file that was swapped for another of the same size and time.
    if (exists != other.exists)
        return false;
    return !exists
           || (size == other.size && modifiedNs == other.modifiedNs && inode == other.inode && device == other.device);
}

Stamp stampOf(const QString& path)
{
    // Follows links, so the stamp is that of the file a link leads to. A failing stat gives the
    // default Stamp.
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0)
        return {};
    return stampOfStat(st);
}

QString problemText(Problem problem)
{
    // Without a default label the compiler can warn about a Problem that has no text; the return
    // below catches values outside the enumeration.
    switch (problem) {
    case Problem::None: return {};
    case Problem::Exists: return QStringLiteral("文件已存在");
    case Problem::Changed: return QStringLiteral("文件在读取之后已在磁盘上被修改");
    case Problem::Gone: return QStringLiteral("文件已被移走或删除");
    case Problem::IsFolder: return QStringLiteral("该位置是一个文件夹");
    case Problem::NoFolder: return QStringLiteral("所在的文件夹不存在");
    case Problem::DiskFull: return QStringLiteral("磁盘已满");
    case Problem::NoPermission: return QStringLiteral("没有写入权限");
    case Problem::ReadOnly: return QStringLiteral("磁盘是只读的");
    case Problem::TooLarge: return QStringLiteral("文件超过了允许的大小");
    case Problem::NameTooLong: return QStringLiteral("文件名太长");
    case Problem::Other: return QStringLiteral("写入失败");
    }
    return QStringLiteral("写入失败");
}

Problem problemOfErrno(int error)
{
    // An exhausted quota reads as a full disk. ENOENT means a missing folder, because the writer
    // creates the file itself and what can be missing is the path leading to it.
    switch (error) {
    case 0: return Problem::None;
    case ENOSPC:
    case EDQUOT: return Problem::DiskFull;
    case EACCES:
    case EPERM: return Problem::NoPermission;
    case EROFS: return Problem::ReadOnly;
    case EISDIR: return Problem::IsFolder;
    case ENOENT:
    case ENOTDIR: return Problem::NoFolder;
    case EFBIG: return Problem::TooLarge;
    case ENAMETOOLONG: return Problem::NameTooLong;
    case EEXIST: return Problem::Exists;
    default: return Problem::Other;
    }
}

QString Result::reason() const
{
    if (ok())
        return {};
    // The system's words are added just where the problem's own text says too little.
    if (problem == Problem::Other && !systemText.isEmpty())
        return problemText(problem) + QStringLiteral("：") + systemText;
    return problemText(problem);
}

QString Result::describe() const
{
    const QString where = QDir::toNativeSeparators(path);
    if (ok())
        return where;
    return reason() + QStringLiteral("（") + where + QStringLiteral("）");
}

struct Writer::Private {
    QString named;
    QString target;
    Leave leave;
    Result result;
    QString tempPath; // empty while the temporary file has no name (O_TMPFILE)
    // Owned here; -1 when no temporary file is open. The device writes through it and must be
    // reset before it is closed.
    int fd = -1;
    std::unique_ptr<TempDevice> device;

    // Gives the unnamed temporary file a name of its own beside the target.
    int giveName()
    {
        if (!tempPath.isEmpty())
            return 0;
        const QFileInfo info(target);
        // An O_TMPFILE file has no path, but this /proc entry leads to it, and AT_SYMLINK_FOLLOW
        // makes linkat link the file and not the entry.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                      + QStringLiteral(".XXXXXX"));
            // A fresh unique name: made by mkstemp, then taken over by the link.
            const int probe = ::mkstemp(name.data());
            if (probe < 0)
                return errno;
            ::close(probe);
            ::unlink(name.constData());
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                tempPath = QFile::decodeName(name);
                return 0;
            }
            // Another process can take the name between the unlink and the link; then a new one is
            // tried, up to 100 times.
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Puts the finished temporary file at the target; 0 or the errno
    // (EEXIST: a new file's name was taken meanwhile).
    int place(bool mayReplace)
    {
        // A new file needs no temporary name: linking straight to the target fails if the name is
        // taken. Replacing needs one, because a link can't overwrite but a rename can.
        if (tempPath.isEmpty() && !mayReplace) {
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            return ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, encoded(target).constData(), AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        }
        if (const int error = giveName())
            return error;
        const int error = putInPlace(tempPath, target, mayReplace);
        // The temporary name no longer exists, so discard() must not unlink it.
        if (error == 0)
            tempPath.clear();
        return error;
    }

    // Whether the temporary file holds exactly what the target holds.
    bool sameAsTarget(qint64 size)
    {
        QFile old(target);
        if (old.size() != size || !old.open(QIODevice::ReadOnly))
            return false;
        // The extra byte keeps the vector from being empty for a file of size 0.
        std::vector<char> mine(size_t(qMin<qint64>(size, 4 << 20)) + 1);
        for (qint64 at = 0; at < size;) {
            // Reads at an explicit offset, so the descriptor's position doesn't move. It needs a
            // readable descriptor, hence O_RDWR where the file is opened.
            const ssize_t n = ::pread(fd, mine.data(), size_t(qMin<qint64>(size - at, qint64(mine.size()))), at);
            if (n <= 0 || old.read(qint64(n)) != QByteArray::fromRawData(mine.data(), int(n)))
                return false;
            at += n;
        }
        return true;
    }

    bool fail(int error)
    {
        // The first failure is kept, and false is returned so that callers can end with "return
        // d->fail(...)".
        if (result.ok())
            result = failure(error, target);
        discard();
        return false;
    }
    void discard()
    {
        // May run repeatedly, as each member is reset once released. An unnamed file vanishes with
        // its descriptor; a named one has to be unlinked. After a successful commit nothing is
        // left to do.
        if (device)
            device->close();
        device.reset();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!tempPath.isEmpty())
            ::unlink(encoded(tempPath).constData());
        tempPath.clear();
    }
};

Writer::Writer(const QString& path, const Leave& leave) : d(new Private)
{
    d->named = path;
    // Resolved once, so a link redirected during the write doesn't move the target.
    d->target = finalPath(path);
    d->leave = leave;
    d->result = outcome(Status::Written, Problem::None, d->target);
}

Writer::~Writer() { d->discard(); }

bool Writer::open()
{
    d->result = checkLeave(d->named, d->target, d->leave);
    if (!d->result.ok())
        return false;
    const QFileInfo info(d->target);
    // An unnamed file first: a writer killed before its commit leaves nothing.
    d->fd = ::open(encoded(info.absolutePath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // The file system or kernel doesn't offer unnamed files here, so a named one is made instead.
    // Other errors are reported as they are.
    if (d->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray pattern = encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
        d->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (d->fd >= 0)
            d->tempPath = QFile::decodeName(pattern);
    }
    if (d->fd < 0)
        return d->fail(errno);
    // fchmod doesn't apply the umask, so newFileMode has already done so. Done before any content
    // is written.
    if (::fchmod(d->fd, newFileMode(d->result.stamp, d->target)) != 0)
        return d->fail(errno);
    d->device.reset(new TempDevice(d->fd));
    d->device->open(QIODevice::WriteOnly);
    return true;
}

// Null before open(), after a failure and after a commit.
QIODevice* Writer::device() { return d->device.get(); }

const Result& Writer::result() const { return d->result; }

bool Writer::failed() const { return !d->result.ok(); }

bool Writer::appendRange(QFile& source, qint64 offset, qint64 length)
{
    if (!d->device || failed())
        return false;
    if (length <= 0)
        return true;
    // Buffered bytes belong before the range, and the kernel copy below bypasses the buffer.
    if (!d->device->flushBuffer())
        return d->fail(d->device->error());
    const qint64 start = d->device->end();
    loff_t in = offset;
    loff_t out = start;
    qint64 left = length;
    while (left > 0) {
        // Both offsets are passed, so neither file's position moves. With offset 100, 20 bytes
        // already written and length 50, a first copy of 30 leaves in at 130, out at 50 and 20 to
        // go.
        const ssize_t n = ::copy_file_range(source.handle(), &in, d->fd, &out, size_t(qMin(left, WRITE_BEHIND_WINDOW)), 0);
        if (n > 0) {
            left -= n;
            d->device->writeBehind(out);
            continue;
        }
        // The source ended before the requested range did.
        if (n == 0)
            return d->fail(EIO);
        const int error = errno;
        if (error == EINTR)
            continue;
        // Falls back just while nothing has been copied; after a partial copy the same errors are
        // final.
        if (left == length && (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF))
            break; // not possible between these files: copy through memory below
        return d->fail(error);
    }
    if (left == 0) {
        // The copy left the position at the old end, where later writes would overwrite the range.
        if (::lseek(d->fd, start + length, SEEK_SET) < 0)
            return d->fail(errno);
        return d->device->skipTo(start + length) || d->fail(d->device->error());
    }
    if (!source.seek(offset))
        return d->fail(EIO);
    std::vector<char> buffer(size_t(qMin<qint64>(length, 4 << 20)));
    for (left = length; left > 0;) {
        const qint64 n = source.read(buffer.data(), qMin<qint64>(left, qint64(buffer.size())));
        if (n <= 0)
            return d->fail(EIO);
        if (d->device->write(buffer.data(), n) != n)
            return d->fail(d->device->error());
        left -= n;
    }
    return true;
}

Result Writer::commit()
{
    if (!d->device || failed())
        return d->result;
    if (!d->device->flushBuffer()) {
        d->fail(d->device->error());
        return d->result;
    }
    // The data must be on disk before the name points to it, else a crash could leave the target
    // with incomplete content.
    if (::fsync(d->fd) != 0) {
        d->fail(errno);
        return d->result;
    }
    // The leave is looked at again: the file may have changed during a long write.
    const Result now = checkLeave(d->named, d->target, d->leave);
    if (!now.ok()) {
        d->result = now;
        d->discard();
        return d->result;
    }
    // Identical content leaves the target alone, with its inode and modification time.
    if (now.stamp.exists && now.stamp.size == d->device->end() && d->sameAsTarget(now.stamp.size)) {
        d->discard();
        d->result = outcome(Status::Unchanged, Problem::None, d->target);
        d->result.stamp = now.stamp;
        return d->result;
    }
    // With nothing at the target a moment ago, a file that appears before the placing is not
    // overwritten: place() gives EEXIST and the result is Refused.
    const bool mayReplace = d->leave.kind != Leave::Kind::NewFile && now.stamp.exists;
    if (const int error = d->place(mayReplace)) {
        d->result = error == EEXIST ? outcome(Status::Refused, Problem::Exists, d->target) : failure(error, d->target);
        d->discard();
        return d->result;
    }
    d->device.reset();
    ::close(d->fd);
    d->fd = -1;
    syncFolder(QFileInfo(d->target).absolutePath());
    d->result = outcome(Status::Written, Problem::None, d->target);
    // Taken after the placing, so the caller can use it as the expected stamp of its next Document
    // leave.
    d->result.stamp = stampOf(d->target);
    return d->result;
}

Result Writer::commitProduced(const std::function<Produced(const QString& tempPath)>& produce)
{
    if (!d->device || failed())
        return d->result;
    // The producer works by path, so the file needs a name, and our descriptor is closed before it
    // starts.
    if (const int error = d->giveName()) {
        d->fail(error);
        return d->result;
    }
    d->device->close();
    d->device.reset();
    ::close(d->fd);
    d->fd = -1;
    const Produced produced = produce(d->tempPath);
    if (produced.error != 0) {
        // A positive error is an errno; a negative one has no system meaning and relies on the
        // producer's text.
        d->result = produced.error > 0 ? failure(produced.error, d->target)
                                       : outcome(Status::Failed, Problem::Other, d->target, produced.text);
        if (!produced.text.isEmpty())
            d->result.systemText = produced.text;
        d->discard();
        return d->result;
    }
    // Opened anew by name, since the producer may have put another file there in place of ours.
    d->fd = ::open(encoded(d->tempPath).constData(), O_RDWR | O_CLOEXEC);
    if (d->fd < 0) {
        d->fail(errno);
        return d->result;
    }
    struct stat st {};
    ::fstat(d->fd, &st);
    d->device.reset(new TempDevice(d->fd));
    d->device->open(QIODevice::WriteOnly);
    // Counts the produced bytes as written, so that commit() compares the right size.
    d->device->skipTo(st.st_size);
    return commit();
}

Result check(const QString& path, const Leave& leave)
{
    const QString target = finalPath(path);
    Result result = checkLeave(path, target, leave);
    // Nothing was written, so an allowed target reads as Unchanged. The answer holds for this
    // moment, which is why commit() asks again.
    if (result.ok())
        result.status = Status::Unchanged;
    return result;
}

Result write(const QString& path, const QByteArray& bytes, const Leave& leave)
{
    const QString target = finalPath(path);
    const Result allowed = checkLeave(path, target, leave);
    if (!allowed.ok())
        return allowed;
    // Compared before a Writer exists, so saving the same content creates no temporary file.
    if (allowed.stamp.exists && sameContent(target, bytes)) {
        Result result = outcome(Status::Unchanged, Problem::None, target);
        result.stamp = allowed.stamp;
        return result;
    }
    Writer writer(path, leave);
    if (!writer.open())
        return writer.result();
    if (writer.device()->write(bytes) != bytes.size())
        return writer.result().ok() ? failure(EIO, target) : writer.result();
    return writer.commit();
}

Result writeBy(const QString& path, const Leave& leave, const std::function<Produced(const QString& tempPath)>& produce)
{
    Writer writer(path, leave);
    if (!writer.open())
        return writer.result();
    return writer.commitProduced(produce);
}

Result remove(const QString& path, const Leave& leave)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat linkSt {};
    // Nothing there to remove counts as done. lstat looks at the path itself, so a link is removed
    // and not the file it leads to.
    if (::lstat(encoded(absolute).constData(), &linkSt) != 0)
        return outcome(Status::Unchanged, Problem::None, absolute);
    if (S_ISDIR(linkSt.st_mode))
        return outcome(Status::Failed, Problem::IsFolder, absolute);
    switch (leave.kind) {
    case Leave::Kind::NewFile:
        // This leave covers a name nobody holds, and here something does.
        return outcome(Status::Refused, Problem::Exists, absolute);
    case Leave::Kind::Confirmed:
        break;
    case Leave::Kind::Document:
        if (stampOf(absolute) != leave.expected)
            return outcome(Status::Refused, Problem::Changed, absolute);
        break;
    }
    if (::unlink(encoded(absolute).constData()) != 0)
        return failure(errno, absolute);
    syncFolder(QFileInfo(absolute).absolutePath());
    return outcome(Status::Written, Problem::None, absolute);
}

Result rename(const QString& from, const QString& to, const Leave& fromLeave, const Leave& toLeave)
{
    const QString source = QFileInfo(from).absoluteFilePath();
    const QString target = QFileInfo(to).absoluteFilePath();
    struct stat st {};
    // The source is taken as named: a link moves as a link, even a dangling one.
    if (::lstat(encoded(source).constData(), &st) != 0)
        return outcome(Status::Refused, Problem::Gone, source);
    if (fromLeave.kind == Leave::Kind::Document && stampOf(source) != fromLeave.expected)
        return outcome(Status::Refused, Problem::Changed, source);
    if (fromLeave.kind == Leave::Kind::NewFile)
        return outcome(Status::Refused, Problem::Exists, source);
    Result allowed = checkLeave(target, finalPath(target), toLeave);
    // checkLeave reports the file behind a link, but here the name itself is what changes.
    allowed.path = target;
    if (!allowed.ok())
        return allowed;
    const bool mayReplace = toLeave.kind == Leave::Kind::Confirmed && allowed.stamp.exists;
    // Moves within one file system; across two the call gives EXDEV, reported as Problem::Other
    // with the system's text.
    if (const int error = putInPlace(source, target, mayReplace))
        return failure(error, target);
    syncFolder(QFileInfo(target).absolutePath());
    // A move between folders changes both, so both are synced.
    if (QFileInfo(source).absolutePath() != QFileInfo(target).absolutePath())
        syncFolder(QFileInfo(source).absolutePath());
    Result result = outcome(Status::Written, Problem::None, target);
    result.stamp = stampOf(target);
    return result;
}

Result copy(const QString& from, const QString& to, const Leave& leave)
{
    // Opened before the Writer, so an unreadable source creates no temporary file.
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return outcome(Status::Failed, source.exists() ? Problem::NoPermission : Problem::Gone, from,
                       source.errorString());
    Writer writer(to, leave);
    // The size is read once: bytes added to the source later are not copied, and a source that
    // shrinks meanwhile fails with EIO.
    if (!writer.open() || !writer.appendRange(source, 0, source.size()))
        return writer.result();
    return writer.commit();
}

} // namespace userfile

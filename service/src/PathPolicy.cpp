#include "servicecore/PathPolicy.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString procPath(int fd) { return QStringLiteral("/proc/self/fd/%1").arg(fd); }

// Copies everything of `in` to `out`; the system's reason when it fails.
bool copyAll(int in, int out, QString* why)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = systemReason(errno);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer + done, size_t(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                *why = systemReason(errno);
                return false;
            }
            done += written;
        }
    }
}

} // namespace

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept
{
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void OpenedFile::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

QString OpenedFile::reopenPath() const { return procPath(m_fd); }

QString OpenedFile::realPath() const
{
    if (m_fd < 0)
        return QString();
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(procPath(m_fd)).constData(), target, sizeof(target) - 1);
    if (n <= 0)
        return QString();
    const QString path = QFile::decodeName(QByteArray(target, int(n)));
    // A file removed since it was opened is "... (deleted)": no real path.
    return QDir::isAbsolutePath(path) && !path.endsWith(QLatin1String(" (deleted)")) ? path : QString();
}

bool PathPolicy::addRoot(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return false;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    if (!m_roots.contains(canonical))
        m_roots.append(canonical);
    return true;
}

PathPolicy::Verdict PathPolicy::toLocalPath(const QString& pathOrUrl, QString* localPath, QString* why) const
{
    // A NUL would end the name the system sees before the name we checked.
    if (pathOrUrl.contains(QChar(0))) {
        *why = QStringLiteral("NUL in the path");
        return Verdict::Refused;
    }
    QString path = pathOrUrl;
    if (pathOrUrl.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(pathOrUrl);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
            *why = QStringLiteral("not a local file URL");
            return Verdict::Refused;
        }
        path = url.toLocalFile();
        if (path.contains(QChar(0))) {
            *why = QStringLiteral("NUL in the path");
            return Verdict::Refused;
        }
    }
    if (!QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("not an absolute path");
        return Verdict::Refused;
    }
    const QStringList names = path.split(QLatin1Char('/'));
    if (names.contains(QStringLiteral(".."))) {
        *why = QStringLiteral("\"..\" in the path");
        return Verdict::Refused;
    }
    // What the file system cannot take is the client's mistake, told as
    // such, not a failure found when the file is opened or renamed: a name
    // too long first (it is the one to shorten), else a path too long.
    for (const QString& name : names) {
        const int bytes = QFile::encodeName(name).size();
        if (bytes > NAME_MAX) {
            *why = QStringLiteral("the name \"%1…\" has %2 bytes, more than %3").arg(name.left(32)).arg(bytes).arg(NAME_MAX);
            return Verdict::NameTooLong;
        }
    }
    const int bytes = QFile::encodeName(path).size();
    if (bytes >= PATH_MAX) {
        *why = QStringLiteral("the path has %1 bytes, more than %2").arg(bytes).arg(PATH_MAX - 1);
        return Verdict::PathTooLong;
    }
    *localPath = path;
    return Verdict::Opened;
}

bool PathPolicy::insideRoot(const QString& canonicalPath) const
{
    for (const QString& root : m_roots) {
        if (ServiceFolder::isInside(canonicalPath, root))
            return true;
    }
    return false;
}

bool PathPolicy::missingInsideRoot(const QString& folder) const
{
    // The nearest entry that exists on the way up decides: a folder inside
    // an allowed folder (a link there is looked at where it leads, and one
    // that leads nowhere is refused).
    QString existing = folder;
    struct stat entry;
    while (::lstat(QFile::encodeName(existing).constData(), &entry) != 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            return false;
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return !canonical.isEmpty() && QFileInfo(canonical).isDir() && insideRoot(canonical);
}

PathPolicy::Verdict PathPolicy::openFolder(const QString& pathOrUrl, OpenedFile& folder, QString* localPath,
                                           QString* folderPath, QString* name, QString* why) const
{
    const Verdict path = toLocalPath(pathOrUrl, localPath, why);
    if (path != Verdict::Opened)
        return path;
    const int slash = localPath->lastIndexOf(QLatin1Char('/'));
    *name = localPath->mid(slash + 1);
    if (name->isEmpty() || *name == QLatin1String(".")) {
        *why = QStringLiteral("no file name");
        return Verdict::Refused;
    }
    const QString folderName = slash == 0 ? QStringLiteral("/") : localPath->left(slash);
    folder.reset(::open(QFile::encodeName(folderName).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        const int error = errno;
        *why = QStringLiteral("its folder cannot be opened (%1)").arg(systemReason(error));
        return error == ENOENT && missingInsideRoot(folderName) ? Verdict::Missing : Verdict::Refused;
    }
    *folderPath = folder.realPath();
    if (folderPath->isEmpty() || !insideRoot(*folderPath)) {
        *why = QStringLiteral("its folder is not inside an allowed folder");
        return Verdict::Refused;
    }
    return Verdict::Opened;
}

PathPolicy::Verdict PathPolicy::openRead(const QString& pathOrUrl, OpenedFile& file, QString* localPath,
                                         QString* why) const
{
    OpenedFile folder;
    QString folderPath, name;
    const Verdict folderVerdict = openFolder(pathOrUrl, folder, localPath, &folderPath, &name, why);
    if (folderVerdict != Verdict::Opened)
        return folderVerdict;
    // No link is followed at the name, and a FIFO or device opens without
    // waiting for a writer (and is refused below).
    file.reset(::openat(folder.fd(), QFile::encodeName(name).constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        const int error = errno;
        if (error == ENOENT)
            return Verdict::Missing;
        *why = error == ELOOP ? QStringLiteral("a link stands there") : systemReason(error);
        return Verdict::Refused;
    }
    struct stat opened;
    if (::fstat(file.fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        file.reset();
        *why = QStringLiteral("not a regular file");
        return Verdict::Refused;
    }
    const QString real = file.realPath();
    if (real.isEmpty() || !insideRoot(real)) {
        file.reset();
        *why = QStringLiteral("outside the allowed folders");
        return Verdict::Refused;
    }
    ::fcntl(file.fd(), F_SETFL, ::fcntl(file.fd(), F_GETFL) & ~O_NONBLOCK);
    return Verdict::Opened;
}

PathPolicy::Verdict PathPolicy::openWrite(const QString& pathOrUrl, bool replace, TWriteTarget& target,
                                          QString* why) const
{
    QString localPath;
    const Verdict opened = openFolder(pathOrUrl, target.folder, &localPath, &target.folderPath, &target.name, why);
    if (opened != Verdict::Opened)
        return opened;
    struct stat existing;
    if (::fstatat(target.folder.fd(), QFile::encodeName(target.name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            *why = QStringLiteral("a link or something else than a file stands there");
            return Verdict::Refused;
        }
        if (!replace) {
            *why = QStringLiteral("a file stands there");
            return Verdict::Exists;
        }
    }
    return Verdict::Opened;
}

namespace {

// Whether the entry at `name` in `folder` is the file `file` (same inode).
bool isSameFile(int folder, const QByteArray& name, const struct stat& file)
{
    struct stat entry;
    return ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_dev == file.st_dev
           && entry.st_ino == file.st_ino;
}

// Puts the written temporary file at the name. A regular file there is
// replaced with `replace` (else left as it is: Exists); anything else (a
// link, FIFO or folder, also one put there a moment ago) is left as it is:
// the rename never replaces, and what stands
// at the name is first swapped with the temporary file, looked at, and
// swapped back unless it is a regular file. The temporary file is gone
// afterwards (in place, or removed) unless another program swapped it away.
WriteOutcome putInPlace(int folder, const QByteArray& temporary, const QByteArray& name, const struct stat& written,
                        bool replace, QString* why)
{
    // A name that vanishes between the two renames is tried again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
            return WriteOutcome::Written;
        if (errno != EEXIST)
            break;
        struct stat there;
        if (!replace && ::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode)) {
            // A file the caller may not replace, put there since the check.
            if (isSameFile(folder, temporary, written))
                ::unlinkat(folder, temporary.constData(), 0);
            *why = QStringLiteral("a file stands there");
            return WriteOutcome::Exists;
        }
        if (::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT)
                continue;
            break;
        }
        struct stat taken;
        const bool file = ::fstatat(folder, temporary.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(taken.st_mode);
        if (file && replace) {
            ::unlinkat(folder, temporary.constData(), 0); // the old file, replaced
            return WriteOutcome::Written;
        }
        // Put back what was there; the client's (or another program's)
        // doing, not a failure of the service.
        if (::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0
            && isSameFile(folder, temporary, written))
            ::unlinkat(folder, temporary.constData(), 0);
        if (file) {
            *why = QStringLiteral("a file stands there");
            return WriteOutcome::Exists;
        }
        *why = QStringLiteral("a link or something else than a file stands there");
        return WriteOutcome::Refused;
    }
    *why = systemReason(errno);
    if (isSameFile(folder, temporary, written))
        ::unlinkat(folder, temporary.constData(), 0);
    return WriteOutcome::Failed;
}

} // namespace

WriteOutcome writeThroughTemporary(const QString& source, const TWriteTarget& target, bool replace, QString* why)
{
    OpenedFile in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.isOpen()) {
        *why = systemReason(errno);
        return WriteOutcome::Failed;
    }
    const int folder = target.folder.fd();
    // A name of its own length, whatever the target's: a target name of up
    // to the file system's limit must not make the temporary name too long.
    const QByteArray temporary =
        QFile::encodeName(QStringLiteral(".kelta-%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128)));
    OpenedFile out(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.isOpen()) {
        *why = systemReason(errno);
        return WriteOutcome::Failed;
    }
    struct stat written;
    QString reason;
    if (!copyAll(in.fd(), out.fd(), &reason) || ::fsync(out.fd()) != 0 || ::fstat(out.fd(), &written) != 0) {
        *why = reason.isEmpty() ? systemReason(errno) : reason;
        ::unlinkat(folder, temporary.constData(), 0);
        return WriteOutcome::Failed;
    }
    const WriteOutcome outcome = putInPlace(folder, temporary, QFile::encodeName(target.name), written, replace, why);
    if (outcome == WriteOutcome::Written)
        ::fsync(folder);
    return outcome;
}

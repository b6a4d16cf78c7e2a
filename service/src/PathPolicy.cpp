#include "servicecore/PathPolicy.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <climits>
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
    // such, not a failure found when the file is opened or renamed.
    if (QFile::encodeName(path).size() >= PATH_MAX) {
        *why = QStringLiteral("the path is longer than %1 bytes").arg(PATH_MAX - 1);
        return Verdict::NameTooLong;
    }
    for (const QString& name : names) {
        if (QFile::encodeName(name).size() > NAME_MAX) {
            *why = QStringLiteral("a name is longer than %1 bytes").arg(NAME_MAX);
            return Verdict::NameTooLong;
        }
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
        *why = QStringLiteral("its folder cannot be opened (%1)").arg(systemReason(errno));
        return Verdict::Refused;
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

PathPolicy::Verdict PathPolicy::openWrite(const QString& pathOrUrl, TWriteTarget& target, QString* why) const
{
    QString localPath;
    const Verdict opened = openFolder(pathOrUrl, target.folder, &localPath, &target.folderPath, &target.name, why);
    if (opened != Verdict::Opened)
        return opened;
    struct stat existing;
    if (::fstatat(target.folder.fd(), QFile::encodeName(target.name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(existing.st_mode)) {
        *why = QStringLiteral("a link or something else than a file stands there");
        return Verdict::Refused;
    }
    return Verdict::Opened;
}

WriteOutcome writeThroughTemporary(const QString& source, const TWriteTarget& target, QString* why)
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
    const QByteArray name = QFile::encodeName(target.name);
    WriteOutcome outcome = copyAll(in.fd(), out.fd(), why) ? WriteOutcome::Written : WriteOutcome::Failed;
    if (outcome == WriteOutcome::Written && ::fsync(out.fd()) != 0) {
        *why = systemReason(errno);
        outcome = WriteOutcome::Failed;
    }
    // What was put at the name since it was checked is left alone: the
    // client's (or another program's) doing, not a failure of the service.
    struct stat existing;
    if (outcome == WriteOutcome::Written && ::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(existing.st_mode)) {
        *why = QStringLiteral("a link or something else than a file stands there");
        outcome = WriteOutcome::Refused;
    }
    if (outcome == WriteOutcome::Written && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        const int error = errno;
        *why = systemReason(error);
        // A folder put there after the look above.
        outcome = error == EISDIR || error == ENOTEMPTY || error == EEXIST ? WriteOutcome::Refused : WriteOutcome::Failed;
    }
    if (outcome != WriteOutcome::Written) {
        ::unlinkat(folder, temporary.constData(), 0);
        return outcome;
    }
    ::fsync(folder);
    return WriteOutcome::Written;
}

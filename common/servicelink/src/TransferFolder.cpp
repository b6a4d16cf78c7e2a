/*
 * Manages the folders through which a service hands over reply files. Each service instance makes
 * its own folder under a common root and holds a lock on it through an open descriptor;
 * removeStale takes a folder it can lock as left behind and deletes it. File names are generated
 * and recognised by matching pairs of functions, and resolveReplyFile accepts a file URI only when
 * it names such a reply directly inside the given folder.
 */
#include "servicelink/TransferFolder.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lower-case only, matching the text QUuid produces for the names generated below.
const QString UUID_PATTERN = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// An instance folder's name; with a leading dot while it is being made.
const QRegularExpression& instancePattern()
{
    // The optional dot lets removeStale also find a folder whose maker ended before the rename.
    static const QRegularExpression pattern(QStringLiteral("^\\.?svc_\\d+_%1$").arg(UUID_PATTERN));
    return pattern;
}

// The folder opened (not through a link) and locked; -1 when it cannot be
// opened or another process holds it.
int openLocked(const QString& folder)
{
    // O_CLOEXEC matters for the lock: a program started by the service would otherwise inherit the
    // descriptor and could keep the folder locked after the service has ended.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // LOCK_NB returns at once when the folder is held, so removeStale does not wait on a running
    // service.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isRealFolder(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

namespace TransferFolder {

QString instanceName(qint64 pid)
{
    return QStringLiteral("svc_%1_%2").arg(pid).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Returns the descriptor that holds the lock, or -1 with *error set. The caller must keep it open
// as long as the folder is in use, since closing it lets removeStale in another process delete the
// folder.
int createInstance(const QString& root, qint64 pid, QString* folder, QString* error)
{
    const QString name = instanceName(pid);
    // Made and locked under a hidden name first, so that no other service
    // finds it unlocked, then renamed into place.
    const QString making = root + QStringLiteral("/.") + name;
    const QString made = root + QLatin1Char('/') + name;
    if (::mkdir(QFile::encodeName(making).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(making, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    const int fd = openLocked(making);
    // The lock belongs to the open folder and not to its name, so it survives the rename.
    if (fd < 0 || ::rename(QFile::encodeName(making).constData(), QFile::encodeName(made).constData()) != 0) {
        *error = QStringLiteral("cannot lock or name %1: %2").arg(making, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        ::rmdir(QFile::encodeName(making).constData());
        return -1;
    }
    *folder = made;
    return fd;
}

int removeStale(const QString& root)
{
    int removed = 0;
    // Hidden is needed to list the folders that still carry the leading dot.
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString folder = root + QLatin1Char('/') + name;
        if (!instancePattern().match(name).hasMatch() || !isRealFolder(folder))
            continue;
        // A running service holds its folder locked; the lock goes with the
        // process, also before a dead one is reaped and whatever process
        // has its number now.
        const int lock = openLocked(folder);
        if (lock < 0)
            continue;
        // Whatever the dead service left (reply files, a half-written
        // export) goes with its folder; links inside are removed, never
        // followed.
        if (QDir(folder).removeRecursively())
            ++removed;
        ::close(lock);
    }
    return removed;
}

// Deletes only regular files named like replies or kept files; other entries stay.
void removeReplies(const QString& folder)
{
    if (folder.isEmpty() || !isRealFolder(folder))
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString file = folder + QLatin1Char('/') + name;
        if ((isReplyFileName(name) || isKeptFileName(name)) && isRegularFile(file))
            QFile::remove(file);
    }
}

void removeInstance(const QString& folder)
{
    if (folder.isEmpty() || !isRealFolder(folder))
        return;
    removeReplies(folder);
    // A folder that still holds something else is left standing, unlike in removeWholeInstance.
    QDir().rmdir(folder); // only when empty
}

void removeWholeInstance(const QString& folder)
{
    // The name test guards the recursive delete: a path such as "/home/user" does not match the
    // instance pattern and is left alone.
    if (folder.isEmpty() || !isRealFolder(folder) || !instancePattern().match(QFileInfo(folder).fileName()).hasMatch())
        return;
    QDir(folder).removeRecursively();
}

QString newReplyFileName()
{
    return QStringLiteral("resp_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool isReplyFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^resp_%1\\.json$").arg(UUID_PATTERN));
    return pattern.match(name).hasMatch();
}

QString newKeptFileName()
{
    return QStringLiteral("kept_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool isKeptFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^kept_%1\\.json$").arg(UUID_PATTERN));
    return pattern.match(name).hasMatch();
}

// On success *localPath is built from the canonical folder and the checked file name, not copied
// from the URI. Each refusal gives the same text.
bool resolveReplyFile(const QString& fileUri, const QString& transferFolder, QString* localPath, QString* error)
{
    const QUrl url(fileUri);
    const QString path = url.isLocalFile() && url.host().isEmpty() ? url.toLocalFile() : QString();
    const QString refused = QStringLiteral("reply file 不在本服务的传输文件夹内，拒绝读取: %1").arg(fileUri);
    // The canonical path is empty for a folder that does not exist, which the next test refuses.
    const QString folder = transferFolder.isEmpty() ? QString() : QFileInfo(transferFolder).canonicalFilePath();
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path)) {
        *error = refused;
        return false;
    }
    const QFileInfo file(path);
    // The parent is compared with its links resolved, the cleanPath test refuses spellings with
    // ".." or doubled slashes, and isRegularFile refuses a link as the last part.
    if (!isReplyFileName(file.fileName()) || file.absoluteDir().canonicalPath() != folder ||
        QDir::cleanPath(path) != path || !isRegularFile(path)) {
        *error = refused;
        return false;
    }
    *localPath = folder + QLatin1Char('/') + file.fileName();
    return true;
}

} // namespace TransferFolder

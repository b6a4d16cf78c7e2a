/*
 * Chooses the per-user folder of the service, creates it with owner-only access and names the
 * files and subfolders in it. ensure combines path and ensurePrivate, while isPrivateFile applies
 * similar checks to a single file before it is read. The checks use lstat, so a link is judged as
 * a link and not by what it points to.
 */
#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

namespace ServiceFolder {

QString path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is ignored, since it would depend on the working directory.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime) + QStringLiteral("/KeltaStudio");
    // The temporary folder is shared between users, so the user id keeps the names apart: uid 1000
    // gives a name ending in "-1000".
    return QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/KeltaStudio-%1").arg(geteuid());
}

QString ensure(QString* error)
{
    const QString folder = path();
    return ensurePrivate(folder, error) ? folder : QString();
}

bool ensurePrivate(const QString& folder, QString* error)
{
    const QByteArray native = QFile::encodeName(folder);
    // Only the last level is created, so the parent must exist. An entry that already stands there
    // goes on to the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(folder, systemError());
        return false;
    }
    struct stat info;
    if (::lstat(native.constData(), &info) != 0) {
        *error = QStringLiteral("cannot inspect %1: %2").arg(folder, systemError());
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1 is not a folder (a link or a file stands there)").arg(folder);
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = QStringLiteral("%1 belongs to another user (uid %2)").arg(folder).arg(info.st_uid);
        return false;
    }
    // Reached only for a folder of our own, so an existing one with mode 0755 is narrowed to 0700
    // instead of refused.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot restrict %1 to its owner: %2").arg(folder, systemError());
        return false;
    }
    return true;
}

bool isPrivateFile(const QString& file, QString* error)
{
    struct stat info;
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0) {
        *error = QStringLiteral("cannot inspect %1: %2").arg(file, systemError());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file").arg(file);
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = QStringLiteral("%1 belongs to another user (uid %2)").arg(file).arg(info.st_uid);
        return false;
    }
    // The mask keeps the group and other bits: 0600 gives 0 and passes, 0640 gives 040 and is
    // refused.
    if ((info.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 is open to other users (mode %2)").arg(file).arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

QString logFilePath(const QString& serviceFolder) { return serviceFolder + QStringLiteral("/analysis_service.log"); }
QString crashFolder(const QString& serviceFolder) { return serviceFolder + QStringLiteral("/crash"); }
QString transferRoot(const QString& serviceFolder) { return serviceFolder + QStringLiteral("/transfer"); }
QString defaultHandshakePath(const QString& serviceFolder)
{
    return serviceFolder + QStringLiteral("/analysis_service_handshake.json");
}

// Compares text only and resolves neither links nor "..", so both paths should be absolute and
// cleaned beforehand.
bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (path == folder)
        return true;
    // The closing slash keeps "/a/transfer2" from counting as inside "/a/transfer".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace ServiceFolder

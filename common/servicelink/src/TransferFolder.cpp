#include "servicelink/TransferFolder.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression& instancePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^svc_(\\d+)_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern;
}

bool processGone(qint64 pid)
{
    if (pid <= 0 || pid == qint64(::getpid()))
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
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

int removeStale(const QString& root)
{
    int removed = 0;
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = instancePattern().match(name);
        const QString folder = root + QLatin1Char('/') + name;
        if (!match.hasMatch() || !isRealFolder(folder) || !processGone(match.captured(1).toLongLong()))
            continue;
        // Whatever the dead service left (reply files, a half-written
        // export) goes with its folder; links inside are removed, never
        // followed.
        if (QDir(folder).removeRecursively())
            ++removed;
    }
    return removed;
}

void removeInstance(const QString& folder)
{
    if (folder.isEmpty() || !isRealFolder(folder))
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString file = folder + QLatin1Char('/') + name;
        if (isReplyFileName(name) && isRegularFile(file))
            QFile::remove(file);
    }
    QDir().rmdir(folder); // only when empty
}

QString newReplyFileName()
{
    return QStringLiteral("resp_%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool isReplyFileName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^resp_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.json$"));
    return pattern.match(name).hasMatch();
}

bool resolveReplyFile(const QString& fileUri, const QString& transferFolder, QString* localPath, QString* error)
{
    const QUrl url(fileUri);
    const QString path = url.isLocalFile() && url.host().isEmpty() ? url.toLocalFile() : QString();
    const QString refused = QStringLiteral("reply file 不在本服务的传输文件夹内，拒绝读取: %1").arg(fileUri);
    const QString folder = transferFolder.isEmpty() ? QString() : QFileInfo(transferFolder).canonicalFilePath();
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path)) {
        *error = refused;
        return false;
    }
    const QFileInfo file(path);
    if (!isReplyFileName(file.fileName()) || file.absoluteDir().canonicalPath() != folder ||
        QDir::cleanPath(path) != path || !isRegularFile(path)) {
        *error = refused;
        return false;
    }
    *localPath = folder + QLatin1Char('/') + file.fileName();
    return true;
}

} // namespace TransferFolder

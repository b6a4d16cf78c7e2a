#include "servicecore/PathPolicy.h"

#include "servicelink/ServiceFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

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

bool PathPolicy::toLocalPath(const QString& pathOrUrl, QString* localPath, QString* why) const
{
    QString path = pathOrUrl;
    if (pathOrUrl.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(pathOrUrl);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
            *why = QStringLiteral("not a local file URL");
            return false;
        }
        path = url.toLocalFile();
    }
    if (!QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("not an absolute path");
        return false;
    }
    if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        *why = QStringLiteral("\"..\" in the path");
        return false;
    }
    *localPath = path;
    return true;
}

bool PathPolicy::insideRoot(const QString& canonicalPath) const
{
    for (const QString& root : m_roots) {
        if (ServiceFolder::isInside(canonicalPath, root))
            return true;
    }
    return false;
}

bool PathPolicy::checkRead(const QString& pathOrUrl, QString* localPath, QString* why) const
{
    QString path;
    if (!toLocalPath(pathOrUrl, &path, why))
        return false;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) {
        // A file that does not exist is only refused when its folder lies
        // outside: inside, loading it fails like any missing file.
        const QString folder = info.absoluteDir().canonicalPath();
        if (!folder.isEmpty() && insideRoot(folder) && !info.exists() && !info.isSymLink()) {
            *localPath = path;
            return true;
        }
        *why = QStringLiteral("not a readable file inside an allowed folder");
        return false;
    }
    if (!insideRoot(canonical)) {
        *why = QStringLiteral("outside the allowed folders");
        return false;
    }
    *localPath = path;
    return true;
}

bool PathPolicy::checkWrite(const QString& pathOrUrl, QString* localPath, QString* why) const
{
    QString path;
    if (!toLocalPath(pathOrUrl, &path, why))
        return false;
    const QFileInfo info(path);
    const QString folder = info.absoluteDir().canonicalPath();
    if (folder.isEmpty() || info.fileName().isEmpty() || !insideRoot(folder)) {
        *why = QStringLiteral("its folder is not inside an allowed folder");
        return false;
    }
    struct stat target;
    if (::lstat(QFile::encodeName(path).constData(), &target) == 0 && !S_ISREG(target.st_mode)) {
        *why = QStringLiteral("a link or something else than a file stands there");
        return false;
    }
    *localPath = folder + QLatin1Char('/') + info.fileName();
    return true;
}

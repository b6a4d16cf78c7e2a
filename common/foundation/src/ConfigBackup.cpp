#include "foundation/ConfigBackup.h"

#include "foundation/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kTag = QStringLiteral("[ConfigBackup] ");

// Hands the file's content to the disk before it is renamed into place, so
// that a power cut after the rename cannot leave an empty document behind.
bool syncToDisk(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

// Makes the renames in a folder durable (its entries reach the disk).
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts `from` in the place of `to` in one step (rename(2) replaces): at every
// moment `to` names either its old or its new complete content.
bool replaceFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

// Writes `content` to `path` and hands it to the disk; a partial file is
// removed again.
bool writeComplete(const QString& path, const QByteArray& content)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = out.write(content) == content.size() && syncToDisk(out);
    out.close();
    if (ok && out.error() == QFileDevice::NoError)
        return true;
    QFile::remove(path);
    return false;
}

// Copies `from` over `to` through "<to>.tmp": `to` keeps its old content until
// the complete copy takes its place.
bool copyReplacing(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return false;
    const QString temp = to + QStringLiteral(".tmp");
    if (!writeComplete(temp, content))
        return false;
    if (replaceFile(temp, to))
        return true;
    QFile::remove(temp);
    return false;
}
}

QString ConfigBackup::backupDir(const QString& filePath)
{
    return QFileInfo(filePath).absolutePath() + QStringLiteral("/.backup");
}

QString ConfigBackup::bakFilePath(const QString& filePath)
{
    return backupDir(filePath) + QLatin1Char('/') + QFileInfo(filePath).fileName() + QStringLiteral(".bak");
}

bool ConfigBackup::validateJsonFile(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray content = file.readAll();
    file.close();
    if (content.isEmpty())
        return false;
    QJsonParseError error{};
    QJsonDocument::fromJson(content, &error);
    return error.error == QJsonParseError::NoError;
}

bool ConfigBackup::safeWriteJson(const QString& filePath, const QJsonDocument& document)
{
    if (filePath.isEmpty()) {
        logError(kTag + QStringLiteral("safeWriteJson: filePath is empty"));
        return false;
    }

    const QDir dir = QFileInfo(filePath).absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        logError(kTag + QStringLiteral("Failed to create directory: %1").arg(dir.absolutePath()));
        return false;
    }

    const QString tempPath = filePath + QStringLiteral(".tmp");
    {
        QFile temp(tempPath);
        if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            logError(kTag + QStringLiteral("Failed to open temp file for writing: %1").arg(tempPath));
            return false;
        }
        const QByteArray text = document.toJson(QJsonDocument::Indented);
        const qint64 written = temp.write(text);
        // A full disk often shows only when the buffered bytes are flushed.
        const bool synced = syncToDisk(temp);
        temp.close();
        const bool closedCleanly = temp.error() == QFileDevice::NoError;
        if (written != text.size() || !synced || !closedCleanly) {
            logError(kTag + QStringLiteral("Incomplete write to temp file: %1 (expected %2, wrote %3)")
                                .arg(tempPath)
                                .arg(text.size())
                                .arg(synced && closedCleanly ? written : -1));
            QFile::remove(tempPath);
            return false;
        }
    }

    if (!validateJsonFile(tempPath)) {
        logError(kTag + QStringLiteral("Temp file validation failed: %1").arg(tempPath));
        QFile::remove(tempPath);
        return false;
    }

    // Without a fresh backup the write does not go on: a document that is
    // damaged later could only come back as an older version, or not at all.
    if (QFileInfo::exists(filePath) && !createPreWriteBackup(filePath)) {
        logError(kTag + QStringLiteral("Pre-write backup failed for: %1, the file is kept unchanged").arg(filePath));
        QFile::remove(tempPath);
        return false;
    }

    // The new document takes the old one's place in one step; the old file
    // is never removed before.
    if (replaceFile(tempPath, filePath))
        return true;

    logError(kTag + QStringLiteral("Failed to rename temp file to target: %1 -> %2").arg(tempPath, filePath));
    QFile::remove(tempPath);
    return false;
}

bool ConfigBackup::createPreWriteBackup(const QString& filePath)
{
    if (!QFileInfo::exists(filePath))
        return true;

    const QString dirPath = backupDir(filePath);
    if (!QDir(dirPath).exists() && !QDir().mkpath(dirPath)) {
        logError(kTag + QStringLiteral("Failed to create backup directory: %1").arg(dirPath));
        return false;
    }

    // The previous ".bak" copy stays until the new one is complete.
    const QString bak = bakFilePath(filePath);
    if (!copyReplacing(filePath, bak)) {
        logError(kTag + QStringLiteral("Failed to create .bak backup: %1 -> %2").arg(filePath, bak));
        return false;
    }

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
    const QString base = dirPath + QLatin1Char('/') + QFileInfo(filePath).fileName() + QLatin1Char('.') + stamp;
    QString stamped = base;
    for (int n = 1; QFileInfo::exists(stamped); ++n)
        stamped = base + QStringLiteral("_%1").arg(n);
    if (!QFile::copy(filePath, stamped))
        logWarning(kTag + QStringLiteral("Failed to create timestamped backup: %1").arg(stamped));

    cleanupOldBackups(filePath, KEPT_TIMESTAMPED_BACKUPS);
    return true;
}

void ConfigBackup::cleanupOldBackups(const QString& filePath, int keep)
{
    const QDir dir(backupDir(filePath));
    if (!dir.exists())
        return;
    const QString name = QFileInfo(filePath).fileName();
    // Wildcard characters in the document's own name must match literally.
    QString pattern = name;
    pattern.replace(QLatin1Char('['), QStringLiteral("[[]"))
        .replace(QLatin1Char('*'), QStringLiteral("[*]"))
        .replace(QLatin1Char('?'), QStringLiteral("[?]"));
    const QFileInfoList entries = dir.entryInfoList({pattern + QStringLiteral(".*")}, QDir::Files, QDir::Time);

    QFileInfoList stamped;
    for (const QFileInfo& info : entries) {
        const QString suffix = info.fileName().mid(name.size() + 1);
        if (suffix == QLatin1String("bak") || suffix == QLatin1String("tmp"))
            continue;
        if (suffix.size() <= 14 || suffix.at(8) != QLatin1Char('_'))
            continue;
        stamped << info;
    }
    while (stamped.size() > keep) {
        const QFileInfo oldest = stamped.takeLast();
        QFile::remove(oldest.absoluteFilePath());
        logDebug(kTag + QStringLiteral("Removed old backup: %1").arg(oldest.absoluteFilePath()));
    }
}

bool ConfigBackup::checkAndRepair(const QString& filePath)
{
    if (filePath.isEmpty())
        return false;
    if (QFileInfo::exists(filePath) && validateJsonFile(filePath))
        return true;

    // A complete temporary file is the newest content: a write that ended
    // before it took the document's place.
    const QString temp = filePath + QStringLiteral(".tmp");
    if (QFileInfo::exists(temp) && validateJsonFile(temp) && replaceFile(temp, filePath)) {
        logWarning(kTag + QStringLiteral("Config file restored from unfinished write: %1").arg(temp));
        return true;
    }

    const QString bak = bakFilePath(filePath);
    if (!QFileInfo::exists(bak)) {
        logWarning(kTag + QStringLiteral("Config file damaged and no backup available: %1").arg(filePath));
        return false;
    }
    if (!validateJsonFile(bak)) {
        logWarning(kTag + QStringLiteral("Config file and backup both damaged: %1").arg(filePath));
        return false;
    }
    if (copyReplacing(bak, filePath)) {
        logWarning(kTag + QStringLiteral("Config file restored from backup: %1").arg(bak));
        return true;
    }
    logError(kTag + QStringLiteral("Failed to restore from backup: %1 -> %2").arg(bak, filePath));
    return false;
}

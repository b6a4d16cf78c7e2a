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

namespace {

QString parseErrorText(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject: return QStringLiteral("对象没有结束（缺少 \"}\" 或 \",\"）");
    case QJsonParseError::MissingNameSeparator: return QStringLiteral("缺少 \":\"");
    case QJsonParseError::UnterminatedArray: return QStringLiteral("数组没有结束（缺少 \"]\" 或 \",\"）");
    case QJsonParseError::MissingValueSeparator: return QStringLiteral("缺少 \",\"");
    case QJsonParseError::IllegalValue: return QStringLiteral("无法识别的值");
    case QJsonParseError::TerminationByNumber: return QStringLiteral("文件在数字处意外结束");
    case QJsonParseError::IllegalNumber: return QStringLiteral("无效的数字");
    case QJsonParseError::IllegalEscapeSequence: return QStringLiteral("无效的转义序列");
    case QJsonParseError::IllegalUTF8String: return QStringLiteral("无效的 UTF-8 字符");
    case QJsonParseError::UnterminatedString: return QStringLiteral("字符串没有结束（缺少 \"）");
    case QJsonParseError::MissingObject: return QStringLiteral("逗号后缺少内容（多余的 \",\"）");
    case QJsonParseError::DeepNesting: return QStringLiteral("嵌套层次过深");
    case QJsonParseError::DocumentTooLarge: return QStringLiteral("文件过大");
    case QJsonParseError::GarbageAtEnd: return QStringLiteral("文档结束后还有多余内容");
    default: return QStringLiteral("格式错误");
    }
}

// The document's text, or an empty array when it cannot be read.
QByteArray contentOf(const QString& path, bool* readable)
{
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly);
    return *readable ? file.readAll() : QByteArray();
}

QString mistakeOf(const QString& path)
{
    bool readable = false;
    const QByteArray content = contentOf(path, &readable);
    if (!readable)
        return QStringLiteral("文件无法读取");
    const QString mistake = ConfigBackup::jsonMistake(content);
    return mistake.isEmpty() ? QStringLiteral("文件无法读取") : mistake;
}

// Keeps the damaged document beside it before anything takes its place.
bool keepAside(const QString& filePath, ConfigBackup::RepairReport* report)
{
    if (QFileInfo(filePath).size() == 0)
        return true; // nothing of the user's to keep
    const QString aside = ConfigBackup::keptAsidePath(filePath);
    bool readable = false;
    const QByteArray content = contentOf(filePath, &readable);
    if (!readable || !writeComplete(aside, content)) {
        logError(kTag + QStringLiteral("Could not keep the damaged file aside, leaving it in place: %1 -> %2")
                            .arg(filePath, aside));
        return false;
    }
    report->keptAs = aside;
    return true;
}

} // namespace

QString ConfigBackup::jsonMistake(const QByteArray& content)
{
    if (content.trimmed().isEmpty())
        return QStringLiteral("文件为空");
    QJsonParseError error{};
    QJsonDocument::fromJson(content, &error);
    if (error.error == QJsonParseError::NoError)
        return QString();
    // The parser reports the place just past the character it stopped at.
    const QByteArray before = content.left(qBound(0, error.offset - 1, content.size()));
    const int lineStart = before.lastIndexOf('\n') + 1;
    const int line = before.count('\n') + 1;
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("第 %1 行，第 %2 列：%3").arg(line).arg(column).arg(parseErrorText(error.error));
}

QString ConfigBackup::keptAsidePath(const QString& filePath)
{
    const QString base = QFileInfo(filePath).absoluteFilePath() + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = base;
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = base + QStringLiteral("-%1").arg(n);
    return path;
}

QString ConfigBackup::describeRepair(const QString& what, const QString& filePath, const RepairReport& report)
{
    if (!report.foundDamaged())
        return QString();
    const QString head = QStringLiteral("%1有错误：\n%2\n%3").arg(what, QDir::toNativeSeparators(filePath), report.mistake);
    switch (report.repair) {
    case Repair::FromBackup:
    case Repair::FromUnfinishedWrite: {
        QString text = head
                       + QStringLiteral("\n\n已改为加载备份：%1（%2）")
                             .arg(QDir::toNativeSeparators(report.loadedFrom),
                                  report.loadedTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        if (!report.keptAs.isEmpty())
            text += QStringLiteral("\n您的文件已原样保留为：%1").arg(QDir::toNativeSeparators(report.keptAs));
        return text;
    }
    default:
        return head + QStringLiteral("\n\n没有可用的备份。文件保持原样，不会被覆盖；请修正后重新打开。");
    }
}

bool ConfigBackup::checkAndRepair(const QString& filePath, RepairReport* report)
{
    RepairReport own;
    RepairReport& out = report ? *report : own;
    out = RepairReport();
    if (filePath.isEmpty())
        return false;
    const bool exists = QFileInfo::exists(filePath);
    if (exists && validateJsonFile(filePath))
        return true;
    if (exists)
        out.mistake = mistakeOf(filePath);

    // A complete temporary file is the newest content: a write that ended
    // before it took the document's place.
    const QString temp = filePath + QStringLiteral(".tmp");
    if (QFileInfo::exists(temp) && validateJsonFile(temp)) {
        if (exists && !keepAside(filePath, &out)) {
            out.repair = Repair::Failed;
            return false;
        }
        const QDateTime written = QFileInfo(temp).lastModified();
        if (replaceFile(temp, filePath)) {
            out.repair = Repair::FromUnfinishedWrite;
            out.loadedFrom = temp;
            out.loadedTime = written;
            logWarning(kTag + QStringLiteral("Config file restored from unfinished write: %1").arg(temp));
            if (exists)
                logWarning(kTag + QStringLiteral("Damaged file %1 (%2) kept as: %3").arg(filePath, out.mistake, out.keptAs));
            return true;
        }
    }

    if (exists)
        logWarning(kTag + QStringLiteral("Config file damaged: %1 (%2)").arg(filePath, out.mistake));
    const QString bak = bakFilePath(filePath);
    if (!QFileInfo::exists(bak)) {
        out.repair = exists ? Repair::NoBackup : Repair::Missing;
        logWarning(kTag + QStringLiteral("Config file damaged and no backup available: %1").arg(filePath));
        return false;
    }
    if (!validateJsonFile(bak)) {
        out.repair = exists ? Repair::BackupDamaged : Repair::Missing;
        logWarning(kTag + QStringLiteral("Config file and backup both damaged: %1").arg(filePath));
        return false;
    }
    if (exists && !keepAside(filePath, &out)) {
        out.repair = Repair::Failed;
        return false;
    }
    if (copyReplacing(bak, filePath)) {
        out.repair = Repair::FromBackup;
        out.loadedFrom = bak;
        out.loadedTime = QFileInfo(bak).lastModified();
        logWarning(kTag + QStringLiteral("Config file restored from backup: %1").arg(bak));
        if (exists)
            logWarning(kTag + QStringLiteral("Damaged file %1 (%2) kept as: %3").arg(filePath, out.mistake, out.keptAs));
        return true;
    }
    out.repair = Repair::Failed;
    logError(kTag + QStringLiteral("Failed to restore from backup: %1 -> %2").arg(bak, filePath));
    return false;
}

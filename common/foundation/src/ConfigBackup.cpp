/*
 * Replaces JSON documents so that a damaged one can be brought back, and does that repair.
 * safeWriteJson checks the text and the caller's leave, has backUp copy the current file into the
 * folder named by backupDir, and only then writes. checkAndRepair goes the other way: it validates
 * the document and, when that fails, puts a finished temporary file or else the .bak copy in its
 * place, once keepAside has saved the damaged content. What it found and did goes into a
 * RepairReport, which describeRepair turns into words for the user.
 */
#include "foundation/ConfigBackup.h"

#include "foundation/Logger.h"
#include "foundation/UserFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
const QString kTag = QStringLiteral("[ConfigBackup] ");
}

// A link is not followed here, so the backups of a linked document lie beside the link, not beside
// its target. For /a/b/x.json the folder is /a/b/.backup.
QString ConfigBackup::backupDir(const QString& filePath)
{
    return QFileInfo(filePath).absolutePath() + QStringLiteral("/.backup");
}

QString ConfigBackup::bakFilePath(const QString& filePath)
{
    return backupDir(filePath) + QLatin1Char('/') + QFileInfo(filePath).fileName() + QStringLiteral(".bak");
}

// An empty file counts as damaged, which sends checkAndRepair on to the temporary file and the
// backup.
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

userfile::Result ConfigBackup::safeWriteJson(const QString& filePath, const QJsonDocument& document,
                                            const userfile::Leave& leave, Backup backup)
{
    const QByteArray text = document.toJson(QJsonDocument::Indented);
    // A document the parser cannot read back is never written.
    QJsonParseError error{};
    QJsonDocument::fromJson(text, &error);
    if (filePath.isEmpty() || error.error != QJsonParseError::NoError) {
        logError(kTag + QStringLiteral("safeWriteJson: nothing valid to write to '%1'").arg(filePath));
        userfile::Result refused;
        refused.path = filePath;
        return refused;
    }

    // The leave is looked at before anything is copied, and a document that
    // already holds this text is neither written nor backed up again: the
    // backups keep what was there before the program's first change.
    userfile::Result allowed = userfile::check(filePath, leave);
    if (!allowed.ok()) {
        logError(kTag + QStringLiteral("Not written: %1").arg(allowed.describe()));
        return allowed;
    }
    // A missing folder is made once the leave allows the write: a document
    // that went away with its folder is refused above and its folder never
    // made again here.
    const QString folder = QFileInfo(allowed.path).absolutePath();
    // Only a warning: userfile::write reports Problem::NoFolder when the folder is still missing,
    // and that result reaches the caller.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        logWarning(kTag + QStringLiteral("Could not create the folder %1").arg(folder));
    if (allowed.stamp.exists) {
        QFile current(allowed.path);
        // The size is compared first, so a file of another length is not read. Bytes are compared,
        // not values: the same data in compact form counts as different and is backed up and
        // rewritten.
        if (current.size() == text.size() && current.open(QIODevice::ReadOnly) && current.readAll() == text)
            return allowed;
    }

    // Without a fresh backup the write does not go on: a document that is
    // damaged later could only come back as an older version, or not at all.
    // The backup's own reason is the write's (a full disk takes the copy first).
    if (allowed.stamp.exists) {
        const userfile::Result kept = backUp(filePath, backup);
        if (!kept.ok()) {
            logError(kTag + QStringLiteral("Pre-write backup failed for: %1, the file is kept unchanged").arg(filePath));
            // The problem stays the backup's, so reason() can still say that the disk is full.
            // Status and path are set for the document the caller asked about; the backup's own
            // path survives in systemText.
            userfile::Result failed = kept;
            failed.status = userfile::Status::Failed;
            failed.path = allowed.path;
            failed.systemText = QStringLiteral("无法备份原文件: ") + kept.describe();
            return failed;
        }
    }

    // The leave is passed on again because the file may have changed since the check above, while
    // the backup was made; a document's leave does not cover such a change.
    const userfile::Result written = userfile::write(filePath, text, leave);
    if (!written.ok())
        logError(kTag + QStringLiteral("Not written: %1 (%2)").arg(written.describe(), written.systemText));
    return written;
}

bool ConfigBackup::createPreWriteBackup(const QString& filePath, Backup backup)
{
    return backUp(filePath, backup).ok();
}

// Only the .bak copy decides the result, because checkAndRepair restores from it and not from the
// timestamped ones. Those may fail with a warning and the write still goes on. A document that
// does not exist yet needs no backup and counts as success.
userfile::Result ConfigBackup::backUp(const QString& filePath, Backup backup)
{
    const userfile::Result done = userfile::Result::unchanged(filePath);
    if (!QFileInfo::exists(filePath))
        return done;

    const QString dirPath = backupDir(filePath);
    // The document exists at this point, so its folder does too, and .backup is the only level
    // that can be missing. That is why one plain mkdir is enough to learn the reason below.
    if (!QFileInfo(dirPath).isDir() && !QDir().mkpath(dirPath)) {
        logError(kTag + QStringLiteral("Failed to create backup directory: %1").arg(dirPath));
        // mkpath gives no reason: the last step once more, for its errno.
        const int error = ::mkdir(QFile::encodeName(dirPath).constData(), 0777) == 0 ? 0 : errno;
        userfile::Result failed = userfile::Result::failed(dirPath, QString::fromLocal8Bit(std::strerror(error)));
        if (error != 0) failed.problem = userfile::problemOfErrno(error);
        return failed;
    }
    // The previous ".bak" copy stays until the new one is complete.
    const QString bak = bakFilePath(filePath);
    const userfile::Result copied = userfile::copy(filePath, bak, userfile::Leave::confirmed());
    if (!copied.ok()) {
        logError(kTag + QStringLiteral("Failed to create .bak backup: %1 -> %2").arg(filePath, copied.describe()));
        return copied;
    }

    if (backup == Backup::BakOnly)
        return done;
    // The stamp has 19 characters with an underscore at index 8, which is what cleanupOldBackups
    // looks for; a change of format must be made there too. Copies made in the same millisecond
    // get _1, _2 and so on.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
    const QString base = dirPath + QLatin1Char('/') + QFileInfo(filePath).fileName() + QLatin1Char('.') + stamp;
    QString stamped = base;
    for (int n = 1; QFileInfo::exists(stamped); ++n)
        stamped = base + QStringLiteral("_%1").arg(n);
    if (!userfile::copy(filePath, stamped, userfile::Leave::newFile()).ok())
        logWarning(kTag + QStringLiteral("Failed to create timestamped backup: %1").arg(stamped));

    cleanupOldBackups(filePath, KEPT_TIMESTAMPED_BACKUPS);
    return done;
}

void ConfigBackup::cleanupOldBackups(const QString& filePath, int keep)
{
    const QDir dir(backupDir(filePath));
    if (!dir.exists())
        return;
    const QString name = QFileInfo(filePath).fileName();
    // Wildcard characters in the document's own name must match literally.
    QString pattern = name;
    // The "[" has to be replaced first, or it would also escape the brackets that the other two
    // replacements insert. A document named a[1]*.json becomes a[[]1][*].json.
    pattern.replace(QLatin1Char('['), QStringLiteral("[[]"))
        .replace(QLatin1Char('*'), QStringLiteral("[*]"))
        .replace(QLatin1Char('?'), QStringLiteral("[?]"));
    // QDir::Time puts the newest first, so the oldest copies are taken from the back of the list
    // below.
    const QFileInfoList entries = dir.entryInfoList({pattern + QStringLiteral(".*")}, QDir::Files, QDir::Time);

    QFileInfoList stamped;
    for (const QFileInfo& info : entries) {
        const QString suffix = info.fileName().mid(name.size() + 1);
        if (suffix == QLatin1String("bak") || suffix == QLatin1String("tmp"))
            continue;
        // Leaves other files that match the pattern alone. The length test comes first and keeps
        // at(8) inside the string.
        if (suffix.size() <= 14 || suffix.at(8) != QLatin1Char('_'))
            continue;
        stamped << info;
    }
    // The list shrinks at each turn even if a file could not be removed, so the loop ends; such a
    // file is met again at the next cleanup.
    while (stamped.size() > keep) {
        const QFileInfo oldest = stamped.takeLast();
        userfile::remove(oldest.absoluteFilePath(), userfile::Leave::confirmed());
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

// Reads the file again on its own. Should this read find no mistake, the general text is returned,
// so the report on a damaged document always has some words.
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
    // The content is copied, not moved, so the damaged document stays in place until a restored
    // one replaces it. On false no copy exists, and the caller must not overwrite the document.
    const QString aside = ConfigBackup::keptAsidePath(filePath);
    bool readable = false;
    const QByteArray content = contentOf(filePath, &readable);
    if (!readable || !userfile::write(aside, content, userfile::Leave::newFile()).ok()) {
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
    int at = qBound(0, error.offset - 1, content.size() - 1);
    QString what = parseErrorText(error.error);
    // A comma with nothing after it: the parser stops at the "}" or "]"
    // that follows, but the mistake is the comma before it.
    int close = at;
    while (close > 0 && QChar(content.at(close)).isSpace())
        --close;
    if (content.at(close) == '}' || content.at(close) == ']') {
        int comma = close - 1;
        while (comma >= 0 && QChar(content.at(comma)).isSpace())
            --comma;
        // `comma` is -1 when nothing but white space stands before the bracket, so it is tested
        // before it is used as an index.
        if (comma >= 0 && content.at(comma) == ',') {
            at = comma;
            what = parseErrorText(QJsonParseError::MissingObject);
        }
    }
    const QByteArray before = content.left(at);
    const int lineStart = before.lastIndexOf('\n') + 1;
    const int line = before.count('\n') + 1;
    // Counted in decoded text, not bytes: a Chinese character of three UTF-8 bytes moves the
    // column by one. With no newline before the mistake, lineStart is 0.
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("第 %1 行，第 %2 列：%3").arg(line).arg(column).arg(what);
}

// The copy lies beside the document and not in .backup, so cleanupOldBackups does not remove it.
// The time goes down to seconds only; further names within the same second get -1, -2 and so on.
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
    // One arg() call fills all three places, since with chained calls a "%2" inside the file path
    // would be taken for a place to fill.
    const QString head = QStringLiteral("%1有错误：\n%2\n%3").arg(what, QDir::toNativeSeparators(filePath), report.mistake);
    switch (report.repair) {
    case Repair::FromBackup:
    case Repair::FromUnfinishedWrite: {
        QString text = head
                       + QStringLiteral("\n\n已改为加载备份：%1（%2）")
                             .arg(QDir::toNativeSeparators(report.loadedFrom),
                                  report.loadedTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Empty when the document was missing or had no bytes, as there was nothing to keep then.
        if (!report.keptAs.isEmpty())
            text += QStringLiteral("\n您的文件已原样保留为：%1").arg(QDir::toNativeSeparators(report.keptAs));
        return text;
    }
    default:
        return head + QStringLiteral("\n\n没有可用的备份。文件保持原样，不会被覆盖；请修正后重新打开。");
    }
}

// True means that a valid document is at filePath, as it was or restored. Each source is validated
// before it is used, and the damaged content is kept aside before the document is replaced; if
// that copy fails, the repair stops with the document untouched.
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
        // Taken before the rename, because afterwards there is no file left under the temporary
        // name to ask.
        const QDateTime written = QFileInfo(temp).lastModified();
        // When the rename fails, the code goes on to try the .bak copy.
        if (userfile::rename(temp, filePath, userfile::Leave::confirmed(), userfile::Leave::confirmed()).ok()) {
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
        // Missing stands for a document that is not there at all, as opposed to a damaged one
        // without a usable backup.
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
    // Copied rather than renamed, so the .bak copy is still there for another repair.
    if (userfile::copy(bak, filePath, userfile::Leave::confirmed()).ok()) {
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

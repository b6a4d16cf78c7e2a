#include "foundation/ConfigBackup.h"
#include "JsonRewriterDocument.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QJsonDocument doc(int value)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("value"), value}});
}

int readValue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("value")).toInt(-1);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList stampedBackups(const QString& filePath)
{
    QStringList result;
    const QString name = QFileInfo(filePath).fileName();
    for (const QString& entry : QDir(ConfigBackup::backupDir(filePath)).entryList(QDir::Files)) {
        if (entry.startsWith(name + QLatin1Char('.')) && !entry.endsWith(QLatin1String(".bak")))
            result << entry;
    }
    return result;
}

class ConfigBackupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name = QStringLiteral("project.json")) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};

QString rewriter()
{
    return testsupport::binDir() + QStringLiteral("/json_rewriter");
}

// The document's sequence number when it is complete and self-consistent,
// read as it is on disk (no repair); 0 otherwise.
int documentSeq(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(f.readAll(), &error);
    return error.error == QJsonParseError::NoError ? rewriterSeq(d.object()) : 0;
}

// Bytes on disk of document `seq` with `entries` entries.
qint64 documentSize(int seq, int entries)
{
    return rewriterDocument(seq, entries).toJson(QJsonDocument::Indented).size();
}

// One write by the helper process; its exit code, or -1 when it was killed.
int writeOnce(const QString& path, int seq, int entries, const QStringList& extra = {})
{
    QProcess child;
    child.start(rewriter(), QStringList{QStringLiteral("once"), path, QString::number(seq), QString::number(entries)} + extra);
    if (!child.waitForFinished(30000))
        return -2;
    return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
}

// A small filesystem kept nearly full. Where the test may mount (root or
// CAP_SYS_ADMIN) it is a tmpfs of 2 MiB, filled up to the free space a test
// asks for. Elsewhere a file-size limit on the writer stands in (RLIMIT_FSIZE:
// no file can grow beyond the free space), which stops large documents and
// backups but not the sum of all files; the variant that ran is printed.
class SmallFullDisk {
public:
    explicit SmallFullDisk(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        // KELTA_TEST_NO_MOUNT=1 runs the stand-in where mounting would work.
        QString why = QStringLiteral("KELTA_TEST_NO_MOUNT is set");
        if (qEnvironmentVariableIntValue("KELTA_TEST_NO_MOUNT") == 0) {
            m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0;
            why = QString::fromLocal8Bit(std::strerror(errno));
        }
        m_variant = m_mounted ? QStringLiteral("a tmpfs of 2 MiB kept nearly full")
                              : QStringLiteral("RLIMIT_FSIZE on the writer (no tmpfs: %1)").arg(why);
        std::cout << "[ full disk ] " << m_variant.toStdString() << std::endl;
    }
    ~SmallFullDisk()
    {
        if (m_fillerFd >= 0)
            ::close(m_fillerFd);
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    const QString& variant() const { return m_variant; }

    // Leaves `bytes` (rounded up to whole pages) free on the disk, or limits
    // the writer to files of `bytes`; the writer's extra arguments.
    QStringList leaveFree(qint64 bytes)
    {
        if (!m_mounted)
            return {QStringLiteral("--limit"), QString::number(bytes)};
        const qint64 page = 4096;
        bytes = (bytes + page - 1) / page * page;
        if (m_fillerFd < 0)
            m_fillerFd = ::open(QFile::encodeName(m_folder + QStringLiteral("/filler")).constData(), O_RDWR | O_CREAT, 0600);
        struct statvfs fs {};
        if (m_fillerFd < 0 || ::statvfs(QFile::encodeName(m_folder).constData(), &fs) != 0) {
            ADD_FAILURE() << "cannot fill the disk";
            return {};
        }
        const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        const qint64 target = qMax<qint64>(0, m_fillerSize + available - bytes);
        if (target > m_fillerSize && ::posix_fallocate(m_fillerFd, 0, off_t(target)) != 0)
            ADD_FAILURE() << "cannot fill the disk to " << target << " bytes";
        else if (target < m_fillerSize && ::ftruncate(m_fillerFd, off_t(target)) != 0)
            ADD_FAILURE() << "cannot make room on the disk";
        m_fillerSize = target;
        return {};
    }

private:
    QString m_folder;
    QString m_variant;
    bool m_mounted = false;
    int m_fillerFd = -1;
    qint64 m_fillerSize = 0;
};

enum class Disk { Normal, Full };

void PrintTo(Disk disk, std::ostream* os)
{
    *os << (disk == Disk::Normal ? "normal disk" : "full disk");
}

class ConfigBackupCrashTest : public ConfigBackupTest, public ::testing::WithParamInterface<Disk> {
protected:
    void SetUp() override
    {
        ConfigBackupTest::SetUp();
        if (GetParam() == Disk::Full) {
            disk = std::make_unique<SmallFullDisk>(dir.path() + QStringLiteral("/disk"));
            RecordProperty("full_disk", disk->variant().toStdString());
            folder = dir.path() + QStringLiteral("/disk");
        } else {
            folder = dir.path();
        }
    }
    void TearDown() override { disk.reset(); }

    // Extra writer arguments that leave `bytes` free (nothing on a normal disk).
    QStringList leaveFree(qint64 bytes) { return disk ? disk->leaveFree(bytes) : QStringList{}; }

    std::unique_ptr<SmallFullDisk> disk;
    QString folder;
};

} // namespace

TEST_F(ConfigBackupTest, FirstWriteCreatesFolderAndNoBackup)
{
    const QString path = dir.path() + QStringLiteral("/new/sub/ws.workspace");
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1), userfile::Leave::confirmed()).ok());
    EXPECT_EQ(readValue(path), 1);
    EXPECT_FALSE(QFileInfo::exists(ConfigBackup::backupDir(path)));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    EXPECT_TRUE(readAll(path).contains("\n    \"value\": 1")) << "indented JSON";
}

TEST_F(ConfigBackupTest, LaterWritesKeepBakAndFiveNewestTimeStampedCopies)
{
    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1), userfile::Leave::confirmed()).ok());
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2), userfile::Leave::confirmed()).ok());
    EXPECT_EQ(readValue(ConfigBackup::bakFilePath(path)), 1);
    EXPECT_EQ(stampedBackups(path).size(), 1);

    // Foreign and look-alike files in the backup folder are never cleaned up.
    const QString backup = ConfigBackup::backupDir(path);
    const QStringList keep = {QStringLiteral("project.json.tmp"), QStringLiteral("project.json.20200101"),
                              QStringLiteral("project.json.2020010100000000"), QStringLiteral("other.json.20200101_000000_000")};
    for (const QString& name : keep)
        writeRaw(backup + QLatin1Char('/') + name, "{}");

    for (int v = 3; v <= 8; ++v) {
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(v), userfile::Leave::confirmed()).ok());
        // Distinct modification times: the clock has moved on.
        const qint64 written = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(testsupport::waitFor([&] { return QDateTime::currentMSecsSinceEpoch() > written + 1; }));
    }
    EXPECT_EQ(readValue(path), 8);
    EXPECT_EQ(readValue(ConfigBackup::bakFilePath(path)), 7);
    QStringList stamped = stampedBackups(path);
    for (const QString& name : keep)
        stamped.removeAll(name);
    EXPECT_EQ(stamped.size(), 5);
    for (const QString& name : keep)
        EXPECT_TRUE(QFileInfo::exists(backup + QLatin1Char('/') + name)) << name.toStdString();
}

// The damaged document is kept beside it (its bytes as they were) before
// the copy takes its place, and the report names the mistake with its line
// and column; an empty or a missing file leaves nothing to keep.
TEST_F(ConfigBackupTest, DamagedOrMissingFileIsRestoredFromBak)
{
    struct Case {
        const char* name;
        QByteArray content; // empty name below means: delete the file
        bool remove;
        QString mistake;    // what the report names; empty: nothing damaged
        bool keptAside;
    };
    const Case cases[] = {
        {"empty", QByteArray(), false, QStringLiteral("文件为空"), false},
        {"truncated", QByteArray("{\n    \"value\": 2"), false,
         QStringLiteral("第 2 行，第 14 列：文件在数字处意外结束"), true},
        // A comma with nothing after it is named where it stands, not at
        // the bracket the parser stopped at.
        {"trailing comma", QByteArray("{\n    \"value\": 2,\n}\n"), false,
         QStringLiteral("第 2 行，第 15 列：逗号后缺少内容（多余的 \",\"）"), true},
        {"trailing comma in a list", QByteArray("{\n    \"list\": [1, 2,\n    ]\n}\n"), false,
         QStringLiteral("第 2 行，第 18 列：逗号后缺少内容（多余的 \",\"）"), true},
        {"garbage", QByteArray("\x00\x01\xff garbage", 11), false, QStringLiteral("第 1 行，第 1 列：无法识别的值"), true},
        {"missing", QByteArray(), true, QString(), false},
    };
    for (const Case& c : cases) {
        const QString path = file(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1), userfile::Leave::confirmed()).ok());
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2), userfile::Leave::confirmed()).ok());
        if (c.remove)
            QFile::remove(path);
        else
            writeRaw(path, c.content);
        ConfigBackup::RepairReport report;
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path, &report)) << c.name;
        EXPECT_EQ(readValue(path), 1) << c.name << ": the last good content before the write";
        EXPECT_EQ(report.repair, ConfigBackup::Repair::FromBackup) << c.name;
        EXPECT_EQ(report.loadedFrom, ConfigBackup::bakFilePath(path)) << c.name;
        EXPECT_EQ(report.mistake, c.mistake) << c.name;
        EXPECT_EQ(report.keptAs.isEmpty(), !c.keptAside) << c.name;
        if (c.keptAside) {
            EXPECT_TRUE(QFileInfo(report.keptAs).fileName().startsWith(QFileInfo(path).fileName() + ".damaged-"));
            EXPECT_EQ(readAll(report.keptAs), c.content) << c.name;
            const QString told = ConfigBackup::describeRepair(QStringLiteral("工程文件"), path, report);
            EXPECT_TRUE(told.startsWith(QStringLiteral("工程文件有错误：\n%1\n%2\n\n已改为加载备份：%3")
                                            .arg(path, c.mistake, report.loadedFrom)))
                << told.toStdString();
            EXPECT_TRUE(told.endsWith(QStringLiteral("您的文件已原样保留为：") + report.keptAs)) << told.toStdString();
        }
    }
}

TEST_F(ConfigBackupTest, RepairFailsWithoutUsableBackupAndChangesNothing)
{
    EXPECT_FALSE(ConfigBackup::checkAndRepair(QString()));
    EXPECT_FALSE(ConfigBackup::checkAndRepair(file(QStringLiteral("absent.json"))));

    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1), userfile::Leave::confirmed()).ok());
    EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2), userfile::Leave::confirmed()).ok());
    writeRaw(ConfigBackup::bakFilePath(path), "not json");
    writeRaw(path, "also not json");
    ConfigBackup::RepairReport report;
    EXPECT_FALSE(ConfigBackup::checkAndRepair(path, &report));
    EXPECT_EQ(readAll(path), QByteArray("also not json"));
    EXPECT_EQ(report.repair, ConfigBackup::Repair::BackupDamaged);
    EXPECT_EQ(report.mistake, QStringLiteral("第 1 行，第 1 列：无法识别的值"));
    EXPECT_TRUE(report.keptAs.isEmpty()) << "the file stays where it is: nothing to keep aside";
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files), QStringList());
}

TEST_F(ConfigBackupTest, FailedWritesReportFailureAndKeepOldFile)
{
    EXPECT_FALSE(ConfigBackup::safeWriteJson(QString(), doc(1), userfile::Leave::confirmed()).ok());

    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1), userfile::Leave::confirmed()).ok());
    const QByteArray before = readAll(path);

    // A folder stands where the document must go.
    const QString folder = file(QStringLiteral("folder.json"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(ConfigBackup::safeWriteJson(folder, doc(2), userfile::Leave::confirmed()).problem,
              userfile::Problem::IsFolder);

    // The folder cannot be created: a file stands where it should be.
    writeRaw(file(QStringLiteral("blocker")), "x");
    EXPECT_FALSE(ConfigBackup::safeWriteJson(file(QStringLiteral("blocker/sub.json")), doc(1), userfile::Leave::confirmed()).ok());

    // The disk fills up in the middle of the temporary file.
    for (const char* limit : {"0", "100", "1000"}) {
        EXPECT_EQ(writeOnce(path, 7, 400, {QStringLiteral("--limit"), QString::fromLatin1(limit)}), 1) << "limit " << limit;
        EXPECT_EQ(readAll(path), before) << "limit " << limit;
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    }

    // The disk has room for the new document but not for the backup of the
    // old one (larger): the write fails and leaves the document and its
    // ".bak" copy as they were.
    ASSERT_EQ(writeOnce(path, 8, 800), 0);
    const QByteArray eight = readAll(path);
    const QByteArray bak = readAll(ConfigBackup::bakFilePath(path));
    EXPECT_EQ(writeOnce(path, 9, 50, {QStringLiteral("--limit"), QString::number(documentSize(9, 50) + 16)}), 1);
    EXPECT_EQ(readAll(path), eight);
    EXPECT_EQ(readAll(ConfigBackup::bakFilePath(path)), bak);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

// A write that was cut short after its temporary file was complete, with the
// document missing or damaged: the temporary file is the newest content and
// takes the document's place, ahead of the older ".bak" copy.
TEST_F(ConfigBackupTest, RepairTakesACompleteTemporaryFileFirst)
{
    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, rewriterDocument(1, 10), userfile::Leave::confirmed()).ok());
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, rewriterDocument(2, 10), userfile::Leave::confirmed()).ok());
    const QString temp = path + QStringLiteral(".tmp");
    writeRaw(temp, rewriterDocument(3, 10).toJson());
    QFile::remove(path);
    EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    EXPECT_EQ(documentSeq(path), 3);
    EXPECT_FALSE(QFileInfo::exists(temp));

    // A torn temporary file is not taken: the ".bak" copy is.
    writeRaw(temp, rewriterDocument(4, 10).toJson().left(40));
    writeRaw(path, "{ torn");
    EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    EXPECT_EQ(documentSeq(path), 1);
}

// The writer killed just before or just after each rename of a write (the
// ".bak" copy's, the document's), on a normal disk and on a nearly full one
// that has room for the new document but not for the backup of the old one:
// the document on disk is complete at every moment, without any repair, and
// it is the old or the new one, never lost.
TEST_P(ConfigBackupCrashTest, KilledAroundTheRenameKeepsTheDocument)
{
    struct Point {
        const char* when;
        const char* what;
    };
    const Point points[] = {{"before", "bak"}, {"after", "bak"}, {"before", "doc"}, {"after", "doc"}};
    const bool full = GetParam() == Disk::Full;
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(p.when) + " the rename of " + p.what);
        const QString sub = folder + QStringLiteral("/%1-%2").arg(QLatin1String(p.when), QLatin1String(p.what));
        ASSERT_TRUE(QDir().mkpath(sub));
        const QString path = sub + QStringLiteral("/doc.json");
        leaveFree(1 << 20);
        ASSERT_EQ(writeOnce(path, 1, 50), 0);
        ASSERT_EQ(writeOnce(path, 2, 800), 0); // the backup of this one is the large file
        const QStringList extra = full ? leaveFree(documentSize(3, 50)) : QStringList{};
        const int result = writeOnce(path, 3, 50, extra + QStringList{QStringLiteral("--die"), p.when, p.what});

        const int seq = documentSeq(path);
        EXPECT_GT(seq, 0) << "the document is missing or damaged on disk";
        if (full) {
            EXPECT_EQ(result, 1) << "the write without room for its backup must fail";
            EXPECT_EQ(seq, 2);
        } else {
            EXPECT_EQ(result, -1) << "the writer did not reach the rename";
            EXPECT_EQ(seq, std::string(p.when) == "after" && std::string(p.what) == "doc" ? 3 : 2);
        }
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
        EXPECT_GE(documentSeq(path), seq);
        const QString bak = ConfigBackup::bakFilePath(path);
        EXPECT_TRUE(!QFileInfo::exists(bak) || ConfigBackup::validateJsonFile(bak)) << "a torn .bak copy";
    }
    leaveFree(1 << 20);
}

// The writer rewrites the document without end and is killed at a random
// moment after a write was seen; on the nearly full disk the free space
// changes from round to round, so that writes fit, fail at the temporary
// file or fail at the backup. After every kill the document on disk is
// complete without any repair, and no write that reported success is lost.
TEST_P(ConfigBackupCrashTest, ProcessKilledAtRandomMomentsNeverLosesTheDocument)
{
    const QString path = folder + QStringLiteral("/crash.json");
    leaveFree(1 << 20);
    ASSERT_EQ(writeOnce(path, 1, 50), 0);
    const bool full = GetParam() == Disk::Full;
    QRandomGenerator random(12345);
    int nextSeq = 2;
    int committed = 1;
    int succeeded = 0;
    int failed = 0;
    const qint64 freeSpace[] = {0, 4096, 8192, 16384, 32768};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QStringList extra = full ? leaveFree(freeSpace[random.bounded(5)]) : QStringList{};
        QProcess child;
        child.start(rewriter(), QStringList{QStringLiteral("loop"), path, QString::number(nextSeq)} + extra);
        ASSERT_TRUE(child.waitForStarted(10000));
        // A write has been seen; then a random moment, within the next writes.
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 20000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains('\n')) << "no write within 20 s";
        QThread::usleep(random.bounded(20000));
        child.kill();
        child.waitForFinished(10000);
        out += child.readAllStandardOutput();

        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 3 || f[0] != "wrote")
                continue;
            nextSeq = qMax(nextSeq, f[1].toInt() + 1);
            if (f[2] == "1") {
                committed = qMax(committed, f[1].toInt());
                ++succeeded;
            } else {
                ++failed;
            }
        }
        const int seq = documentSeq(path);
        ASSERT_GT(seq, 0) << "the document is missing or damaged on disk";
        EXPECT_GE(seq, committed) << "a write that reported success is lost";
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
        EXPECT_GE(documentSeq(path), seq);
        nextSeq = qMax(nextSeq, seq + 1);
    }
    leaveFree(1 << 20);
    EXPECT_GT(succeeded, 0);
    if (full) {
        EXPECT_GT(failed, 0) << "the disk never ran full";
    }
    std::cout << "[ writes ] " << succeeded << " succeeded, " << failed << " failed" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Disks, ConfigBackupCrashTest, ::testing::Values(Disk::Normal, Disk::Full),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                             return info.param == Disk::Normal ? "NormalDisk" : "FullDisk";
                         });

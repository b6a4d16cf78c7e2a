#include "foundation/ConfigBackup.h"
#include "JsonRewriterDocument.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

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

} // namespace

TEST_F(ConfigBackupTest, FirstWriteCreatesFolderAndNoBackup)
{
    const QString path = dir.path() + QStringLiteral("/new/sub/ws.workspace");
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1)));
    EXPECT_EQ(readValue(path), 1);
    EXPECT_FALSE(QFileInfo::exists(ConfigBackup::backupDir(path)));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    EXPECT_TRUE(readAll(path).contains("\n    \"value\": 1")) << "indented JSON";
}

TEST_F(ConfigBackupTest, LaterWritesKeepBakAndFiveNewestTimeStampedCopies)
{
    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1)));
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2)));
    EXPECT_EQ(readValue(ConfigBackup::bakFilePath(path)), 1);
    EXPECT_EQ(stampedBackups(path).size(), 1);

    // Foreign and look-alike files in the backup folder are never cleaned up.
    const QString backup = ConfigBackup::backupDir(path);
    const QStringList keep = {QStringLiteral("project.json.tmp"), QStringLiteral("project.json.20200101"),
                              QStringLiteral("project.json.2020010100000000"), QStringLiteral("other.json.20200101_000000_000")};
    for (const QString& name : keep)
        writeRaw(backup + QLatin1Char('/') + name, "{}");

    for (int v = 3; v <= 8; ++v) {
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(v)));
        QThread::msleep(2); // distinct modification times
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

TEST_F(ConfigBackupTest, DamagedOrMissingFileIsRestoredFromBak)
{
    struct Case {
        const char* name;
        QByteArray content; // empty name below means: delete the file
        bool remove;
    };
    const Case cases[] = {
        {"empty", QByteArray(), false},
        {"truncated", QByteArray("{\n    \"value\": 2"), false},
        {"garbage", QByteArray("\x00\x01\xff garbage", 11), false},
        {"missing", QByteArray(), true},
    };
    for (const Case& c : cases) {
        const QString path = file(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1)));
        ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2)));
        if (c.remove)
            QFile::remove(path);
        else
            writeRaw(path, c.content);
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path)) << c.name;
        EXPECT_EQ(readValue(path), 1) << c.name << ": the last good content before the write";
    }
}

TEST_F(ConfigBackupTest, RepairFailsWithoutUsableBackupAndChangesNothing)
{
    EXPECT_FALSE(ConfigBackup::checkAndRepair(QString()));
    EXPECT_FALSE(ConfigBackup::checkAndRepair(file(QStringLiteral("absent.json"))));

    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1)));
    EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(2)));
    writeRaw(ConfigBackup::bakFilePath(path), "not json");
    writeRaw(path, "also not json");
    EXPECT_FALSE(ConfigBackup::checkAndRepair(path));
    EXPECT_EQ(readAll(path), QByteArray("also not json"));
}

TEST_F(ConfigBackupTest, FailedWritesReportFailureAndKeepOldFile)
{
    EXPECT_FALSE(ConfigBackup::safeWriteJson(QString(), doc(1)));

    const QString path = file();
    ASSERT_TRUE(ConfigBackup::safeWriteJson(path, doc(1)));
    const QByteArray before = readAll(path);

    // The temporary file cannot be created.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".tmp")));
    EXPECT_FALSE(ConfigBackup::safeWriteJson(path, doc(2)));
    EXPECT_EQ(readAll(path), before);
    ASSERT_TRUE(QDir(path + QStringLiteral(".tmp")).removeRecursively());

    // The folder cannot be created: a file stands where it should be.
    writeRaw(file(QStringLiteral("blocker")), "x");
    EXPECT_FALSE(ConfigBackup::safeWriteJson(file(QStringLiteral("blocker/sub.json")), doc(1)));

    // The disk fills up in the middle of the temporary file.
    const QString rewriter = testsupport::binDir() + QStringLiteral("/json_rewriter");
    for (const char* limit : {"0", "100", "1000"}) {
        QProcess child;
        child.start(rewriter, {QStringLiteral("once"), path, QStringLiteral("7"), QString::fromLatin1(limit)});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), 1) << "limit " << limit << ": " << child.readAllStandardError().toStdString();
        EXPECT_EQ(readAll(path), before) << "limit " << limit;
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
        EXPECT_TRUE(ConfigBackup::checkAndRepair(path));
    }
}

TEST_F(ConfigBackupTest, ProcessKilledAtRandomMomentsNeverLosesTheDocument)
{
    const QString path = file(QStringLiteral("crash.json"));
    const QString rewriter = testsupport::binDir() + QStringLiteral("/json_rewriter");
    ASSERT_TRUE(QFileInfo::exists(rewriter));
    int lastSeq = 0;
    QRandomGenerator random(12345);
    for (int round = 0; round < 60; ++round) {
        QProcess child;
        child.start(rewriter, {QStringLiteral("loop"), path});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Wait for the first write of this round, then kill at a random moment.
        QThread::msleep(20 + random.bounded(60));
        child.kill();
        child.waitForFinished(10000);

        ConfigBackup::checkAndRepair(path);
        if (!QFileInfo::exists(path))
            continue; // killed before the very first document was in place
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(f.readAll(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round;
        const int seq = object.value(QStringLiteral("seq")).toInt();
        ASSERT_GT(seq, 0) << "round " << round;
        EXPECT_EQ(object.value(QStringLiteral("payload")).toString(), rewriterPayload(seq)) << "round " << round;
        lastSeq = seq;
    }
    EXPECT_GT(lastSeq, 0);
}
